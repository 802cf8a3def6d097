/*
 * Reads the [Results] settings and turns a connection text into a checked list of libpq keywords.
 * parse_results_connection runs libpq's own PQconninfoParse, keeps only keywords that have a
 * value, refuses passwords and values containing ';', and adds defaults. ResultsConnection then
 * renders its keywords either as a target text for messages or as the ';'-separated option string
 * the QPSQL driver takes.
 */
#include "results/results_settings.h"

#include "core/ini_file.h"

#include <QRegularExpression>
#include <QSysInfo>

#include <libpq-fe.h>

namespace {
const QString section = QStringLiteral("Results");

// A value in libpq's keyword=value form: quoted, with ' and \ escaped.
QString quoted(const QString &value)
{
    QString text = value;
    // Backslashes are doubled before quotes are escaped, so the backslash added for a quote is not
    // doubled again; it's becomes 'it\'s'.
    text.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    text.replace(QLatin1Char('\''), QStringLiteral("\\'"));
    return QLatin1Char('\'') + text + QLatin1Char('\'');
}
} // namespace

QString default_bench_name()
{
    return QSysInfo::machineHostName();
}

ResultsSettings read_results_settings(const IniFile &file)
{
    ResultsSettings s;
    s.enabled = file.read_bool(section, QStringLiteral("enabled"), false);
    s.database = file.read_string(section, QStringLiteral("database"), QString()).trimmed();
    s.bench_name = file.read_string(section, QStringLiteral("bench name"), QString()).trimmed();
    // The name was trimmed, so a blank value also falls back to the host name.
    if (s.bench_name.isEmpty())
        s.bench_name = default_bench_name();
    return s;
}

QString password_advice()
{
    return QStringLiteral("put the password in ~/.pgpass, in the file PGPASSFILE names, or in a "
                          "service file (service=NAME), never in the connection text");
}

QString ResultsConnection::value(const QString &keyword) const
{
    // The first pair with the keyword wins; an absent keyword gives a null string, which callers
    // test with isEmpty.
    for (const auto &[k, v] : keywords)
        if (k == keyword)
            return v;
    return {};
}

QString ResultsConnection::target() const
{
    QString text;
    if (!value(QStringLiteral("service")).isEmpty())
        text = QStringLiteral("service ") + value(QStringLiteral("service")) + QLatin1Char(' ');
    const QString user = value(QStringLiteral("user"));
    // host is preferred over hostaddr, and localhost is used when neither is set; user=lab
    // host=db1 port=5433 dbname=results gives "lab@db1:5433/results".
    const QString host = value(QStringLiteral("host")).isEmpty() ? value(QStringLiteral("hostaddr"))
                                                                : value(QStringLiteral("host"));
    const QString port = value(QStringLiteral("port"));
    if (!user.isEmpty())
        text += user + QLatin1Char('@');
    text += host.isEmpty() ? QStringLiteral("localhost") : host;
    if (!port.isEmpty())
        text += QLatin1Char(':') + port;
    const QString db = value(QStringLiteral("dbname"));
    if (!db.isEmpty())
        text += QLatin1Char('/') + db;
    return text;
}

QString ResultsConnection::connect_options() const
{
    QStringList parts;
    for (const auto &[k, v] : keywords)
        parts << k + QLatin1Char('=') + quoted(v);
    // Pairs are joined with ';', which is why parse_results_connection refuses any value that
    // contains one.
    return parts.join(QLatin1Char(';'));
}

ResultsConnection parse_results_connection(const QString &text)
{
    ResultsConnection c;
    if (text.trimmed().isEmpty()) {
        c.error = QStringLiteral("no database given (the key \"database\" of section [Results] in PX2400.ini, "
                                 "or --results URL)");
        return c;
    }
    char *message = nullptr;
    const QByteArray utf8 = text.trimmed().toUtf8();
    // libpq receives the trimmed text as UTF-8; on failure it returns null and may allocate a
    // message that must be freed with PQfreemem.
    PQconninfoOption *options = PQconninfoParse(utf8.constData(), &message);
    if (!options) {
        // libpq's message names the fault; it repeats the text only in part, and a password
        // in a text that did not parse is never shown whole.
        QString why = message ? QString::fromUtf8(message).trimmed() : QStringLiteral("out of memory");
        if (message)
            PQfreemem(message);
        // libpq may quote a piece of the text back; a text that may hold a password is not shown.
        const bool may_hold_password =
            text.contains(QLatin1String("password"), Qt::CaseInsensitive) ||
            QRegularExpression(QStringLiteral("://[^/@]*:[^/@]*@")).match(text).hasMatch();
        c.error = may_hold_password ? QStringLiteral("the connection text cannot be read, and it may hold a "
                                                     "password: ") + password_advice()
                                    : QStringLiteral("the connection text cannot be read: ") + why;
        return c;
    }
    // libpq returns an entry for every keyword it knows, ending with a null keyword; keywords the
    // text did not set have a null or empty val and are skipped.
    for (PQconninfoOption *o = options; o->keyword; ++o) {
        if (!o->val || !*o->val)
            continue;
        const QString keyword = QString::fromUtf8(o->keyword);
        const QString value = QString::fromUtf8(o->val);
        if (keyword == QLatin1String("password")) {
            c.error = QStringLiteral("the connection text holds a password: ") + password_advice();
            break;
        }
        if (keyword == QLatin1String("sslpassword")) {
            c.error = QStringLiteral("the connection text holds the password of the TLS key: keep the key "
                                     "unencrypted in ~/.postgresql with owner-only rights, or use a service file");
            break;
        }
        if (value.contains(QLatin1Char(';'))) {
            c.error = QStringLiteral("the value of %1 holds a ';', which the connection cannot carry").arg(keyword);
            break;
        }
        c.keywords.emplace_back(keyword, value);
    }
    PQconninfoFree(options);
    // On any refusal the keywords gathered before it are cleared, so a failed connection never
    // carries a partial list.
    if (!c.ok()) {
        c.keywords.clear();
        return c;
    }
    // A default is appended only when the text gave no value of its own.
    if (c.value(QStringLiteral("connect_timeout")).isEmpty())
        c.keywords.emplace_back(QStringLiteral("connect_timeout"), QStringLiteral("5"));
    if (c.value(QStringLiteral("application_name")).isEmpty())
        c.keywords.emplace_back(QStringLiteral("application_name"), QStringLiteral("meterbench"));
    return c;
}
