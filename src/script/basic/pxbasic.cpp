// pxbasic FILE.bas: compiles and runs one BASIC program. The host procedure emit(value)
// prints the value's text on its own line; the host function Power(base, exponent) raises to
// a real power. `Imports "name"` reads a file named relative to the folder of the file that
// imports it. Exit codes: 0 done, 2 compile error, 3 run-time error (the error goes to stderr
// as "ROW:COL: message", prefixed by the imported file's name when it happened there), 1 when
// the file cannot be read. Compile warnings go to stderr as "warning: ROW:COL: message" and the
// program runs.
#include "core/standard_options.h"
#include "script/basic/builtins.h"
#include "script/basic/engine.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <cstdio>
#include <optional>

namespace {

// The program text with LF line ends; nothing when the file cannot be read.
std::optional<QString> readProgram(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QString text = QString::fromUtf8(file.readAll());
    text.replace(QLatin1String("\r\n"), QLatin1String("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return text;
}

} // namespace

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
    const QString program_path = QString::fromLocal8Bit(argv[1]);
    std::optional<QString> text = readProgram(program_path);
    if (!text) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }

    px::basic::BasicEngine engine;
    engine.setLines(text->split(QLatin1Char('\n')));
    engine.addMethod(QStringLiteral("procedure emit(value: variant)"),
                     [](const QString &, std::vector<px::basic::Value> &args) {
                         QByteArray line = args.at(0).toText().toUtf8();
                         line += '\n';
                         std::fwrite(line.constData(), 1, std::size_t(line.size()), stdout);
                         return px::basic::Value();
                     });
    engine.addMethod(QStringLiteral("function Power(base, exponent: extended): extended"),
                     [](const QString &, std::vector<px::basic::Value> &args) {
                         return px::basic::Value(px::basic::powerOf(args.at(0).toDouble(), args.at(1).toDouble()));
                     });

    // Each imported unit's path, so that its own Imports resolve from its folder. Programs
    // written on Windows separate folders with '\'.
    QHash<QString, QString> unit_paths;
    const QString program_folder = QFileInfo(program_path).absolutePath();
    engine.setImportResolver([&](const QString &file, const QString &importer) -> std::optional<QString> {
        QString folder = importer.isEmpty() ? program_folder : QFileInfo(unit_paths.value(importer)).absolutePath();
        QString name = file;
        name.replace(QLatin1Char('\\'), QLatin1Char('/'));
        QString path = QDir(folder).filePath(name);
        std::optional<QString> imported = readProgram(path);
        if (imported)
            unit_paths.insert(file, path);
        return imported;
    });

    auto report = [&engine] {
        std::fflush(stdout);
        QString where = engine.errorPosition();
        if (!engine.errorUnit().isEmpty())
            where = engine.errorUnit() + QLatin1Char(':') + where;
        QByteArray line = (where + QStringLiteral(": ") + engine.errorMessage()).toUtf8();
        std::fprintf(stderr, "%s\n", line.constData());
    };
    if (!engine.compile()) {
        report();
        return 2;
    }
    for (const QString &warning : engine.warnings())
        std::fprintf(stderr, "warning: %s\n", warning.toUtf8().constData());
    if (!engine.execute()) {
        report();
        return 3;
    }
    return 0;
}
