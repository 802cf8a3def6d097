// The pxbasic runner: output, exit codes and the error line on stderr.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <QFile>

namespace {

struct RunResult {
    int exit_code;
    QString out;
    QString err;
};

RunResult runFile(const QByteArray &program)
{
    QTemporaryDir dir;
    QString path = dir.filePath(QStringLiteral("p.bas"));
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(program);
    f.close();
    QProcess p;
    p.start(QStringLiteral(PXBASIC_PATH), {path});
    p.waitForFinished(30000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(PxBasic, ExitCodesAndMessages)
{
    struct Case {
        const char *why;
        QByteArray program;
        int exit_code;
        const char *out;
        const char *err;
    } cases[] = {
        {"normal run, CR LF line ends", "emit(1 + 1)\r\nemit(\"caf\xc3\xa9\")\r\n", 0, "2\ncaf\xc3\xa9\n", ""},
        {"compile error runs nothing", "emit(1)\nx = (\n", 2, "", "2:6: Expression expected\n"},
        {"run-time error after output", "emit(1)\nx = 1 \\ 0\nemit(2)\n", 3, "1\n", "2:1: Division by zero\n"},
    };
    for (const Case &c : cases) {
        RunResult r = runFile(c.program);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.why;
        EXPECT_EQ(r.out.toStdString(), c.out) << c.why;
        EXPECT_EQ(r.err.toStdString(), c.err) << c.why;
    }
}
