// meterbench as a user or a script runs it: headless with simulated meters. SIGTERM and
// --quit-after must both end through the shutdown sequence, so the meters are left safe and
// "PX2400.ini" holds the safe values.
#include "core/ini_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

namespace {

// Fixture that starts meterbench with its own temporary config folder, keeps every stdout line it
// reads in output, and checks the PX2400.ini left after shutdown.
class Meterbench : public ::testing::Test {
protected:
    void start(const QStringList &arguments)
    {
        // The temporary folder's path goes into the environment below, so it must exist before the
        // process starts.
        ASSERT_TRUE(config.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_CONFIG_HOME", config.path()); // never the user's own settings
        env.insert("XDG_STATE_HOME", config.path());  // nor the user's own run journal
        // The offscreen platform lets Qt start with no display attached.
        env.insert("QT_QPA_PLATFORM", "offscreen");
        process.setProcessEnvironment(env);
        // Separate channels keep stderr out of readLine, so wait_for_line only ever sees stdout
        // lines.
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(METERBENCH_PATH, arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }

    // Reads stdout until a line matches; false when the program ends or the time runs out.
    bool wait_for_line(const QRegularExpression &pattern, int timeout_ms)
    {
        QElapsedTimer timer;
        timer.start();
        // Whole lines are drained first; readLine holds back a partial line until its newline
        // arrives, and every line read is kept in output for failure messages and later scans.
        while (timer.elapsed() < timeout_ms) {
            while (process.canReadLine()) {
                const QString line = QString::fromLocal8Bit(process.readLine()).trimmed();
                output << line;
                if (pattern.match(line).hasMatch())
                    return true;
            }
            // The state is checked only after draining, so lines printed just before the program
            // exits can still match.
            if (process.state() == QProcess::NotRunning)
                return false;
            process.waitForReadyRead(100);
        }
        return false;
    }

    void expect_safe_ini(int meters)
    {
        // With XDG_CONFIG_HOME pointed at the temporary folder in start, the program writes its
        // settings under meterbench/ there.
        const IniFile ini(config.path() + "/meterbench/PX2400.ini");
        const QStringList sections = ini.sections();
        // One section per meter, so the count shows that every simulated meter saved its values.
        ASSERT_EQ(sections.size(), meters) << sections.join(",").toStdString();
        for (const QString &section : sections) {
            // The "?" default makes a missing key fail the check instead of passing as "0".
            EXPECT_EQ(ini.read_string(section, "load current", "?"), "0") << section.toStdString();
            EXPECT_EQ(ini.read_string(section, "servo enabled", "?"), "0");
            EXPECT_EQ(ini.read_string(section, "voltage1", "?"), "0");
            EXPECT_EQ(ini.read_string(section, "voltage2", "?"), "0");
            EXPECT_EQ(ini.read_string(section, "regulator voltage", "?"), "0");
            // The PWM voltage is the one safe value that is not 0.
            EXPECT_EQ(ini.read_string(section, "pwm voltage", "?"), "1.2");
        }
    }

    QTemporaryDir config;
    QProcess process;
    QStringList output;
};

// A reading line from meter 2 with V1 of 11.x or 12.x and V2 of 4.x or 5.x; seeing it shows
// measuring has begun before the signal is sent.
const QRegularExpression live_reading(R"(^meter 2 PX\d+ V1=1[12]\.\d+ I1=\S+ V2=[45]\.\d+ I2=\S+ efficiency=\d+\.\d+$)");

} // namespace

TEST_F(Meterbench, SigtermWhileMeasuringEndsWithEveryMeterSafeAndPrintsStatistics)
{
    start({"--simulate", "2", "--headless", "--stats"});
    // On failure, prints every line read so far.
    ASSERT_TRUE(wait_for_line(live_reading, 30000)) << output.join("\n").toStdString();
    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    // The second wait carries on reading from the line after the reading that matched.
    EXPECT_TRUE(wait_for_line(QRegularExpression("^shutdown complete: 2 meter\\(s\\) safe$"), 30000))
        << output.join("\n").toStdString();
    ASSERT_TRUE(process.waitForFinished(30000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    expect_safe_ini(2);
    // The virtual meters themselves: load and outputs at 0, PWM off, suspended. A wire-float
    // zero (decoded as 2^-127) prints as 0, the way the driver clamps tiny readings.
    output << QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n');
    // The rest of stdout, read after the process ended, is added to output, so the scan below
    // covers every line the run printed.
    const QRegularExpression safe(R"(^sim PX\d+ load=(\S+) vout1=(\S+) vout2=(\S+) regulator=(\S+) pwm=0 suspended=1$)");
    int safe_meters = 0;
    for (const QString &line : output)
        if (const auto m = safe.match(line); m.hasMatch()) {
            for (int i = 1; i <= 4; ++i)
                EXPECT_EQ(m.captured(i), "0") << line.toStdString();
            ++safe_meters;
        }
    // Exactly one safe line per simulated meter.
    EXPECT_EQ(safe_meters, 2) << output.join("\n").toStdString();

    // --stats: the ticks that ran, their rate, and a median no larger than the 99th percentile.
    const QRegularExpression stats(R"(^ticks=(\d+) ticks_per_s=([\d.]+) median_ms=([\d.]+) p99_ms=([\d.]+)$)");
    const QRegularExpression link(R"(^link_mean_ms=([\d.]+) link_rate_per_s=[\d.]+ of_link_rate_percent=[\d.]+$)");
    int stats_lines = 0, link_lines = 0;
    for (const QString &line : output) {
        if (const auto m = stats.match(line); m.hasMatch()) {
            ++stats_lines;
            // More than one tick, a positive rate and a positive median, with the median no larger
            // than p99.
            EXPECT_GT(m.captured(1).toInt(), 1) << line.toStdString();
            EXPECT_GT(m.captured(2).toDouble(), 0) << line.toStdString();
            EXPECT_GT(m.captured(3).toDouble(), 0) << line.toStdString();
            EXPECT_LE(m.captured(3).toDouble(), m.captured(4).toDouble()) << line.toStdString();
        }
        if (const auto m = link.match(line); m.hasMatch()) {
            ++link_lines;
            EXPECT_GT(m.captured(1).toDouble(), 0) << line.toStdString();
        }
    }
    // The --stats report appears exactly once, as one stats line and one link line.
    EXPECT_EQ(stats_lines, 1) << output.join("\n").toStdString();
    EXPECT_EQ(link_lines, 1) << output.join("\n").toStdString();
}

TEST_F(Meterbench, QuitAfterShutsDownTheSameWay)
{
    // No signal here: the run must end by itself through --quit-after, within the 60 s wait below.
    start({"--simulate", "1", "--headless", "--quit-after", "3", "--sim-latency", "0"});
    ASSERT_TRUE(process.waitForFinished(60000));
    output << QString::fromLocal8Bit(process.readAllStandardOutput()).split('\n');
    EXPECT_EQ(process.exitCode(), 0);
    // The split lines must hold the report as a whole line.
    EXPECT_TRUE(output.contains("shutdown complete: 1 meter(s) safe")) << output.join("\n").toStdString();
    expect_safe_ini(1);
}

TEST_F(Meterbench, WrongCommandLineIsRefused)
{
    // A meter count that is not a number: exit code 2 and the usage text on stderr.
    start({"--simulate", "many"});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(process.exitCode(), 2);
    EXPECT_TRUE(QString::fromLocal8Bit(process.readAllStandardError()).contains("usage: meterbench"));
}
