// pxbasic FILE.bas: compiles and runs one BASIC program. The host procedure emit(value)
// prints the value's text on its own line. Exit codes: 0 done, 2 compile error, 3 run-time
// error (the error goes to stderr as "ROW:COL: message"), 1 when the file cannot be read.
#include "core/standard_options.h"
#include "script/basic/engine.h"

#include <QCoreApplication>
#include <QFile>

#include <cstdio>

int main(int argc, char **argv)
{
    if (const auto rc = answer_help_or_version(argc, argv, "pxbasic",
                                               "usage: pxbasic FILE.bas\n"
                                               "Compiles and runs one BASIC program; emit(value) prints a value.\n"))
        return *rc;
    QCoreApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: pxbasic FILE.bas\n");
        return 1;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));

    px::basic::BasicEngine engine;
    engine.setLines(text.split(QLatin1Char('\n')));
    engine.addMethod(QStringLiteral("procedure emit(value: variant)"),
                     [](const QString &, std::vector<px::basic::Value> &args) {
                         QByteArray line = args.at(0).toText().toUtf8();
                         line += '\n';
                         std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
                         return px::basic::Value();
                     });
    auto report = [&engine] {
        std::fflush(stdout);
        QByteArray line = (engine.errorPosition() + QStringLiteral(": ") + engine.errorMessage()).toUtf8();
        std::fprintf(stderr, "%s\n", line.constData());
    };
    if (!engine.compile()) {
        report();
        return 2;
    }
    if (!engine.execute()) {
        report();
        return 3;
    }
    return 0;
}
