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

// Fixture over MeterbenchRun that writes BASIC programs into the test's folder, splits stdout into
// lines, and checks the shutdown report on stderr.
class ScriptRun : public MeterbenchRun {
protected:
    // Writes the program into the test's folder; its path.
    QString program(const QString &name, const QString &text)
    {
        // Truncate lets a loop reuse one file name with new text; the QFile closes when it leaves
        // scope, before the program is run.
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text.toUtf8());
        return file.fileName();
    }
    // SkipEmptyParts drops the empty piece after the final newline.
    QStringList out_lines() const { return out.split('\n', Qt::SkipEmptyParts); }
    // The program's own lines: stdout without the status lines.
    QStringList memo_lines() const
    {
        // Any line that does not start with "status: " counts as the program's own output.
        QStringList lines;
        for (const QString &line : out_lines())
            if (!line.startsWith(QLatin1String("status: ")))
                lines << line;
        return lines;
    }
    void expect_meters_safe(int meters) const
    {
        // With --run-script, stdout carries only status and program lines, so the shutdown report
        // and the per-meter sim lines are read from stderr.
        EXPECT_TRUE(err.contains(QStringLiteral("shutdown complete: %1 meter(s) safe").arg(meters))) << err.toStdString();
        // One "vout1=0 vout2=0 regulator=0 pwm=0 suspended=1" line is expected per meter, so the
        // count must equal the number of meters.
        EXPECT_EQ(err.count(QStringLiteral("vout1=0 vout2=0 regulator=0 pwm=0 suspended=1")), meters) << err.toStdString();
    }
};

} // namespace

TEST_F(ScriptRun, ProgramThatEndsExitsZeroWithItsStatusOnStdout)
{
    // The program prints nothing itself, so stdout holds only the three status lines.
    const QString file = program("count.bas", "Dim i, total\nFor i = 1 To 4\n  total = total + i\nNext\n");
    ASSERT_EQ(run({"--simulate", "1", "--headless", "--sim-latency", "0", "--run-script", file}), 0) << err.toStdString();
    // Comparing the whole list shows no other line was printed.
    EXPECT_EQ(out_lines(), (QStringList{"status: Program Compiled Successfully", "status: Program Running",
                                        "status: Program Complete"}));
    expect_meters_safe(1);
}

TEST_F(ScriptRun, CompileErrorExitsTwoWithLineAndColumnAndRunsNothing)
{
    // The error stands on row 3, column 7; nothing before it runs either.
    const QString file = program("bad.bas", "Dim a\na = 1\nIf a Else\n");
    // Exit code 2 marks a compile error.
    ASSERT_EQ(run({"--simulate", "1", "--headless", "--sim-latency", "0", "--run-script", file}), 2);
    EXPECT_TRUE(out_lines().value(0).startsWith("status: Compile Error: ")) << out.toStdString();
    // "Program Running" never appears, so not even the lines before the error ran.
    EXPECT_FALSE(out.contains("Program Running")) << out.toStdString();
    // stderr gives the place as file:line:column.
    EXPECT_TRUE(err.contains(file + ":3:6: Compile Error: 'THEN' expected")) << err.toStdString();
    // The shutdown still brings the meter safe even though the program never ran.
    expect_meters_safe(1);
}

TEST_F(ScriptRun, ProgramThatCannotBeReadExitsTwoWithoutWaitingForAnyone)
{
    // A file that does not exist also exits with 2, within a shorter 30 s limit, and prints no
    // status at all.
    ASSERT_EQ(run({"--simulate", "1", "--headless", "--run-script", path("missing.bas")}, 30000), 2);
    EXPECT_TRUE(err.contains("meterbench: Unable to read " + path("missing.bas"))) << err.toStdString();
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
}

TEST_F(ScriptRun, RunTimeErrorExitsThreeWithItsPlace)
{
    const QString file = program("divide.bas", "Dim a, b\na = 0\nb = 1 \\ a\n");
    // Exit code 3 marks a run-time error.
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script", file}), 3);
    EXPECT_TRUE(out.contains("status: Run-time Error At Line 3: Division by zero")) << out.toStdString();
    // stdout names only the line; stderr adds the column in file:3:1 form.
    EXPECT_TRUE(err.contains(file + ":3:1: Run-time Error: Division by zero")) << err.toStdString();
    expect_meters_safe(2);
}

TEST_F(ScriptRun, MemoryLimitSettingEndsAGreedyProgramAtItsLine)
{
    // The ini is written into XDG_CONFIG_HOME/meterbench before the run, so the program reads the
    // 48 MB limit when it starts.
    ASSERT_TRUE(QDir().mkpath(path("meterbench")));
    QFile ini(path("meterbench/PX2400.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    ini.write("[Script]\nmemory limit MB=48\n");
    ini.close();
    const QString file = program("greedy.bas", "Dim keep[200], i, s\ns = \"x\"\nFor i = 1 To 19\n  s = s & s\nNext\n"
                                               "For i = 0 To 199\n  keep[i] = s & i\nNext\nmemo_add_line(\"done\")\n");
    ASSERT_EQ(run({"--simulate", "1", "--headless", "--sim-latency", "0", "--run-script", file}), 3) << err.toStdString();
    EXPECT_TRUE(out.contains("status: Run-time Error At Line 7: Out of memory: the program needs more than its limit of 48 MB"))
        << out.toStdString();
    // "done" is missing, so the run ended at the limit and never reached its last line.
    EXPECT_FALSE(out.contains("done"));
    expect_meters_safe(1);
}

TEST_F(ScriptRun, SigtermStopsAnEndlessProgramAndTheMetersEndSafe)
{
    // The loop never ends, so only the signal can stop it. The test starts its own process because
    // run() waits for the program to finish.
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
    // Reads stdout until "Program Running" appears, the process ends, or 30 s pass.
    while (!out.contains("status: Program Running") && timer.elapsed() < 30000 && p.state() == QProcess::Running) {
        p.waitForReadyRead(100);
        out += QString::fromUtf8(p.readAllStandardOutput());
    }
    ASSERT_TRUE(out.contains("status: Program Running")) << out.toStdString();
    ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
    ASSERT_TRUE(p.waitForFinished(30000));
    out += QString::fromUtf8(p.readAllStandardOutput());
    err = QString::fromUtf8(p.readAllStandardError());
    // A signal during a headless run exits with 1.
    EXPECT_EQ(p.exitCode(), 1);
    // endsWith shows "Program Halted" is the last thing printed.
    EXPECT_TRUE(out.endsWith("status: Program Halted\n")) << out.toStdString();
    EXPECT_TRUE(err.contains(file + ": stopped before its end")) << err.toStdString();
    expect_meters_safe(1);
}

TEST_F(ScriptRun, SignalDuringALongWaitStopsTheProgramAtOnce)
{
    // Each wait would last 30 s or more; SIGTERM or SIGINT must end the program within about a
    // second, and the normal shutdown then brings the meters safe.
    const struct {
        const char *wait;
        int signal;
    } cases[] = {{"delay_ms(30000)", SIGTERM}, {"delay_sec(30)", SIGINT}, {"delay_min(1)", SIGTERM}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.wait);
        const QString file = program("wait.bas", QStringLiteral("memo_add_line(\"waiting\")\n%1\nmemo_add_line(\"after\")\n").arg(c.wait));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.path());
        env.insert("XDG_STATE_HOME", dir.path());
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(METERBENCH_PATH, {"--simulate", "1", "--headless", "--sim-latency", "0", "--run-script", file});
        ASSERT_TRUE(p.waitForStarted(10000));
        out.clear();
        QElapsedTimer timer;
        timer.start();
        // The full "waiting" line with its newline shows the program has reached the wait on its
        // next line.
        while (!out.contains("waiting\n") && timer.elapsed() < 30000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(50);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        ASSERT_TRUE(out.contains("waiting\n")) << out.toStdString();
        ::kill(static_cast<pid_t>(p.processId()), c.signal);
        // The timer restarts at the signal, so stop_ms measures only the time from the signal to
        // the "Program Halted" status.
        timer.restart();
        while (!out.contains("status: Program Halted") && timer.elapsed() < 20000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(20);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        const qint64 stop_ms = timer.elapsed();
        ASSERT_TRUE(p.waitForFinished(30000));
        out += QString::fromUtf8(p.readAllStandardOutput());
        err = QString::fromUtf8(p.readAllStandardError());
        // Far below the wait itself; the margin is for a loaded machine.
        EXPECT_LT(stop_ms, 5000) << "the wait was not cut short";
        EXPECT_EQ(p.exitCode(), 1);
        // "after" is absent, so the wait was cut short rather than allowed to finish.
        EXPECT_FALSE(out.contains("after")) << out.toStdString();
        EXPECT_TRUE(out.contains("status: Program Halted")) << out.toStdString();
        expect_meters_safe(1);
    }
}

TEST_F(ScriptRun, SignalWhileTheProgramAsksClosesTheQuestionAndStopsTheProgram)
{
    // In the window, prompt_user opens an input box that nobody answers; SIGTERM or SIGINT
    // closes it, the program halts before its next line and the window closes.
    for (const int signal : {SIGTERM, SIGINT}) {
        // No --headless and the offscreen platform: the window is opened, and prompt_user shows an
        // input box instead of answering with its default.
        SCOPED_TRACE(signal);
        const QString file = program("ask.bas", "Dim answer\n"
                                                "memo_add_line(\"asking\")\n"
                                                "answer = prompt_user(\"Sample\", \"Board serial number\", \"A001\")\n"
                                                "memo_add_line(\"after \" & answer)\n");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", dir.path());
        env.insert("XDG_STATE_HOME", dir.path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(METERBENCH_PATH, {"--simulate", "1", "--sim-latency", "0", "--run-script", file});
        ASSERT_TRUE(p.waitForStarted(10000));
        out.clear();
        QElapsedTimer timer;
        timer.start();
        while (!out.contains("asking\n") && timer.elapsed() < 30000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(50);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        ASSERT_TRUE(out.contains("asking\n")) << out.toStdString();
        // Used as a pause of up to 300 ms while the input box opens; it returns sooner if more
        // output arrives.
        p.waitForReadyRead(300); // the input box opens
        ::kill(static_cast<pid_t>(p.processId()), signal);
        timer.restart();
        while (!out.contains("status: Program Halted") && timer.elapsed() < 20000 && p.state() == QProcess::Running) {
            p.waitForReadyRead(20);
            out += QString::fromUtf8(p.readAllStandardOutput());
        }
        const qint64 stop_ms = timer.elapsed();
        // The process only ends once the window has closed.
        ASSERT_TRUE(p.waitForFinished(30000)) << "the window did not close";
        out += QString::fromUtf8(p.readAllStandardOutput());
        EXPECT_LT(stop_ms, 5000) << "the question was not closed";
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        // With the window open, a halted program exits with 0, unlike the headless runs above that
        // exit with 1.
        EXPECT_EQ(p.exitCode(), 0);
        EXPECT_FALSE(out.contains("after")) << out.toStdString();
        EXPECT_TRUE(out.contains("status: Program Halted")) << out.toStdString();
    }
}

TEST_F(ScriptRun, FunctionErrorEndsTheRunWithExitThreeAndQuestionsGetTheirDefault)
{
    // Headless, prompt_user answers with its default text and the message box of a file that
    // cannot be written goes to stderr (the run goes on); the failing measure ends the run
    // before the next line, so "after" is never written.
    const QString file = program("meter3.bas", "Dim a, b, c, d\n"
                                               "memo_add_line(prompt_user(\"Sample\", \"Board serial number\", \"A001\"))\n"
                                               "save_data_to_file(\"" + path("no/such/folder/data.csv") + "\") : measure(3, a, b, c, d)\n"
                                               "memo_add_line(\"after\")\n");
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script", file}), 3) << err.toStdString();
    // The only program line is the prompt's default answer.
    EXPECT_EQ(memo_lines(), QStringList{"A001"}) << out.toStdString();
    // The error status comes directly before "Program Halted".
    EXPECT_TRUE(out.contains("status: Meter #3 not connected. Setting values to 0\nstatus: Program Halted\n"))
        << out.toStdString();
    // A function error gives file:line with no column, unlike the compile and run-time errors
    // above.
    EXPECT_TRUE(err.contains(file + ":3: Meter #3 not connected. Setting values to 0")) << err.toStdString();
    EXPECT_TRUE(err.contains("meterbench: Error: Invalid File Name")) << err.toStdString();
    expect_meters_safe(2);
}

// ---- The examples ----

namespace {

// PX_EXAMPLES_DIR is joined with "/" as a string literal at compile time.
QString example(const char *name) { return QStringLiteral(PX_EXAMPLES_DIR "/") + QString::fromLatin1(name); }

// The number in a memo line after a label, e.g. number_after("supply 8.000 V", "supply ") = 8.
double number_after(const QString &line, const QString &label)
{
    // The label is escaped so its characters match as written; an optional minus and a run of
    // digits and dots is captured. When there is no match the result is NaN, which fails any
    // comparison it is used in.
    const QRegularExpression re(QRegularExpression::escape(label) + R"(\s*(-?[\d.]+))");
    const QRegularExpressionMatch m = re.match(line);
    return m.hasMatch() ? m.captured(1).toDouble() : std::nan("");
}

} // namespace

TEST_F(ScriptRun, EfficiencySweepExampleRecordsNineteenPointsAndSavesThem)
{
    // The example writes efficiency_sweep.csv into its current folder, so the run starts in the
    // temporary folder.
    working_directory = dir.path(); // the program saves efficiency_sweep.csv into its folder
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script", example("efficiency_sweep.bas")}),
              0)
        << out.toStdString() << err.toStdString();
    // 10 mA to 1 A, ten steps per decade: 0.01 .. 0.09, 0.1 .. 0.9, 1.
    std::vector<double> currents;
    // k = 1..9 gives 0.01 to 0.09 A and k = 1..10 gives 0.1 to 1.0 A: 19 points in all.
    for (int k = 1; k <= 9; ++k)
        currents.push_back(0.01 * k);
    for (int k = 1; k <= 10; ++k)
        currents.push_back(0.1 * k);
    const QStringList lines = memo_lines();
    // One memo line per sweep point.
    ASSERT_EQ(lines.size(), int(currents.size())) << out.toStdString();

    QFile csv(path("efficiency_sweep.csv"));
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << "the program's data file";
    // Rows are split on CRLF; a header plus 19 data rows are expected.
    const QStringList rows = QString::fromUtf8(csv.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(rows.size(), int(currents.size()) + 1) << rows.join('\n').toStdString();
    EXPECT_EQ(rows[0], "Sweep,Output Current,Efficiency,Output Voltage,"); // the program's columns only
    double efficiency_at_10mA = 0;
    for (std::size_t i = 0; i < currents.size(); ++i) {
        SCOPED_TRACE(lines[int(i)].toStdString());
        const QStringList cells = rows[int(i) + 1].split(',');
        ASSERT_GE(cells.size(), 4);
        EXPECT_EQ(cells[0], "1"); // one curve
        // A 2% relative tolerance, for example ±0.2 mA at 10 mA and ±20 mA at 1 A.
        EXPECT_NEAR(cells[1].toDouble(), currents[i], currents[i] * 0.02);           // the load follows the program
        EXPECT_NEAR(cells[3].toDouble(), 5.0, 0.1);                                 // the converter's 5 V output
        // The first space-separated field of the memo line is the current, and it must equal the
        // grid's value to within 1e-4.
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
    expect_meters_safe(2);
}

TEST_F(ScriptRun, GpibSupplySweepExampleDrivesTheSimulatedSupply)
{
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script", example("gpib_supply_sweep.bas")}),
              0)
        << out.toStdString() << err.toStdString();
    const QStringList lines = memo_lines();
    // One identity line and one line for each of 8 to 14 V.
    ASSERT_EQ(lines.size(), 8) << out.toStdString();
    EXPECT_TRUE(lines[0].startsWith("Supply: PX2400 BENCH,SIMULATED SUPPLY,5")) << lines[0].toStdString();
    for (int volts = 8; volts <= 14; ++volts) {
        const QString &line = lines[volts - 7];
        SCOPED_TRACE(line.toStdString());
        EXPECT_DOUBLE_EQ(number_after(line, "set"), volts);
        EXPECT_NEAR(number_after(line, "supply"), volts, 1e-3);   // read back from the supply
        // 2% of the set voltage, for example ±0.28 V at 14 V.
        EXPECT_NEAR(number_after(line, "in"), volts, volts * 0.02); // the converter's input follows it
        EXPECT_NEAR(number_after(line, "out"), 5.0, 0.1);
    }
    expect_meters_safe(2);
}

TEST_F(ScriptRun, ModbusTemperatureLogExampleReadsTheSimulatedController)
{
    // No settings: serial port 1 is the simulated bench's own temperature controller, which
    // holds 25.0 C at a 25.0 C set point.
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script",
                   example("modbus_temperature_log.bas")}),
              0)
        << out.toStdString() << err.toStdString();
    const QStringList lines = memo_lines();
    ASSERT_EQ(lines.size(), 11) << out.toStdString();
    // Time as hh:mm:ss, two spaces, then the controller's 25.0 C; ten readings are followed by the
    // set point line.
    const QRegularExpression reading(R"(^\d\d:\d\d:\d\d  25\.0 C$)");
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(reading.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(lines[10], "set point 25.0 C");
    expect_meters_safe(2);
}

TEST_F(ScriptRun, SimulatedControllerFollowsANewSetPointAndRefusesOtherWrites)
{
    // The set point travels as a signed word (-5.5 C); the temperature moves toward it; a write
    // to the temperature register is refused with the illegal-address exception.
    const QString file = program("set_point.bas", "Dim first, later\n"
                                                  "setup_rs232(1, 9600, 8, 1, 0, 0, 2000, False)\n"
                                                  "first = get_modbus_temperature\n"
                                                  "set_modbus_temperature(-5.5)\n"
                                                  "memo_add_line(Format(\"%.1f\", [get_modbus_setpoint]))\n"
                                                  "later = get_modbus_temperature\n"
                                                  "memo_add_line(IntToStr(send_modbus_command(1, 3, 300, 1)))\n"
                                                  "If later < first Then\n"
                                                  "  memo_add_line(\"cooling\")\n"
                                                  "End If\n"
                                                  "send_modbus_command(1, 6, 100, 10)\n");
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script", file}), 3)
        << out.toStdString() << err.toStdString();
    // 65481 is 65536 − 55: register 300, read back as an unsigned word, holds −55 in two's
    // complement, which matches −5.5 in tenths of a degree. Only the first three program lines are
    // checked.
    EXPECT_EQ(memo_lines().mid(0, 3), (QStringList{"-5.5", "65481", "cooling"})) << out.toStdString();
    EXPECT_TRUE(err.contains(file + ":11: ")) << err.toStdString();
    expect_meters_safe(2);
}

TEST_F(ScriptRun, Rs232ReferenceCheckExampleTalksToTheSimulatedInstrument)
{
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script",
                   example("rs232_reference_check.bas")}),
              0)
        << out.toStdString() << err.toStdString();
    QStringList expected{"Reference: PX2400 BENCH,SIMULATED RS232 REFERENCE,0,1.0"};
    for (int volts = 1; volts <= 5; ++volts)
        expected << QStringLiteral("set %1.000 V  measured %1.0000 V").arg(volts);
    expected << "Errors: 0,No error";
    EXPECT_EQ(memo_lines(), expected) << out.toStdString();
    expect_meters_safe(2);
}

TEST_F(ScriptRun, EveryExampleHasItsRunHere)
{
    // Each program in examples/ is run by a test of this file under the simulated bench; a new
    // example needs its own run with its expected output.
    const QStringList known{"efficiency_sweep.bas", "gpib_supply_sweep.bas", "i2c_eeprom_dump.bas",
                            "modbus_temperature_log.bas", "rs232_reference_check.bas"};
    // Sorted by name, so the result lines up with the alphabetical known list; adding or removing
    // any .bas file in examples/ fails this test.
    QStringList found = QDir(QStringLiteral(PX_EXAMPLES_DIR)).entryList({"*.bas"}, QDir::Files, QDir::Name);
    EXPECT_EQ(found, known);
}

TEST_F(ScriptRun, ModbusTemperatureLogExampleReadsPymodbusOnAPseudoTerminal)
{
    // socat joins two pseudo-terminals: serial port 1 of the program (tty0 through the
    // "serial device pattern") and pymodbus as the temperature controller.
    QProcess socat;
    // socat creates the two links to the pseudo-terminals a moment after it starts.
    socat.start("socat", {"pty,raw,echo=0,link=" + path("tty0"), "pty,raw,echo=0,link=" + path("controller")});
    ASSERT_TRUE(socat.waitForStarted(10000));
    QElapsedTimer timer;
    timer.start();
    while (!(QFile::exists(path("tty0")) && QFile::exists(path("controller"))) && timer.elapsed() < 10000)
        socat.waitForFinished(20);
    ASSERT_TRUE(QFile::exists(path("tty0")) && QFile::exists(path("controller")));
    QProcess controller;
    // The Python peer serves on the controller side with 23.4 and 25 as its arguments, which the
    // expected 23.4 C readings and 25.0 C set point below follow.
    controller.start(PX_PEER_PYTHON, {PX_PEER_DIR "/modbus_rtu_server.py", path("controller"), "23.4", "25"});
    ASSERT_TRUE(controller.waitForStarted(10000));
    timer.restart();
    // Waits up to 15 s for the server to print "ready" before the program opens the port.
    while (!controller.readAllStandardOutput().contains("ready") && timer.elapsed() < 15000)
        controller.waitForReadyRead(100);

    ASSERT_TRUE(QDir().mkpath(path("meterbench")));
    QFile ini(path("meterbench/PX2400.ini"));
    ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
    // The tty%1 pattern, with port 1 resolving to tty0 as described above, sends the program's
    // serial port 1 to the socat link instead of the simulated controller.
    ini.write(("[Main]\nserial device pattern=" + path("tty%1") + "\n").toUtf8());
    ini.close();

    const int rc = run({"--simulate", "1", "--headless", "--sim-latency", "0", "--run-script",
                        example("modbus_temperature_log.bas")});
    // Both peers are stopped once the run is over, before its result is checked.
    controller.kill();
    socat.kill();
    controller.waitForFinished(5000);
    socat.waitForFinished(5000);
    ASSERT_EQ(rc, 0) << out.toStdString() << err.toStdString();
    const QStringList lines = memo_lines();
    ASSERT_EQ(lines.size(), 11) << out.toStdString();
    const QRegularExpression reading(R"(^\d\d:\d\d:\d\d  23\.4 C$)");
    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE(reading.match(lines[i]).hasMatch()) << lines[i].toStdString();
    EXPECT_EQ(lines[10], "set point 25.0 C");
    expect_meters_safe(1);
}

TEST_F(ScriptRun, I2cEepromDumpExampleShowsWhatWasWrittenAtItsAddress)
{
    // The simulated EEPROM starts erased (FF). A prelude writes 00..0F at 0x30 in two 8-byte
    // pages; the example, run after it in the same program, must show them there and FF
    // everywhere else.
    QFile dump(example("i2c_eeprom_dump.bas"));
    ASSERT_TRUE(dump.open(QIODevice::ReadOnly));
    // The prelude sends two 8-byte page writes to device 0xA0: page 0 at 0x30 with bytes 0..7 and
    // page 1 at 0x38 with bytes 8..15, then serial_write_buffer(1) sends them; the example's own
    // text follows in the same program.
    const QString file = program("write_then_dump.bas", "Dim w_page, w_k\n"
                                                        "enable_quickeval\n"
                                                        "serial_clear_buffer\n"
                                                        "serial_i2c_mode\n"
                                                        "For w_page = 0 To 1\n"
                                                        "  serial_i2c_start\n"
                                                        "  serial_send_byte(0xA0)\n"
                                                        "  serial_send_byte(0x30 + 8 * w_page)\n"
                                                        "  For w_k = 0 To 7\n"
                                                        "    serial_send_byte(8 * w_page + w_k)\n"
                                                        "  Next\n"
                                                        "  serial_i2c_stop\n"
                                                        "Next\n"
                                                        "serial_write_buffer(1)\n" +
                                                            QString::fromUtf8(dump.readAll()));
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--run-script", file}), 0)
        << out.toStdString() << err.toStdString();
    const QStringList lines = memo_lines();
    // 16 rows of 16 bytes each.
    ASSERT_EQ(lines.size(), 16) << out.toStdString();
    const QString erased = QStringLiteral(" FF").repeated(16);
    for (int row = 0; row < 16; ++row) {
        // The row address in two upper-case hex digits, padded with zeros: row 3 gives "30:" and
        // row 10 gives "A0:".
        const QString address = QStringLiteral("%1:").arg(row * 16, 2, 16, QLatin1Char('0')).toUpper();
        // Row 3 covers 0x30 to 0x3F, exactly the 16 bytes the prelude wrote; every other row stays
        // erased.
        const QString bytes = row == 3 ? QStringLiteral(" 00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F") : erased;
        EXPECT_EQ(lines[row], address + bytes);
    }
    expect_meters_safe(2);
}
