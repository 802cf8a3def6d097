#pragma once
// Peers that nobody here wrote the protocol side of, run as separate programs for the bus
// tests: Python scripts under tests/buses/peers (Debian's python3 with pymodbus and pyserial),
// and socat joining two pseudo-terminals into a null-modem pair.

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

// A program whose standard output the test reads line by line.
class PeerProcess {
public:
    PeerProcess(const QString &program, const QStringList &arguments)
    {
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
        started_ = process_.waitForStarted(10000);
    }
    ~PeerProcess()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished(5000);
        }
    }
    PeerProcess(const PeerProcess &) = delete;
    PeerProcess &operator=(const PeerProcess &) = delete;

    bool started() const { return started_; }

    // Waits for a line starting with prefix; the rest of that line, or a null text.
    QString wait_for_line(const QString &prefix, int timeout_ms = 15000)
    {
        QElapsedTimer timer;
        timer.start();
        for (;;) {
            collect();
            for (const QString &line : lines_)
                if (line.startsWith(prefix))
                    return line.mid(prefix.size()).trimmed();
            if (timer.elapsed() > timeout_ms || process_.state() == QProcess::NotRunning)
                return {};
            process_.waitForReadyRead(50);
        }
    }

    // Every line printed so far.
    QStringList lines()
    {
        process_.waitForReadyRead(100);
        collect();
        return lines_;
    }

private:
    void collect()
    {
        partial_ += QString::fromUtf8(process_.readAllStandardOutput());
        qsizetype end;
        while ((end = partial_.indexOf('\n')) >= 0) {
            lines_ << partial_.left(end);
            partial_.remove(0, end + 1);
        }
    }

    QProcess process_;
    bool started_ = false;
    QString partial_;
    QStringList lines_;
};

// Debian's interpreter, where python3-pymodbus and python3-serial live.
inline QString peer_python() { return QStringLiteral(PX_PEER_PYTHON); }
inline QString peer_script(const char *name) { return QStringLiteral(PX_PEER_DIR "/") + QString::fromLatin1(name); }

// Two pseudo-terminals joined by socat: what one side writes, the other reads.
class SocatPair {
public:
    SocatPair()
        : process_(QStringLiteral("socat"),
                   {QStringLiteral("pty,raw,echo=0,link=") + dir_.path() + QStringLiteral("/a"),
                    QStringLiteral("pty,raw,echo=0,link=") + dir_.path() + QStringLiteral("/b")})
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 10000 && !(QFile::exists(a()) && QFile::exists(b())))
            QThread::msleep(20);
    }
    bool ok() const { return QFile::exists(a()) && QFile::exists(b()); }
    QString a() const { return dir_.path() + QStringLiteral("/a"); }
    QString b() const { return dir_.path() + QStringLiteral("/b"); }

private:
    QTemporaryDir dir_;
    PeerProcess process_;
};
