// The pxbasic runner: output, exit codes and the error line on stderr.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <vector>

namespace {

// One interpreter run: its exit code and both output streams decoded as UTF-8.
struct RunResult {
    int exit_code;
    QString out;
    QString err;
};

// A file written into the program's folder before the run; a name with subfolders, such as
// "lib/one.bas", gets them created.
struct ExtraFile {
    const char *name; // relative to the program's folder
    QByteArray text;
};

// Runs `program` saved as p.bas in a fresh folder, next to `extra` files, from another
// working directory.
RunResult runFile(const QByteArray &program, const std::vector<ExtraFile> &extra = {})
{
    // Both temporary folders are removed when runFile returns, so each call starts from empty
    // folders.
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("p.bas"));
    // Parent folders are made first so nested names work; a file that cannot be opened fails the
    // test without stopping it, and the run still goes ahead.
    auto write = [](const QString &file_path, const QByteArray &text) {
        QDir().mkpath(QFileInfo(file_path).absolutePath());
        QFile f(file_path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly)) << file_path.toStdString();
        f.write(text);
    };
    write(path, program);
    for (const ExtraFile &e : extra)
        write(dir.filePath(QString::fromUtf8(e.name)), e.text);
    // The working directory is a second, empty folder, so a relative name in the program can only
    // resolve against the program's own folder, never against the current directory.
    QTemporaryDir elsewhere;
    QProcess p;
    p.setWorkingDirectory(elsewhere.path());
    // PXBASIC_PATH must expand to a string literal, as QStringLiteral needs; the program's path is
    // the only argument.
    p.start(QStringLiteral(PXBASIC_PATH), {path});
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// A program, and what pxbasic must answer: exit code, stdout and stderr.
struct RunCase {
    const char *why;
    QByteArray program;
    int exit_code;
    const char *out;
    const char *err;
};

template <std::size_t N> void expect_runs(const RunCase (&cases)[N])
{
    for (const RunCase &c : cases) {
        RunResult r = runFile(c.program);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.why;
        EXPECT_EQ(r.out.toStdString(), c.out) << c.why;
        EXPECT_EQ(r.err.toStdString(), c.err) << c.why;
    }
}

} // namespace

TEST(PxBasic, ExitCodesAndMessages)
{
    // Exit code 0 is a clean run, 2 a compile error that runs nothing, 3 a run-time error that
    // keeps the output printed before it. In "x = (" column 6 lies just past the parenthesis,
    // where the missing expression belongs.
    const RunCase cases[] = {
        {"normal run, CR LF line ends", "emit(1 + 1)\r\nemit(\"caf\xc3\xa9\")\r\n", 0, "2\ncaf\xc3\xa9\n", ""},
        {"compile error runs nothing", "emit(1)\nx = (\n", 2, "", "2:6: Expression expected\n"},
        {"run-time error after output", "emit(1)\nx = 1 \\ 0\nemit(2)\n", 3, "1\n", "2:1: Division by zero\n"},
    };
    expect_runs(cases);
}

TEST(PxBasic, ErrorPositionsAndUndeclaredNames)
{
    // A warning leaves exit code 0 and the run goes on; column 14 is where totl starts in
    // emit(VarType(totl)).
    const RunCase cases[] = {
        {"a run-time error after a call points at the calling statement",
         "Function zero()\n  Return 0\nEnd Function\nemit(1)\nemit(10 / zero())\n", 3, "1\n", "5:1: Floating point division by zero\n"},
        {"a variable only read is warned about on stderr, and the program runs", "emit(1)\nemit(VarType(totl))\n", 0, "1\n1\n",
         "warning: 2:14: Undeclared identifier: 'totl' is never assigned and holds Null\n"},
        {"an undefined function is named", "x = 1\nemit(zero(x))\n", 2, "", "2:6: Too many actual parameters: 'zero'\n"},
    };
    expect_runs(cases);
}

TEST(PxBasic, PowerIsAHostRoutine)
{
    RunResult r = runFile("emit(Power(2, 10))\nemit(Power(9, 0.5))\nemit(Power(-2, 3))\nemit(Power(0, 0))\nemit(Power(2, -1))\n");
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), "1024\n3\n-8\n1\n0.5\n");

    // Only stderr is checked: the two run-time errors point at column 1 of the statement, the
    // arity error at column 5, where Power begins after "x = ".
    struct Case {
        const char *program;
        const char *err;
    } errors[] = {
        {"x = Power(-8, 1 / 3)\n", "1:1: Invalid floating point operation\n"},
        {"x = Power(0, -1)\n", "1:1: Floating point division by zero\n"},
        {"x = Power(2)\n", "1:5: Not enough actual parameters\n"},
    };
    for (const Case &c : errors)
        EXPECT_EQ(runFile(c.program).err.toStdString(), c.err) << c.program;
}

TEST(PxBasic, ImportsAreFoundNextToTheImportingFile)
{
    // p.bas imports lib/one.bas; one.bas imports two.bas from its own folder (lib/), and a
    // Windows-style name works too
    RunResult r = runFile("Imports \"lib/one.bas\", \"lib\\three.bas\"\nemit(twice(4) + three)\n",
                          {{"lib/one.bas", "Imports \"two.bas\"\r\nFunction twice(v)\r\n  Return plus(v, v)\r\nEnd Function\r\n"},
                           {"lib/two.bas", "Function plus(a, b)\n  Return a + b\nEnd Function\n"},
                           {"lib/three.bas", "three = 3\n"},
                           {"two.bas", "this file is not the one meant\n"}});
    // 11 is twice(4) = plus(4, 4) = 8 plus three = 3, so the CR LF lines of one.bas and the
    // backslash name both worked.
    EXPECT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_EQ(r.out.toStdString(), "11\n");

    RunResult missing = runFile("Imports \"nowhere.bas\"\n");
    EXPECT_EQ(missing.exit_code, 2);
    // Column 9 is the opening quote of the name, just after "Imports ".
    EXPECT_EQ(missing.err.toStdString(), "1:9: Cannot open file 'nowhere.bas'\n");

    // an error inside an imported file names that file
    RunResult bad = runFile("Imports \"lib.bas\"\nemit(1)\n", {{"lib.bas", "x = 1\ny = (\n"}});
    EXPECT_EQ(bad.exit_code, 2);
    // Unlike errors in p.bas, this one is prefixed with the imported file's name.
    EXPECT_EQ(bad.err.toStdString(), "lib.bas:2:6: Expression expected\n");
}
