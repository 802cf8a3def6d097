// meterctl as a user runs it: the built program on a simulated bench.
#ifdef METERCTL_PATH

#include <QProcess>
#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>

namespace {

struct ProgramRun {
    int exit_code;
    QString out, err;
};

ProgramRun meterctl(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral(METERCTL_PATH), args);
    if (!p.waitForFinished(30000)) {
        p.kill();
        p.waitForFinished();
        return {-1, {}, QStringLiteral("timed out")};
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

} // namespace

TEST(Meterctl, BadInputExitsWithTwoAndSaysWhy)
{
    const QStringList cases[] = {
        {},                                                        // no command
        {"frobnicate"},                                            // unknown command
        {"--simulate", "2", "measure", "--meter", "0"},            // meters count from 1
        {"--simulate", "2", "measure", "--meter", "3"},            // beyond the meters found
        {"--simulate", "2", "measure", "--count", "-1"},           // negative count
        {"--simulate", "2", "measure", "--count"},                 // missing value
        {"--simulate", "2", "measure", "--interval", "soon"},      // not a number
        {"--simulate", "2", "set-load", "1"},                      // missing current
        {"--simulate", "2", "set-load", "1", "-2"},                // negative current
        {"--simulate", "2", "set-load", "1", "nan"},               // not a number
        {"--simulate", "2", "set-load", "1", "inf"},               // not a current
        {"--simulate", "-1", "list"},                              // negative meter count
        {"--simulate", "2", "list", "extra"},                      // stray argument
    };
    for (const auto &args : cases) {
        const ProgramRun r = meterctl(args);
        EXPECT_EQ(r.exit_code, 2) << args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_FALSE(r.err.isEmpty()) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString();
    }
}

TEST(Meterctl, NoMeterIsAFailureButNotAUsageError)
{
    const ProgramRun r = meterctl({"--simulate", "0", "measure"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.err.contains("no meter")) << r.err.toStdString();
}

TEST(Meterctl, ListMeasureAndSetLoadOnASimulatedBench)
{
    const ProgramRun list = meterctl({"--simulate", "3", "list"});
    ASSERT_EQ(list.exit_code, 0) << list.err.toStdString();
    const QStringList lines = list.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[2].startsWith("meter 3\t"));
    EXPECT_TRUE(lines[2].contains("PX2400 Efficiency Meter"));
    EXPECT_TRUE(lines[2].endsWith("firmware 2.4.1"));

    const ProgramRun measure = meterctl({"--simulate", "2", "measure", "--meter", "2", "--count", "3", "--interval", "1"});
    ASSERT_EQ(measure.exit_code, 0) << measure.err.toStdString();
    const QStringList readings = measure.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(readings.size(), 3);
    // A virtual meter at power-up: V1 = the 12 V input supply minus a regulator at 0 V,
    // V2 = 5 V + 0.5 x a control voltage of 0, no load (I2 = 0); the input current only
    // feeds the converter's quiescent loss, so it is small and positive. Readings carry noise
    // of about 1e-4 of their value, and P = V x I.
    for (const QString &line : readings) {
        SCOPED_TRACE(line.toStdString());
        const QStringList fields = line.split(',');
        ASSERT_EQ(fields.size(), 6);
        double v[6];
        for (int i = 0; i < 6; ++i) {
            bool ok = false;
            v[i] = fields[i].toDouble(&ok); // C-locale parse: '.' decimals
            ASSERT_TRUE(ok) << fields[i].toStdString();
        }
        const double v1 = v[0], i1 = v[1], v2 = v[2], i2 = v[3], p1 = v[4], p2 = v[5];
        EXPECT_NEAR(v1, 12.0, 0.01);
        EXPECT_NEAR(v2, 5.0, 0.01);
        EXPECT_GT(i1, 0);
        EXPECT_LT(i1, 0.01);
        EXPECT_NEAR(i2, 0, 1e-4);
        EXPECT_NEAR(p1, v1 * i1, 1e-6 * std::fabs(v1 * i1) + 1e-12);
        EXPECT_NEAR(p2, v2 * i2, 1e-6 * std::fabs(v2 * i2) + 1e-12);
    }

    // The load current reaches the meter named, and only it.
    const ProgramRun load = meterctl({"--simulate", "2", "set-load", "2", "1.5"});
    EXPECT_EQ(load.exit_code, 0) << load.err.toStdString();
    EXPECT_TRUE(load.out.contains("meter 2: load current 1.5 A\n")) << load.out.toStdString();
    EXPECT_TRUE(load.out.contains("simulated meter 1: load current 0 A, load on\n")) << load.out.toStdString();
    EXPECT_TRUE(load.out.contains("simulated meter 2: load current 1.5 A, load on\n")) << load.out.toStdString();
}

// The internal load's 100 W limit holds on the command line as on the bench: 25 A asked at
// the simulated output of 5 V is cut to 100 W / 5 V = 20 A.
TEST(Meterctl, SetLoadCutsTheCurrentToTheHundredWattLimit)
{
    const ProgramRun load = meterctl({"--simulate", "1", "set-load", "1", "25"});
    ASSERT_EQ(load.exit_code, 0) << load.err.toStdString();
    const QString line = load.out.trimmed();
    ASSERT_TRUE(line.startsWith("meter 1: load current ")) << line.toStdString();
    bool ok = false;
    const double sent = line.section(' ', 4, 4).toDouble(&ok);
    ASSERT_TRUE(ok) << line.toStdString();
    EXPECT_NEAR(sent, 20.0, 0.05) << line.toStdString();
    EXPECT_TRUE(line.contains("100 W")) << line.toStdString();
}

#endif
