#pragma once
// Where the lab results store is: section "Results" of PX2400.ini, and the connection text
// (a libpq connection string or URI) turned into what Qt's PostgreSQL driver takes.
//
// Passwords never come from the settings or the command line: libpq reads them from
// ~/.pgpass, the file PGPASSFILE names, or a service file. A connection text that carries a
// password is refused, with a message that says where the password belongs.

#include <QString>

#include <utility>
#include <vector>

class IniFile;

struct ResultsSettings {
    bool enabled = false;  // "enabled": replicate the journal's runs to the store
    QString database;      // "database": libpq connection string or URI
    QString bench_name;    // "bench name": how this bench is named in the store (default: host name)
};

QString default_bench_name(); // the host name
ResultsSettings read_results_settings(const IniFile &file);

// A connection text checked and split into libpq keywords.
struct ResultsConnection {
    std::vector<std::pair<QString, QString>> keywords; // keyword, value; as given plus defaults
    QString error; // why the text cannot be used; empty when it can

    bool ok() const { return error.isEmpty(); }
    QString value(const QString &keyword) const;
    // user@host:port/dbname for messages; never a secret.
    QString target() const;
    // The keywords in the form QSqlDatabase::setConnectOptions of the QPSQL driver takes.
    QString connect_options() const;
};

// Parses with libpq's own parser, so every form libpq accepts works. Refuses a password, and a
// value the driver's option list cannot carry (a ';'). Adds connect_timeout=5 and
// application_name=meterbench when the text has none.
ResultsConnection parse_results_connection(const QString &text);

// The sentence that tells where a password goes.
QString password_advice();
