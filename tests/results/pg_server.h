#pragma once
// A PostgreSQL server of the tests' own: initdb into a temporary folder, pg_ctl on a free
// port of 127.0.0.1, run as an unprivileged user when the tests run as root (the server
// refuses root). Trust for every user except "secure", who logs in with a password
// ("right"). Stopped and removed at the end.

#include <QString>
#include <QStringList>

class PgServer {
public:
    PgServer();   // initdb and start; ok() tells
    ~PgServer();  // stop and remove
    bool ok() const { return error_.isEmpty(); }
    bool binaries_missing() const { return missing_; }
    QString error() const { return error_; }
    int port() const { return port_; }

    bool stop();  // fast shutdown: clients are cut off
    bool start();
    // A database of its own for a test.
    bool create_database(const QString &name);
    // Runs SQL through psql as postgres; the output's rows, fields split by '|'.
    bool psql(const QString &database, const QString &sql, QStringList *rows = nullptr);
    // postgresql://postgres@127.0.0.1:<port>/<database>?sslmode=disable plus `extra` parameters.
    QString url(const QString &database, const QString &extra = {}, const QString &user = QStringLiteral("postgres"),
                int port = 0) const;

private:
    bool run(const QString &program, const QStringList &args, QString *output = nullptr);
    QString bin_, dir_, data_;
    int port_ = 0;
    bool missing_ = false;
    QString error_;
};

int free_tcp_port();
