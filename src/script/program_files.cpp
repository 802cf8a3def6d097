/*
 * Reads and writes program files and their watch files as UTF-8 text. read_program refuses an
 * oversized file before reading it, then decode_program rejects binary content or invalid UTF-8,
 * drops a byte-order mark and turns every line end into "\n". Writes go through QSaveFile, so a
 * failed write leaves the existing file as it was. A watch file holds one watch per line, and only
 * the first max_watch_entries are kept.
 */
#include "script/program_files.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace program_files {

namespace {

// Replaces only the last suffix: "dir/test.v2.bas" becomes "dir/test.v2.wch", and "dir/prog"
// becomes "dir/prog.wch". When the base name is empty, the whole file name is kept and the
// extension is appended to it. The folder part is kept exactly as it appears in the path.
QString changed_extension(const QString &path, const QString &extension)
{
    const QFileInfo info(path);
    const QString base = info.completeBaseName().isEmpty() ? info.fileName() : info.completeBaseName();
    const QString folder = path.left(path.size() - info.fileName().size());
    return folder + base + extension;
}

bool write_text(const QString &path, const QByteArray &bytes, QString *error)
{
    QSaveFile file(path);
    // QSaveFile writes to a temporary file, and commit replaces the target only after every byte
    // has been written.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        if (error)
            *error = QStringLiteral("Unable to write to %1").arg(path);
        return false;
    }
    return true;
}

// Text editors put tabs, form feeds and line ends in programs; other control bytes and NUL
// mean a binary file.
bool is_binary_byte(unsigned char c) { return c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f'; }

} // namespace

ReadResult decode_program(const QByteArray &bytes, const QString &file_name)
{
    ReadResult result;
    if (bytes.size() >= max_program_bytes) {
        result.error = QStringLiteral("%1 is too long for a program (50 MB or more).").arg(file_name);
        return result;
    }
    // Any byte below 0x20 other than tab, line feed, carriage return or form feed, NUL included,
    // rejects the whole file.
    for (char c : bytes)
        if (is_binary_byte(static_cast<unsigned char>(c))) {
            result.error = QStringLiteral("%1 is not a program file: it holds binary data.").arg(file_name);
            return result;
        }
    QByteArray body = bytes;
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3); // a byte-order mark is not part of the first line
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(body);
    if (decoder.hasError()) {
        result.error = QStringLiteral("%1 is not a program file: its text is not valid UTF-8.").arg(file_name);
        return result;
    }
    // CRLF is replaced before lone CR; in the other order each CRLF would turn into two line ends.
    // For example "a\r\nb\rc" becomes "a\nb\nc".
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    result.text = text;
    return result;
}

ReadResult read_program(const QString &path)
{
    const QString name = QFileInfo(path).fileName();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ReadResult result;
        result.error = QStringLiteral("Unable to read %1").arg(path);
        return result;
    }
    if (file.size() >= max_program_bytes) {
        ReadResult result; // refused before reading 50 MB into memory
        result.error = QStringLiteral("%1 is too long for a program (50 MB or more).").arg(name);
        return result;
    }
    // Reading stays capped in case the file grew after the size check; a read that reaches the cap
    // is then refused by decode_program's own size check.
    const QByteArray bytes = file.read(max_program_bytes);
    return decode_program(bytes, name);
}

bool write_program(const QString &path, const QString &text, QString *error)
{
    return write_text(path, text.toUtf8(), error);
}

QString watch_file_path(const QString &program_path) { return changed_extension(program_path, QStringLiteral(".wch")); }

QString with_program_extension(const QString &path) { return changed_extension(path, QStringLiteral(".bas")); }

std::optional<QStringList> read_watch_file(const QString &path, QString *error, QString *note)
{
    QFile file(path);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly)) {
        if (error)
            *error = QStringLiteral("Unable to read %1").arg(path);
        return std::nullopt;
    }
    // A watch file has to pass the same checks as a program.
    const ReadResult read = decode_program(file.read(max_program_bytes), QFileInfo(path).fileName());
    if (!read.text) {
        if (error)
            *error = read.error;
        return std::nullopt;
    }
    // Only the kept entries become strings; the rest of a huge file is merely counted.
    const QString &text = *read.text;
    QStringList entries;
    qsizetype start = 0;
    long long lines = 0;
    // A final "\n" leaves no empty trailing entry, but an empty line in the middle becomes an
    // empty entry: "a\n\nb\n" gives "a", "" and "b", with lines at 3.
    while (start < text.size()) {
        qsizetype end = text.indexOf(QLatin1Char('\n'), start);
        if (end < 0)
            end = text.size(); // the last line without its end
        if (lines++ < max_watch_entries)
            entries << text.mid(start, end - start);
        start = end + 1;
    }
    // The entries kept so far are returned even when the note is written.
    if (lines > max_watch_entries && note)
        *note = QStringLiteral("%1 holds %2 watches; only the first %3 are watched.")
                    .arg(QFileInfo(path).fileName()).arg(lines).arg(max_watch_entries);
    return entries;
}

bool write_watch_file(const QString &path, const QStringList &entries, QString *error)
{
    QByteArray bytes;
    for (const QString &e : entries)
        bytes += e.toUtf8() + '\n';
    return write_text(path, bytes, error);
}

} // namespace program_files
