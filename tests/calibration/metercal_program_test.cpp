// metercal as a user or a script runs it: headless against simulated meters, with a picture
// of the window at the end; ended by a signal; its self-test; a wrong command line is refused.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Holds the outcome of one program run. exit_code stays -1 when the program failed to start, timed
// out or did not exit normally; out and err stay empty in the first two cases.
struct ProgramRun {
    int exit_code = -1;
    QString out, err;
};

ProgramRun run_metercal(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window be created and drawn without a display attached.
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(METERCAL_PATH, arguments);
    ProgramRun r;
    // The program gets ten seconds to start and sixty to finish; if either wait fails, the default
    // run is returned.
    if (!process.waitForStarted(10000) || !process.waitForFinished(60000))
        return r;
    r.exit_code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    r.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    r.err = QString::fromLocal8Bit(process.readAllStandardError());
    return r;
}

} // namespace

TEST(Metercal, SimulatedHeadlessRunFindsTheMeterAndTakesAScreenshot)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath("cal.png");
    const ProgramRun r = run_metercal({"--simulate", "--headless", "--quit-after", "1.5", "--page", "Low I",
                                "--screenshot", picture});
    ASSERT_EQ(r.exit_code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String(" PX2400:"))) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(QLatin1String(" Firmware Version 2.4.1"))) << r.out.toStdString();
    const QImage image(picture);
    ASSERT_FALSE(image.isNull());
    // A size above 400 x 200 checks that a window-sized picture was written, not an empty or tiny
    // image.
    EXPECT_GT(image.width(), 400);
    EXPECT_GT(image.height(), 200);
}

TEST(Metercal, WrongCommandLineIsRefused)
{
    // A non-numeric or too large meter count, a negative quit delay and an unknown page name must
    // each end with exit code 2 and an error message prefixed with the program name.
    for (const QStringList &arguments : {QStringList{"--simulate", "x"}, QStringList{"--simulate", "12"},
                                         QStringList{"--quit-after", "-1"},
                                         QStringList{"--simulate", "--page", "Nope", "--quit-after", "0"}}) {
        const ProgramRun r = run_metercal(arguments);
        EXPECT_EQ(r.exit_code, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("metercal: "))) << r.err.toStdString();
    }
}

TEST(Metercal, TakesMeterbenchsFormsAndAnswersHelpAndVersion)
{
    // With two simulated meters, the program still connects and prints the meter line.
    const ProgramRun two = run_metercal({"--simulate", "2", "--headless", "--quit-after", "1"});
    EXPECT_EQ(two.exit_code, 0) << two.err.toStdString();
    EXPECT_TRUE(two.out.contains(QLatin1String(" PX2400:"))) << two.out.toStdString();

    const ProgramRun help = run_metercal({"--help"});
    EXPECT_EQ(help.exit_code, 0);
    for (const char *option : {"--simulate [N]", "--headless", "--quit-after", "--screenshot", "--self-test"})
        EXPECT_TRUE(help.out.contains(QLatin1String(option))) << option;
    const ProgramRun version = run_metercal({"--version"});
    EXPECT_EQ(version.exit_code, 0);
    EXPECT_TRUE(version.out.startsWith(QLatin1String("metercal "))) << version.out.toStdString();
}

TEST(Metercal, SigtermAndSigintLeaveTheMeterSafeThenExit0)
{
    for (int signal_number : {SIGTERM, SIGINT}) {
        SCOPED_TRACE(signal_number);
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        process.start(METERCAL_PATH, {"--simulate", "1", "--headless"});
        ASSERT_TRUE(process.waitForStarted(10000));
        QString out;
        // This polls up to 100 times at 200 ms each, about 20 seconds, until the firmware line
        // shows the meter is connected, so the signal arrives during a live session.
        for (int k = 0; k < 100 && !out.contains(QLatin1String("Firmware Version")); ++k) {
            process.waitForReadyRead(200);
            out += QString::fromLocal8Bit(process.readAllStandardOutput());
        }
        ASSERT_TRUE(out.contains(QLatin1String("Firmware Version"))) << out.toStdString();
        ::kill(pid_t(process.processId()), signal_number);
        ASSERT_TRUE(process.waitForFinished(30000));
        out += QString::fromLocal8Bit(process.readAllStandardOutput());
        EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(process.exitCode(), 0);
        // Either signal must end the program normally with code 0, after it prints that the meter
        // was left in its safe state.
        EXPECT_TRUE(out.contains(QLatin1String("left in its safe state"))) << out.toStdString();
    }
}

// The wizard's end-to-end run as the program ships it: every page against a virtual meter with
// seeded analog errors, then the table of checks against the meter's accuracy.
TEST(Metercal, SelfTestCalibratesEveryPageAndPrintsItsTable)
{
    const ProgramRun r = run_metercal({"--simulate", "1", "--self-test", "--headless"});
    EXPECT_EQ(r.exit_code, 0) << r.out.toStdString() << r.err.toStdString();
    // Each page name must begin a line of the self-test table, which is why a newline is
    // prepended.
    for (const char *page : {"VM Zero", "VM FS", "Regulator", "PWM", "V1", "V2", "Low I", "High I", "HS1", "HS2"})
        EXPECT_TRUE(r.out.contains(QLatin1String("\n") + QLatin1String(page))) << page;
    EXPECT_TRUE(r.out.contains(QLatin1String("PASSED"))) << r.out.toStdString();
    // A passing run needs the summary word PASSED and no line that ends in FAIL.
    EXPECT_FALSE(r.out.contains(QLatin1String(" FAIL\n"))) << r.out.toStdString();
}
