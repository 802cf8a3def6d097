// meterbench --run-script FILE, headless on the simulated bench: the program's text-window
// lines and the script status on stdout, the exit code for each way a run ends (with the
// failure's place on stderr), and the meters left safe by the normal shutdown whatever the
// ending.
#include "meterbench_run.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <cmath>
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

TEST_F(ScriptRun, ProgramThatCannotBeReadExitsTwoWithoutWaitingForAnyone)
{
    ASSERT_EQ(run({"--simulate", "1", "--headless", "--run-script", path("missing.bas")}, 30000), 2);
    EXPECT_TRUE(err.contains("meterbench: Unable to read " + path("missing.bas"))) << err.toStdString();
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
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

TEST_F(ScriptRun, FunctionErrorEndsTheRunWithExitThreeAndQuestionsGetTheirDefault)
{
    // Headless, prompt_user answers with its default text; the failing measure ends the run
    // before the next line, so "after" is never written.
    const QString file = program("meter3.bas", "Dim a, b, c, d\n"
                                               "memo_add_line(prompt_user(\"Sample\", \"Board serial number\", \"A001\"))\n"
                                               "measure(3, a, b, c, d)\n"
                                               "memo_add_line(\"after\")\n");
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script", file}), 3) << err.toStdString();
    EXPECT_EQ(memo_lines(), QStringList{"A001"}) << out.toStdString();
    EXPECT_TRUE(out.contains("status: Meter #3 not connected. Setting values to 0\nstatus: Program Halted\n"))
        << out.toStdString();
    EXPECT_TRUE(err.contains(file + ":3: Meter #3 not connected. Setting values to 0")) << err.toStdString();
    expect_meters_safe(2);
}

// ---- The examples ----

namespace {

QString example(const char *name) { return QStringLiteral(PX_EXAMPLES_DIR "/") + QString::fromLatin1(name); }

} // namespace

TEST_F(ScriptRun, EfficiencySweepExampleRecordsNineteenPointsAndSavesThem)
{
    working_directory = dir.path(); // the program saves efficiency_sweep.csv into its folder
    ASSERT_EQ(run({"--simulate", "1", "--headless", "--sim-latency", "0", "--run-script", example("efficiency_sweep.bas")}),
              0)
        << out.toStdString() << err.toStdString();
    // 10 mA to 1 A, ten steps per decade: 0.01 .. 0.09, 0.1 .. 0.9, 1.
    std::vector<double> currents;
    for (int k = 1; k <= 9; ++k)
        currents.push_back(0.01 * k);
    for (int k = 1; k <= 10; ++k)
        currents.push_back(0.1 * k);
    const QStringList lines = memo_lines();
    ASSERT_EQ(lines.size(), int(currents.size())) << out.toStdString();

    QFile csv(path("efficiency_sweep.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << "the program's data file";
    const QStringList rows = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), int(currents.size()) + 1) << rows.join('\n').toStdString();
    EXPECT_EQ(rows[0], "Sweep,Output Current,Efficiency,Output Voltage,"); // the program's columns only
    double efficiency_at_10mA = 0;
    for (std::size_t i = 0; i < currents.size(); ++i) {
        SCOPED_TRACE(lines[int(i)].toStdString());
        const QStringList cells = rows[int(i) + 1].split(',');
        ASSERT_GE(cells.size(), 4);
        EXPECT_EQ(cells[0], "1"); // one curve
        EXPECT_NEAR(cells[1].toDouble(), currents[i], currents[i] * 0.02);           // the load follows the program
        EXPECT_NEAR(cells[3].toDouble(), 5.0, 0.1);                                 // the converter's 5 V output
        EXPECT_NEAR(lines[int(i)].section(' ', 0, 0).toDouble(), cells[1].toDouble(), 1e-4); // memo and grid agree
        const double efficiency = cells[2].toDouble();
        EXPECT_GT(efficiency, 0);
        EXPECT_LT(efficiency, 100);
        if (i == 0)
            efficiency_at_10mA = efficiency;
    }
    // The familiar curve: a converter is far better at 1 A than at 10 mA.
    EXPECT_GT(rows.last().split(',')[2].toDouble(), 80);
    EXPECT_GT(rows.last().split(',')[2].toDouble(), efficiency_at_10mA);
    expect_meters_safe(1);
}
