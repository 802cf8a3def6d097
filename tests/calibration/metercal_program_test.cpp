// metercal as a user or a script runs it: headless against one simulated meter, with a
// picture of the window at the end; a wrong command line is refused.
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

struct ProgramRun {
    int exit_code = -1;
    QString out, err;
};

ProgramRun run_metercal(const QStringList &arguments)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    process.setProcessEnvironment(env);
    process.start(METERCAL_PATH, arguments);
    ProgramRun r;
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
    EXPECT_GT(image.width(), 400);
    EXPECT_GT(image.height(), 200);
}

TEST(Metercal, WrongCommandLineIsRefused)
{
    for (const QStringList &arguments : {QStringList{"--simulate", "3"}, QStringList{"--quit-after", "-1"},
                                         QStringList{"--simulate", "--page", "Nope", "--quit-after", "0"}}) {
        const ProgramRun r = run_metercal(arguments);
        EXPECT_EQ(r.exit_code, 2) << arguments.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains(QLatin1String("metercal: "))) << r.err.toStdString();
    }
}
