// meterbench on the real USB path under faults: the program runs headless with two meters
// (meter 2 swept, meter 1 live) through the unmodified libftdi1 over our libusb stand-in
// (tests/usb_standin, LD_PRELOAD), whose virtual meters log every command they executed and
// report the state they were left in. For each fault of the table: every meter present at exit
// is in its safe state as the meter itself reports it, no recorded row comes from a corrupt
// reply, no byte sequence reached a meter that was not a whole bench command, the healthy
// meter never went 3 s without a measurement (the stand-in's own timestamps), and the exit
// status and last lines say what went wrong.

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ostream>

namespace {

struct MeterReport {
    bool present_in_report = false;
    bool safe = false;
    int garbage = -1;
    int partial = -1;
    int measures = 0;
    double longest_gap_ms = 0; // between two measurements
    QStringList garbage_lines;
};

// The stand-in's report: "meter SERIAL k=v ..." lines and "log SERIAL t what ..." lines.
QMap<QString, MeterReport> read_report(const QString &file)
{
    QMap<QString, MeterReport> meters;
    QMap<QString, double> last_measure;
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return meters;
    for (const QByteArray &raw : f.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const QStringList w = line.split(' ', Qt::SkipEmptyParts);
        if (w.size() >= 4 && w[0] == "log") {
            MeterReport &m = meters[w[1]];
            const double t = w[2].toDouble();
            if (w[3] == "garbage" || w[3] == "partial")
                m.garbage_lines << line;
            if (w[3] == "cmd" && w.size() >= 5 && (w[4] == "MEASURE" || w[4] == "MEASURE_WITH_LOAD")) {
                if (last_measure.contains(w[1]))
                    m.longest_gap_ms = std::max(m.longest_gap_ms, t - last_measure[w[1]]);
                last_measure[w[1]] = t;
            }
        } else if (w.size() >= 2 && w[0] == "meter") {
            MeterReport &m = meters[w[1]];
            m.present_in_report = true;
            for (const QString &kv : w.mid(2)) {
                const QString key = kv.section('=', 0, 0), value = kv.section('=', 1);
                if (key == "safe")
                    m.safe = value == "1";
                else if (key == "garbage")
                    m.garbage = value.toInt();
                else if (key == "partial")
                    m.partial = value.toInt();
                else if (key == "measures")
                    m.measures = value.toInt();
            }
        }
    }
    return meters;
}

struct FaultCase {
    const char *name;
    QMap<QString, QString> env; // stand-in settings beyond two meters
    int sweep_meter;            // the meter swept; the other one is live
    bool expect_success;        // exit status 0 and every row of the sweep recorded
    QStringList last_lines;     // texts stderr must hold
    QStringList unsafe_allowed; // meters gone at exit, named as not confirmed safe
};

// ctest lists a case by its name.
void PrintTo(const FaultCase &c, std::ostream *os) { *os << c.name; }

class UsbFaults : public ::testing::TestWithParam<FaultCase> {};

TEST_P(UsbFaults, MetersEndSafeRowsStayTrueAndTheUserIsTold)
{
    const FaultCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString report = dir.filePath("standin.txt");
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.path());
    env.insert("XDG_CONFIG_HOME", dir.path());
    env.insert("XDG_STATE_HOME", dir.path());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", USB_STANDIN_PATH);
    env.insert("PXUSB_METERS", "2");
    env.insert("PXUSB_TRANSFER_MS", "1");
    env.insert("PXUSB_REPORT", report);
    for (auto it = c.env.begin(); it != c.env.end(); ++it)
        env.insert(it.key(), it.value());

    QProcess p;
    p.setProcessEnvironment(env);
    const int steps = 50;
    p.start(METERBENCH_PATH, {"--headless", "--sweep", "--sweep-source", "Internal Load", "--start", "0.1", "--end",
                              "0.5", "--steps", QString::number(steps), "--linear", "--meter",
                              QString::number(c.sweep_meter), "--journal", dir.filePath("journal.sqlite")});
    ASSERT_TRUE(p.waitForFinished(90000)) << "meterbench did not end";
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    const QString err = QString::fromUtf8(p.readAllStandardError());
    const int rc = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    SCOPED_TRACE(err.right(1500).toStdString());

    // Exit status and last lines.
    if (c.expect_success)
        EXPECT_EQ(rc, 0);
    else
        EXPECT_NE(rc, 0);
    for (const QString &text : c.last_lines)
        EXPECT_TRUE(err.contains(text)) << "stderr lacks: " << text.toStdString();

    // What the meters report of themselves.
    const QMap<QString, MeterReport> meters = read_report(report);
    ASSERT_FALSE(meters.isEmpty()) << "no stand-in report";
    // The fault did happen, while the program ran.
    if (c.env.contains("PXUSB_FAULTS")) {
        QFile f(report);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        const QString kind = c.env.value("PXUSB_FAULTS").section('@', 0, 0).section('=', 0, 0);
        const QString text = QString::fromUtf8(f.readAll());
        EXPECT_TRUE(text.contains(QRegularExpression("^event \\S+ \\S+ " + kind + "$",
                                                     QRegularExpression::MultilineOption)))
            << "the fault " << kind.toStdString() << " never happened";
    }
    for (auto it = meters.begin(); it != meters.end(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        const MeterReport &m = it.value();
        EXPECT_EQ(m.garbage, 0) << m.garbage_lines.join('\n').toStdString();
        EXPECT_EQ(m.partial, 0);
        if (c.unsafe_allowed.contains(it.key()))
            EXPECT_TRUE(err.contains("meter " + it.key() + ": not confirmed safe"));
        else
            EXPECT_TRUE(m.safe) << "left unsafe";
    }
    const MeterReport healthy = meters.value(c.sweep_meter == 2 ? "PXA0001" : "PXA0002");
    if (healthy.present_in_report && healthy.measures > 1) {
        EXPECT_LT(healthy.longest_gap_ms, 3000.0) << "the healthy meter stalled";
    }

    // Rows: curve, x, efficiency, loss, then V1, I1, V2, I2 of each meter. No meter's
    // regulator moves in this sweep, so every true V1 is the meter's 12 V less nothing; a
    // reply read off by a byte cannot give it.
    const QStringList rows = out.split('\n', Qt::SkipEmptyParts);
    for (const QString &row : rows) {
        const QStringList cells = row.split(',');
        const int meters_in_row = static_cast<int>((cells.size() - 4) / 4); // a trailing empty cell
        ASSERT_GE(meters_in_row, 1) << row.toStdString();
        for (int meter = 0; meter < meters_in_row; ++meter) {
            const double v1 = cells[4 + 4 * meter].toDouble();
            const double v2 = cells[6 + 4 * meter].toDouble();
            EXPECT_NEAR(v1, 12.0, 1e-3) << "corrupt row: " << row.toStdString();
            EXPECT_NEAR(v2, 5.0, 1e-3) << "corrupt row: " << row.toStdString();
        }
    }
    if (c.expect_success) {
        EXPECT_EQ(rows.size(), steps + 1) << out.toStdString();
    }
}

const FaultCase cases[] = {
    {"clean", {}, 2, true, {"shutdown complete: 2 meter(s) safe"}, {}},
    {"split_replies", {{"PXUSB_FAULTS", "split=3@PXA0002+1200"}}, 2, true, {"2 meter(s) safe"}, {}},
    {"delayed_transfers", {{"PXUSB_TRANSFER_MS", "4"}}, 2, true, {"2 meter(s) safe"}, {}},
    {"in_error", {{"PXUSB_FAULTS", "in_error@PXA0002+1500"}}, 2, true, {"2 meter(s) safe"}, {}},
    {"out_error", {{"PXUSB_FAULTS", "out_error@PXA0002+1500"}}, 2, true, {"2 meter(s) safe"}, {}},
    // Failures on every retry: the point is lost, and the sweep says so.
    {"lost_point",
     {{"PXUSB_FAULTS", "in_error@PXA0002+1500*5"}},
     2,
     false,
     {"Sweep ended: no valid reading from meter PXA0002; the point was not recorded", "2 meter(s) safe"},
     {}},
    {"write_timeout", {{"PXUSB_FAULTS", "write_timeout@PXA0002+1500"}}, 2, true, {"2 meter(s) safe"}, {}},
    {"short_write", {{"PXUSB_FAULTS", "short_write=3@PXA0002+1500*3"}}, 2, true, {"2 meter(s) safe"}, {}},
    {"stray_byte", {{"PXUSB_FAULTS", "stray=85@PXA0002+1500"}}, 2, true, {"2 meter(s) safe"}, {}},
    {"unplug",
     {{"PXUSB_FAULTS", "unplug@PXA0002+1500"}},
     2,
     false,
     {"Sweep ended: meter PXA0002 stopped answering", "meter PXA0002: not confirmed safe (unplugged)",
      "1 meter(s) safe"},
     {"PXA0002"}},
    {"unplug_and_return",
     {{"PXUSB_FAULTS", "replug=400@PXA0002+1500"}},
     2,
     false,
     {"Sweep ended: meter PXA0002 stopped answering", "2 meter(s) safe"},
     {}},
    {"access_denied",
     {{"PXUSB_ACCESS_DENIED", "PXA0002"}},
     1,
     true,
     {"permission denied on /dev/bus/usb/001/005; install the udev rule (see README) or add yourself to plugdev",
      "1 meter(s) safe"},
     {}},
    {"same_serial",
     {{"PXUSB_SERIALS", "PXA0001,PXA0001"}},
     2,
     true,
     {"two meters report the serial number PXA0001", "2 meter(s) safe"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(RealLibftdi, UsbFaults, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
