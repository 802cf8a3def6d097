// Headless sweeps of the real meterbench program on the simulated bench: the rows it prints,
// the file it exports (read back by Python's csv module, which nobody here wrote), the journal
// commands, and the exit code of a bad option.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "meterbench_run.h"

#include <gtest/gtest.h>

namespace
{

class HeadlessSweep : public MeterbenchRun {
protected:
    QStringList out_lines() const { return out.split('\n', Qt::SkipEmptyParts); }
};

} // namespace

TEST_F(HeadlessSweep, PrintsEveryRowExportsTheFileAndLeavesTheMetersSafe)
{
    const QString csv = path("run.csv");
    const QString journal = path("journal.sqlite");
    ASSERT_EQ(
        run({"--simulate", "2", "--headless", "--sweep", "--sweep-source", "v1+", "--start", "0", "--end",
             "2", "--steps", "2", "--linear", "--meter", "2", "--export", csv, "--journal", journal}),
        0)
        << err.toStdString();
    // stdout holds the rows only: curve, x, efficiency, loss, four cells per meter.
    const QStringList rows = out_lines();
    ASSERT_EQ(rows.size(), 3) << out.toStdString();
    for (int i = 0; i < 3; ++i) {
        const QStringList cells = rows[i].split(',');
        ASSERT_EQ(cells.size(), 13) << rows[i].toStdString(); // 12 cells and the trailing comma
        EXPECT_EQ(cells[0], "1");
        EXPECT_NEAR(cells[1].toDouble(), double(i), 1e-9);
        EXPECT_NEAR(cells[10].toDouble(), 5 + 0.5 * i, 2e-2); // meter 2's V2 follows its control voltage
    }
    EXPECT_TRUE(err.contains("shutdown complete: 2 meter(s) safe")) << err.toStdString();
    EXPECT_TRUE(err.contains("vout1=0 vout2=0 regulator=0 pwm=0 suspended=1")) << err.toStdString();

    // The export holds the header and the same rows; Python's csv module reads the same cells.
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.startsWith("Sweep,V1+ (V),Efficiency (%),Power Loss (W),V1,I1,V2,I2,V3,I3,V4,I4,\r\n"));
    QProcess python;
    python.start("python3", {"-c",
                             "import csv, json, sys\n"
                             "print(json.dumps(list(csv.reader(open(sys.argv[1], newline='')))))",
                             csv});
    ASSERT_TRUE(python.waitForFinished(30000));
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QJsonArray lines = QJsonDocument::fromJson(python.readAllStandardOutput()).array();
    ASSERT_EQ(lines.size(), 4);
    for (int i = 0; i < 3; ++i) {
        QStringList cells;
        for (const QJsonValue &v : lines[i + 1].toArray())
            cells << v.toString();
        EXPECT_EQ(cells, rows[i].split(',')); // the trailing comma reads as one empty last field in both
    }

    // The journal kept the run, finished, with its rows.
    ASSERT_EQ(run({"--journal", journal, "--list-runs"}), 0) << err.toStdString();
    ASSERT_EQ(out_lines().size(), 1);
    const QStringList fields = out_lines().front().split('\t');
    ASSERT_EQ(fields.size(), 5);
    EXPECT_EQ(fields[2], "3");
    EXPECT_EQ(fields[3], "finished");
    const QString again = path("again.csv");
    ASSERT_EQ(run({"--journal", journal, "--export-run", fields[0], again}), 0) << err.toStdString();
    QFile copy(again);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(copy.readAll(), bytes);
}

TEST_F(HeadlessSweep, BadOptionsExitWithTwo)
{
    struct Case {
        QStringList arguments;
        const char *named; // the option the message names
    };
    const Case cases[] = {
        {{"--steps", "7"}, "--steps"},
        {{"--sweep-source", "Voltage"}, "--sweep-source"},
        {{"--meter", "3"}, "--meter"},
        {{"--log", "--start", "0"}, "Start Value"},
    };
    for (const Case &c : cases) {
        const int code =
            run(QStringList{"--simulate", "1", "--headless", "--sweep", "--journal", path("j.sqlite")} +
                c.arguments);
        EXPECT_EQ(code, 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(err.contains(c.named)) << err.toStdString();
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
}

// Plain decimals are taken as typed from the command line, where the field holds them as a
// prefix times a mantissa (0.7 V as 700 mV, 0.0001 A as 100 uA); a value above the field's
// limit is still refused.
TEST_F(HeadlessSweep, PlainDecimalsAreTakenAsTyped)
{
    struct Case {
        const char *source, *start, *end;
        int exit_code;
    };
    const Case cases[] = {
        {"v1+", "0.7", "0.7", 0},          {"v1+", "0.35", "0.7", 0},
        {"internal load", "0.0001", "0.0002", 0}, {"internal load", "1e-5", "1e-4", 0},
        {"internal load", "0.0008", "0.9m", 0},   {"internal load", "700m", "0.7", 0},
        {"v1+", "0.7", "35", 2},
    };
    for (const Case &c : cases) {
        const QStringList arguments{"--simulate", "1", "--headless", "--sim-latency", "0", "--sweep",
                                    "--sweep-source", c.source, "--start", c.start, "--end", c.end,
                                    "--steps", "1", "--linear", "--journal", path("j.sqlite")};
        EXPECT_EQ(run(arguments), c.exit_code) << arguments.join(' ').toStdString() << "\n" << err.toStdString();
        if (c.exit_code == 0)
            EXPECT_FALSE(err.contains("outside")) << err.toStdString();
        else
            EXPECT_TRUE(err.contains("--end: 35 is outside the End Value's range")) << err.toStdString();
    }
}

// The rest of the Sweep page from the command line: Maximum dX, Bidirectional, the step variable
// and its values and the meters' settling time give the curves the window gives; what the page
// would refuse is refused with exit code 2, naming the option or the field.
TEST_F(HeadlessSweep, EverySweepPageSettingHasItsOption)
{
    const QStringList common{"--simulate", "1", "--headless", "--sim-latency", "0", "--sweep", "--journal",
                             path("j.sqlite")};
    ASSERT_EQ(run(common + QStringList{"--sweep-source", "V1+", "--start", "0", "--end", "2", "--linear", "--steps",
                                       "1", "--max-dx", "500m", "--bidirectional", "--step-source", "internal load",
                                       "--step-values", "10m,20m", "--settling", "20m"}),
              0)
        << err.toStdString();
    const QStringList rows = out_lines();
    ASSERT_EQ(rows.size(), 20) << out.toStdString();
    const double up[] = {0, 0.5, 1, 1.5, 2};
    for (int i = 0; i < 20; ++i) {
        const QStringList cells = rows[i].split(',');
        const int curve = i / 5 + 1;
        EXPECT_EQ(cells[0].toInt(), curve) << rows[i].toStdString();
        EXPECT_NEAR(cells[1].toDouble(), curve % 2 ? up[i % 5] : up[4 - i % 5], 1e-9) << rows[i].toStdString();
        EXPECT_NEAR(cells[7].toDouble(), curve <= 2 ? 0.01 : 0.02, 1e-4) << "I2 follows the step value";
    }

    struct Case {
        QStringList arguments;
        const char *named;
    };
    const Case refused[] = {
        {{"--sweep-source", "V1+", "--max-dx", "0"}, "Max dX/Step must be above 0"},
        {{"--sweep-source", "V1+", "--max-dx", "6"}, "--max-dx: 6 V is outside the Max dX/Step's range"},
        {{"--sweep-source", "Time", "--start", "1", "--end", "1", "--bidirectional"}, "--bidirectional"},
        {{"--sweep-source", "V1+", "--step-source", "V2+", "--step-values", "1,35"}, "Step Values line 2: 35"},
        {{"--sweep-source", "V1+", "--step-values", "1,x"}, "--step-values"},
        {{"--sweep-source", "V1+", "--step-source", "Time"}, "--step-source"},
        {{"--sweep-source", "V1+", "--settling", "5"}, "--settling"},
        {{"--sweep-source", "V1+", "--settling", "0.125"}, "--settling"},
    };
    for (const Case &c : refused) {
        EXPECT_EQ(run(common + c.arguments), 2) << c.arguments.join(' ').toStdString();
        EXPECT_TRUE(err.contains(c.named)) << err.toStdString();
        EXPECT_TRUE(out.isEmpty()) << out.toStdString();
    }
}

// Two meters set to sum in a setup file: the headless sweep's target is the master current, so
// both meters carry half of every value, not meter 1 alone.
TEST_F(HeadlessSweep, MasterCurrentFromASetupFileIsSharedBySummingMeters)
{
    const QString setup = path("group.ems");
    {
        QFile f(setup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Main]\r\nsweep source=0\r\nsweep start value=0.002\r\nsweep end value=0.04\r\n"
                "sweep steps=10\r\nsweep log=1\r\n"
                "[PX241001]\r\ncurrent summing=1\r\n[PX241002]\r\ncurrent summing=1\r\n");
    }
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sim-latency", "0", "--setup", setup, "--sweep", "--journal",
                   path("j.sqlite")}),
              0)
        << err.toStdString();
    const QStringList rows = out_lines();
    ASSERT_EQ(rows.size(), 12) << out.toStdString(); // 2 .. 10 mA, 20, 30, 40 mA
    for (const QString &row : rows) {
        const QStringList cells = row.split(',');
        const double total = cells[1].toDouble(), meter1 = cells[7].toDouble(), meter2 = cells[11].toDouble();
        EXPECT_NEAR(meter1, total / 2, 1e-4) << row.toStdString();
        EXPECT_NEAR(meter2, total / 2, 1e-4) << row.toStdString();
    }
}
