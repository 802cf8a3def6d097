// meterbench --run-script FILE, headless on the simulated bench: the program's text-window
// lines and the script status on stdout, the exit code for each way a run ends (with the
// failure's place on stderr), and the meters left safe by the normal shutdown whatever the
// ending.
#include "meterbench_run.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class ScriptRun : public MeterbenchRun {
protected:
    // Writes the program into the test's folder; its path.
    QString program(const QString &name, const QString &text)
    {
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        return file.fileName();
    }
    QStringList out_lines() const { return out.split('\n', Qt::SkipEmptyParts); }
    // The program's own lines: stdout without the status lines.
    QStringList memo_lines() const
    {
        QStringList lines;
        for (const QString &line : out_lines())
            if (!line.startsWith(QLatin1String("status: ")))
                lines << line;
        return lines;
    }
    void expect_meters_safe(int meters) const
    {
        EXPECT_TRUE(err.contains(QStringLiteral("shutdown complete: %1 meter(s) safe").arg(meters))) << err.toStdString();
        EXPECT_EQ(err.count(QStringLiteral("vout1=0 vout2=0 regulator=0 pwm=0 suspended=1")), meters) << err.toStdString();
    }
};

} // namespace

TEST_F(ScriptRun, ProgramThatEndsExitsZeroWithItsStatusOnStdout)
{
    const QString file = program("count.bas", "Dim i, total\nFor i = 1 To 4\n  total = total + i\nNext\n");
    ASSERT_EQ(run({"--simulate", "1", "--headless", "--sim-latency", "0", "--run-script", file}), 0) << err.toStdString();
    EXPECT_EQ(out_lines(), (QStringList{"status: Program Compiled Successfully", "status: Program Running",
                                        "status: Program Complete"}));
    expect_meters_safe(1);
}

TEST_F(ScriptRun, CompileErrorExitsTwoWithLineAndColumnAndRunsNothing)
{
    // The error stands on row 3, column 7; nothing before it runs either.
    const QString file = program("bad.bas", "Dim a\na = 1\nIf a Else\n");
    ASSERT_EQ(run({"--simulate", "1", "--headless", "--sim-latency", "0", "--run-script", file}), 2);
    EXPECT_TRUE(out_lines().value(0).startsWith("status: Compile Error: ")) << out.toStdString();
    EXPECT_FALSE(out.contains("Program Running")) << out.toStdString();
    EXPECT_TRUE(err.contains(file + ":3:6: Compile Error: 'THEN' expected")) << err.toStdString();
    expect_meters_safe(1);
}

TEST_F(ScriptRun, RunTimeErrorExitsThreeWithItsPlace)
{
    const QString file = program("divide.bas", "Dim a, b\na = 0\nb = 1 \\ a\n");
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script", file}), 3);
    EXPECT_TRUE(out.contains("status: Run-time Error At Line 3: Division by zero")) << out.toStdString();
    EXPECT_TRUE(err.contains(file + ":3:1: Run-time Error: Division by zero")) << err.toStdString();
    expect_meters_safe(2);
}

TEST_F(ScriptRun, SigtermStopsAnEndlessProgramAndTheMetersEndSafe)
{
    const QString file = program("forever.bas", "Dim i\nWhile True\n  i = i + 1\nWend\n");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", dir.path());
    env.insert("XDG_STATE_HOME", dir.path());
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(METERBENCH_PATH, {"--simulate", "1", "--headless", "--run-script", file});
    ASSERT_TRUE(p.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    while (!out.contains("status: Program Running") && timer.elapsed() < 30000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains("status: Program Running")) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    out += QString::fromUtf8(p.readAllStandardOutput());
    err = QString::fromUtf8(p.readAllStandardError());
    EXPECT_EQ(p.exitCode(), 1);
    EXPECT_TRUE(out.endsWith("status: Program Halted\n")) << out.toStdString();
    EXPECT_TRUE(err.contains(file + ": stopped before its end")) << err.toStdString();
    expect_meters_safe(1);
}
