#pragma once
// Helpers shared by the fuzz harnesses: a private folder for the files a harness writes (the
// user's own files and settings are never touched), the Qt application some readers need,
// and a cursor that takes numbers and pieces from the input.

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace fuzz {

// A folder of this process; HOME and the XDG folders point into it, so settings resolved by
// bare file name land there too.
inline const QString &work_dir()
{
    // In memory where the system has it: the readers' atomic saves sync to disk, which on a
    // busy disk would make every run wait for it.
    static QTemporaryDir dir(QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QStringLiteral("/dev/shm/px2400-fuzz-XXXXXX")
                                                                               : QDir::tempPath() + QStringLiteral("/px2400-fuzz-XXXXXX"));
    static const QString path = [] {
        for (const char *name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME"})
            qputenv(name, dir.path().toLocal8Bit());
        return dir.path();
    }();
    return path;
}

inline QString write_file(const QString &name, const QByteArray &bytes)
{
    const QString path = work_dir() + QLatin1Char('/') + name;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(bytes);
    return path;
}

inline QByteArray read_file(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A core application (event loop, QStandardPaths), made once.
inline void core_app()
{
    work_dir();
    if (QCoreApplication::instance())
        return;
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QCoreApplication(argc, argv);
}

// A GUI application on the offscreen platform (fonts, painting into images), made once.
inline void gui_app()
{
    work_dir();
    if (QCoreApplication::instance())
        return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "fuzz";
    static char *argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
}

// Takes pieces of the input from its front.
class Input {
public:
    Input(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    bool empty() const { return pos_ >= size_; }
    std::size_t left() const { return size_ - pos_; }
    std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    std::uint16_t word() { return std::uint16_t(byte() | (byte() << 8)); }
    double real()
    {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i)
            bits |= std::uint64_t(byte()) << (8 * i);
        double d;
        static_assert(sizeof d == sizeof bits);
        __builtin_memcpy(&d, &bits, sizeof d);
        return d;
    }
    QByteArray bytes(std::size_t n)
    {
        n = std::min(n, left());
        QByteArray b(reinterpret_cast<const char *>(data_ + pos_), qsizetype(n));
        pos_ += n;
        return b;
    }
    QByteArray rest() { return bytes(left()); }

private:
    const std::uint8_t *data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// A property the reader must keep; a broken one is a finding (libFuzzer saves the input).
inline void require(bool holds)
{
    if (!holds)
        std::abort();
}

} // namespace fuzz
