/*
 * Runs a throwaway PostgreSQL server for the tests. The constructor finds the newest installed
 * server binaries, makes a temporary folder, initializes a cluster there, writes the client
 * authentication file, starts the server and adds a role that must log in with a password. Every
 * program goes through run(), which records the first failure in error_, so ok() reads false and
 * the constructor stops at that step. psql() and create_database() reach the server over the Unix
 * socket in the temporary folder, and url() gives clients a TCP address on 127.0.0.1.
 */
#include "results/pg_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

// Binding to port 0 lets the kernel pick an unused loopback port, which getsockname reads back;
// the socket is closed before returning, so the port is only known to be free at that moment. The
// result is 0 if bind or getsockname fails.
int free_tcp_port()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = 0;
    socklen_t len = sizeof a;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) == 0)
        port = ntohs(a.sin_port);
    ::close(fd);
    return port;
}

namespace {
QString find_bin()
{
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Version folders are sorted numerically and newest first, so 16 comes before 9 (a plain
    // string sort would put "9" first); a name that is not a number reads as 0 and sorts last.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &v : versions) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(v);
        // A version counts only if it has both initdb, which creates the cluster, and pg_ctl,
        // which starts and stops it.
        if (QFile::exists(bin + QStringLiteral("/initdb")) && QFile::exists(bin + QStringLiteral("/pg_ctl")))
            return bin;
    }
    return {};
}
} // namespace

bool PgServer::run(const QString &program, const QStringList &args, QString *output)
{
    QProcess p;
    QString exe = bin_ + QLatin1Char('/') + program;
    QStringList all = args;
    // The program and its arguments are moved behind setpriv, so the command becomes setpriv
    // --reuid=<uid> --regid=<gid> --clear-groups -- <bin>/<program> <args>.
    if (::geteuid() == 0) {
        // The server refuses to run as root: its programs run as nobody.
        const passwd *pw = ::getpwnam("nobody");
        all.prepend(exe);
        all = QStringList{QStringLiteral("--reuid=%1").arg(pw->pw_uid), QStringLiteral("--regid=%1").arg(pw->pw_gid),
                          QStringLiteral("--clear-groups"), QStringLiteral("--")} + all;
        exe = QStringLiteral("setpriv");
    }
    // Merging stderr into stdout puts the server's own error text into error_ and into the
    // caller's output.
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.setWorkingDirectory(dir_);
    p.start(exe, all);
    // Two minutes per program; a program that hangs is killed and reaped so the test reports an
    // error instead of blocking.
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
        error_ = program + QStringLiteral(" did not finish");
        return false;
    }
    const QString text = QString::fromUtf8(p.readAll());
    if (output)
        *output = text;
    // A crash and a nonzero exit code both count as failure, with the program's output kept for
    // the test's message.
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error_ = program + QStringLiteral(" failed: ") + text;
        return false;
    }
    return true;
}

PgServer::PgServer()
{
    bin_ = find_bin();
    if (bin_.isEmpty()) {
        // missing_ lets fixtures skip the test instead of failing it when PostgreSQL is not
        // installed.
        missing_ = true;
        error_ = QStringLiteral("the PostgreSQL server binaries are not installed (apt-get install postgresql)");
        return;
    }
    QByteArray templ = QDir::tempPath().toLocal8Bit() + "/px-pg-XXXXXX";
    // mkdtemp replaces the XXXXXX in place, so templ holds the created folder's path afterwards.
    if (!::mkdtemp(templ.data())) {
        error_ = QStringLiteral("no temporary folder");
        return;
    }
    dir_ = QString::fromLocal8Bit(templ);
    data_ = dir_ + QStringLiteral("/data");
    if (::geteuid() == 0) {
        const passwd *pw = ::getpwnam("nobody");
        // As root, initdb runs as nobody and must be able to create the data folder inside this
        // one.
        if (!pw || ::chown(templ.constData(), pw->pw_uid, pw->pw_gid) != 0) {
            error_ = QStringLiteral("cannot give the server folder to nobody");
            return;
        }
    }
    port_ = free_tcp_port();
    // Trust authentication lets initdb finish without a password; --no-sync skips flushing to
    // disk, which a throwaway cluster does not need.
    if (!run(QStringLiteral("initdb"), {QStringLiteral("-D"), data_, QStringLiteral("-U"), QStringLiteral("postgres"),
                                        QStringLiteral("-A"), QStringLiteral("trust"), QStringLiteral("-E"),
                                        QStringLiteral("UTF8"), QStringLiteral("--locale=C"), QStringLiteral("--no-sync")}))
        return;
    QFile hba(data_ + QStringLiteral("/pg_hba.conf"));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        error_ = QStringLiteral("cannot write pg_hba.conf");
        return;
    }
    // PostgreSQL uses the first line that matches, so the password rule for the secure role must
    // come before the catch-all trust rule for 127.0.0.1.
    hba.write("local all all trust\n"
              "host all secure 127.0.0.1/32 scram-sha-256\n"
              "host all all 127.0.0.1/32 trust\n");
    hba.close();
    if (!start())
        return;
    // The role is created through the Unix socket, where every user is trusted.
    psql(QStringLiteral("postgres"), QStringLiteral("CREATE ROLE secure LOGIN PASSWORD 'right' SUPERUSER"));
}

bool PgServer::start()
{
    // Putting the socket in the temporary folder keeps it apart from any system server, and psql()
    // connects through it; fsync and synchronous commit are off for speed.
    const QString options = QStringLiteral("-p %1 -c listen_addresses=127.0.0.1 -c unix_socket_directories=%2 "
                                           "-c fsync=off -c synchronous_commit=off -c ssl=off -c max_connections=50")
                                .arg(port_)
                                .arg(dir_);
    // -w waits up to 60 seconds for the server to accept connections, so start() returns only once
    // clients can connect.
    return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data_, QStringLiteral("-l"), dir_ + QStringLiteral("/log"),
                                          QStringLiteral("-w"), QStringLiteral("-t"), QStringLiteral("60"),
                                          QStringLiteral("-o"), options, QStringLiteral("start")});
}

bool PgServer::stop()
{
    // Fast mode disconnects open sessions instead of waiting for them to close.
    return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), data_, QStringLiteral("-m"), QStringLiteral("fast"),
                                          QStringLiteral("-w"), QStringLiteral("stop")});
}

PgServer::~PgServer()
{
    // postmaster.pid exists only while the server runs, so a server already stopped by a test is
    // not stopped twice.
    if (!data_.isEmpty() && QFile::exists(data_ + QStringLiteral("/postmaster.pid")))
        stop();
    if (!dir_.isEmpty())
        QDir(dir_).removeRecursively();
}

bool PgServer::psql(const QString &database, const QString &sql, QStringList *rows)
{
    QString out;
    // -X ignores any psqlrc, -A and -t print bare unaligned rows without headers, and
    // ON_ERROR_STOP makes a failing statement exit nonzero so run() returns false. A -h value
    // starting with '/' is a socket folder, not a host name.
    const bool ok = run(QStringLiteral("psql"), {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-A"),
                                                 QStringLiteral("-t"), QStringLiteral("-v"), QStringLiteral("ON_ERROR_STOP=1"),
                                                 QStringLiteral("-h"), dir_, QStringLiteral("-p"), QString::number(port_),
                                                 QStringLiteral("-U"), QStringLiteral("postgres"), QStringLiteral("-d"),
                                                 database, QStringLiteral("-c"), sql},
                        &out);
    if (rows)
        *rows = out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return ok;
}

bool PgServer::create_database(const QString &name)
{
    // Quoting keeps the name's case and lets it contain characters an unquoted identifier would
    // reject.
    return psql(QStringLiteral("postgres"), QStringLiteral("CREATE DATABASE \"%1\"").arg(name));
}

QString PgServer::url(const QString &database, const QString &extra, const QString &user, int port) const
{
    return QStringLiteral("postgresql://%1@127.0.0.1:%2/%3?sslmode=disable%4")
        .arg(user)
        .arg(port ? port : port_)
        .arg(database, extra.isEmpty() ? QString() : QLatin1Char('&') + extra);
}
