// meterbench --setup: the sweep a setup file describes, run headless, gives the rows of the
// same sweep run from the window with that file loaded; a missing or unreadable file exits 2.
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include "meterbench_run.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace {

class SetupRun : public MeterbenchRun {
protected:
    int run(const QStringList &arguments, int timeout_ms = 90000) { return MeterbenchRun::run(arguments, timeout_ms); }

    std::vector<QStringList> csv_rows(const QString &file)
    {
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << file.toStdString();
        std::vector<QStringList> rows;
        for (const QByteArray &line : f.readAll().split('\n'))
            if (!line.trimmed().isEmpty())
                rows.push_back(QString::fromUtf8(line.trimmed()).split(','));
        return rows;
    }
};

// The text of a formula cell for a value, by printf.
QString exponent_text(double v)
{
    char b[32];
    std::snprintf(b, sizeof b, "%.3E", v);
    QString t = QString::fromLatin1(b);
    const qsizetype e = t.indexOf('E');
    QString exponent = t.mid(e + 2);
    while (exponent.size() > 1 && exponent.startsWith('0'))
        exponent.remove(0, 1);
    return t.left(e) + "E" + t[e + 1] + exponent;
}

} // namespace

TEST_F(SetupRun, HeadlessSweepFromASetupFileGivesTheRowsOfTheWindow)
{
    // V1+ of meter 2 from 0 to 2 V, linear, 2 steps: three points; one formula over meter 2's V2.
    const QString setup = path("bench.ems");
    {
        QFile f(setup);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("[Main]\nsweep start value=0\nsweep end value=2\nsweep steps=2\nsweep source=7\n"
                "sweep meter index=1\nsweep log=0\nformula 1=V4*2\nformula title 1=Double\n"
                "formula enabled 1=1\nformula 2=\nformula enabled 2=0\n");
    }
    const QString headless_csv = path("headless.csv"), window_csv = path("window.csv");
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--setup", setup, "--sweep", "--export", headless_csv, "--journal",
                   path("j1.sqlite")}),
              0)
        << err.toStdString();
    // The same sweep started from the window (on screen, offscreen here) with the file loaded.
    ASSERT_EQ(run({"--simulate", "2", "--setup", setup, "--sweep", "--export", window_csv, "--journal",
                   path("j2.sqlite"), "--quit-after", "20"}),
              0)
        << err.toStdString();

    const auto a = csv_rows(headless_csv), b = csv_rows(window_csv);
    ASSERT_EQ(a.size(), 4u); // header and three rows
    ASSERT_EQ(b.size(), a.size());
    EXPECT_EQ(a[0], QString("Sweep,V1+ (V),Efficiency (%),Power Loss (W),V1,I1,V2,I2,V3,I3,V4,I4,Double,").split(','));
    EXPECT_EQ(b[0], a[0]);
    for (std::size_t r = 1; r < a.size(); ++r) {
        ASSERT_EQ(a[r].size(), a[0].size());
        ASSERT_EQ(b[r].size(), a[0].size());
        EXPECT_EQ(a[r][0], b[r][0]);            // curve
        EXPECT_EQ(a[r][1], b[r][1]);            // the set sweep value
        EXPECT_NEAR(a[r][1].toDouble(), double(r - 1), 1e-9);
        for (int c = 4; c < 12; ++c)             // readings: the same within the simulated noise
            EXPECT_NEAR(a[r][c].toDouble(), b[r][c].toDouble(), 2e-2 + 0.02 * std::abs(a[r][c].toDouble())) << r << "," << c;
        // The formula column: two times meter 2's V2 (its column V4) of the row.
        EXPECT_EQ(a[r][12], exponent_text(2 * a[r][10].toDouble())) << r;
        EXPECT_EQ(b[r][12], exponent_text(2 * b[r][10].toDouble())) << r;
    }
}

TEST_F(SetupRun, MissingOrUnreadableSetupFileExitsTwo)
{
    for (const QString &file : {path("nothere.ems"), dir.path()}) {
        EXPECT_EQ(run({"--simulate", "1", "--headless", "--setup", file, "--sweep", "--journal", path("j.sqlite")}), 2)
            << file.toStdString();
        EXPECT_TRUE(err.contains("setup file")) << err.toStdString();
        EXPECT_TRUE(out.isEmpty());
    }
}

// A value the Sweep page refuses is refused from a file: a Maximum dX of 0 would otherwise run
// the sweep at the default 0.1 A steps. The file and the key are named and nothing runs.
TEST_F(SetupRun, ASetupFileHoldingAValueThePageRefusesIsRefused)
{
    const QString file = path("zero-dx.ems");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[Main]\nsweep source=0\nsweep start value=0.1\nsweep end value=2\nsweep log=0\n"
            "sweep dx control=1\nsweep max increment=0\n");
    f.close();
    EXPECT_EQ(run({"--simulate", "1", "--headless", "--sim-latency", "0", "--setup", file, "--sweep", "--journal",
                   path("j.sqlite")}),
              2);
    EXPECT_TRUE(err.contains("zero-dx.ems")) << err.toStdString();
    EXPECT_TRUE(err.contains("\"sweep max increment\" = 0")) << err.toStdString();
    EXPECT_TRUE(out.isEmpty()) << out.toStdString();
}
