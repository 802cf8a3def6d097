// The section "Main" of setup files: defaults, the written order, a round trip field by field,
// and files that were not written by the program.
#include "bench/app_setup.h"
#include "core/ini_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <unistd.h>
#include <limits>

namespace
{

// Truncates any earlier file of the same name, so every case in a loop can reuse "setup.ems". A
// failed open is only recorded as a test failure; the path is still returned, and the read then
// finds no file.
QString write_file(const QTemporaryDir &dir, const QByteArray &bytes, const QString &name = "setup.ems")
{
    const QString path = dir.filePath(name);
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
    return path;
}

// Writes the bytes and parses them without a refused list, so only the resulting settings can be
// checked.
AppSettings read_bytes(const QTemporaryDir &dir, const QByteArray &bytes)
{
    return read_app_settings(IniFile(write_file(dir, bytes)));
}

// Every field away from its default, as a user's bench would have it.
AppSettings busy_settings()
{
    // Starts from the defaults so that each assignment below is a deliberate change. Steps is 50
    // because it has to be a count the reader accepts; 7 and 3 read back as 10 in the
    // malformed-values test.
    AppSettings s;
    s.sweep_start = 0.25;
    s.sweep_end = 7.5;
    s.max_dx = 0.05;
    s.max_dx_units = "V";
    s.max_dy = 2.5;
    s.max_dy_units = "%";
    s.steps = 50;
    s.sweep_source = 9;
    s.sweep_meter_selection = 2;
    s.append = true;
    s.log_sweep = false;
    s.max_dx_on = true;
    s.max_dy_on = true;
    s.bidirectional = true;
    s.step_start = -1.5;
    s.step_end = 12;
    s.step_steps = 4;
    s.step_source = 8;
    s.step_meter_selection = 1;
    s.stepping = true;
    s.step_log = true;
    s.step_units = "V";
    s.step_list = "1,2.5,5";
    s.y_axis_index = 7;
    s.y2_axis_index = 3;
    s.x_axis_index = 12;
    // Formula 1 is on and formula 2 is off, so the enabled flag round-trips in both states.
    s.formulas[0] = {"Eff stage 1", "V2*I2/(V1*I1)", true};
    s.formulas[1] = {"Loss, W", "V1*I1-V2*I2", false};
    return s;
}

} // namespace

TEST(AppSetup, MissingFileGivesTheDefaults)
{
    QTemporaryDir dir;
    // A path that does not exist in a fresh temporary directory must give the defaults and nothing
    // else.
    const AppSettings s = read_app_settings(IniFile(dir.filePath("PX2400.ini")));
    // Sweep 0.001 to 0.1, log, 10 steps per decade, Internal Load, Max dX 0.1 A and Max dY 10 V
    // both off; step variable Servo Value with an empty list; y 1, y2 0, x 0; both formulas on.
    EXPECT_DOUBLE_EQ(s.sweep_start, 0.001);
    EXPECT_DOUBLE_EQ(s.sweep_end, 0.1);
    EXPECT_TRUE(s.log_sweep);
    EXPECT_EQ(s.steps, 10);
    EXPECT_EQ(s.sweep_source, 0);
    EXPECT_DOUBLE_EQ(s.max_dx, 0.1);
    EXPECT_EQ(s.max_dx_units, "A");
    EXPECT_DOUBLE_EQ(s.max_dy, 10);
    EXPECT_EQ(s.max_dy_units, "V");
    // All six flags default to off, so one false result covers every one of them.
    EXPECT_FALSE(s.max_dx_on || s.max_dy_on || s.bidirectional || s.append || s.stepping || s.step_log);
    EXPECT_EQ(s.step_source, 4);
    EXPECT_DOUBLE_EQ(s.step_start, 3);
    EXPECT_DOUBLE_EQ(s.step_end, 5);
    EXPECT_EQ(s.step_steps, 1);
    EXPECT_EQ(s.step_units, "A");
    EXPECT_EQ(s.step_list, "");
    EXPECT_EQ(s.y_axis_index, 1);
    EXPECT_EQ(s.y2_axis_index, 0);
    EXPECT_EQ(s.x_axis_index, 0);
    // Both formulas count as enabled even though their titles and texts are empty.
    EXPECT_EQ(enabled_formula_count(s.formulas), 2);
    EXPECT_TRUE(s.formulas[0].title.isEmpty() && s.formulas[0].formula.isEmpty());
    EXPECT_TRUE(s.formulas[1].title.isEmpty() && s.formulas[1].formula.isEmpty());
}

TEST(AppSetup, WrittenInOrderAndReadBackFieldByField)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("bench.ems");
    AppSettings written = busy_settings();
    // Eight labels are expected to be written as meter count 2, that is four labels per meter.
    written.meter_labels = QStringList{"V1", "I1", "V2", "I2", "Vin", "Iin", "Vout", "Iout"};
    {
        // Scoped so that this IniFile is saved and destroyed before the file is opened again for
        // reading.
        IniFile f(path);
        write_app_settings(f, written);
        f.save();
    }
    // The exact key order of a freshly written section. The label keys come last, after meter
    // count.
    const QStringList expected_keys{
        "sweep start value", "sweep end value", "sweep max increment", "sweep max increment units",
        "sweep max change", "sweep max change units", "sweep steps", "sweep source", "sweep meter index",
        "sweep append", "sweep log", "sweep dx control", "sweep dy control", "sweep bidirectional",
        "step start value", "step end value", "step steps", "step source", "step meter index", "step enabled",
        "step log", "step units", "step list", "y axis 1 index", "y axis 2 index", "x axis index", "formula 1",
        "formula 2", "formula title 1", "formula title 2", "formula enabled 1", "formula enabled 2",
        "meter count", "label 1", "label 2", "label 3", "label 4", "label 5", "label 6", "label 7", "label 8"};
    const IniFile f(path);
    // QStringList equality compares order as well as content, so a reordered write fails here.
    EXPECT_EQ(f.keys("Main"), expected_keys);
    EXPECT_EQ(f.read_string("Main", "step list", "?"), "1,2.5,5");
    EXPECT_EQ(f.read_integer("Main", "meter count", -1), 2);
    // Label numbering starts at 1, so "label 6" holds the sixth entry, "Iin".
    EXPECT_EQ(f.read_string("Main", "label 6", "?"), "Iin");

    AppSettings read = read_app_settings(f);
    // Labels are written but never read back, so written's copy is cleared before the whole-struct
    // comparison.
    EXPECT_TRUE(read.meter_labels.isEmpty()); // written only
    written.meter_labels.clear();
    // Field by field, so a failure names the field.
    EXPECT_EQ(read.sweep_start, written.sweep_start);
    EXPECT_EQ(read.sweep_end, written.sweep_end);
    EXPECT_EQ(read.max_dx, written.max_dx);
    EXPECT_EQ(read.max_dx_units, written.max_dx_units);
    EXPECT_EQ(read.max_dy, written.max_dy);
    EXPECT_EQ(read.max_dy_units, written.max_dy_units);
    EXPECT_EQ(read.steps, written.steps);
    EXPECT_EQ(read.sweep_source, written.sweep_source);
    EXPECT_EQ(read.sweep_meter_selection, written.sweep_meter_selection);
    EXPECT_EQ(read.append, written.append);
    EXPECT_EQ(read.log_sweep, written.log_sweep);
    EXPECT_EQ(read.max_dx_on, written.max_dx_on);
    EXPECT_EQ(read.max_dy_on, written.max_dy_on);
    EXPECT_EQ(read.bidirectional, written.bidirectional);
    EXPECT_EQ(read.step_start, written.step_start);
    EXPECT_EQ(read.step_end, written.step_end);
    EXPECT_EQ(read.step_steps, written.step_steps);
    EXPECT_EQ(read.step_source, written.step_source);
    EXPECT_EQ(read.step_meter_selection, written.step_meter_selection);
    EXPECT_EQ(read.stepping, written.stepping);
    EXPECT_EQ(read.step_log, written.step_log);
    EXPECT_EQ(read.step_units, written.step_units);
    EXPECT_EQ(read.step_list, written.step_list);
    EXPECT_EQ(read.y_axis_index, written.y_axis_index);
    EXPECT_EQ(read.y2_axis_index, written.y2_axis_index);
    EXPECT_EQ(read.x_axis_index, written.x_axis_index);
    EXPECT_EQ(read.formulas[0], written.formulas[0]);
    EXPECT_EQ(read.formulas[1], written.formulas[1]);
    // The equality operator covers every field, so a field added to AppSettings but missing from
    // the checks above still fails here.
    EXPECT_EQ(read, written); // and nothing was forgotten above
}

TEST(AppSetup, RewritingKeepsOtherSectionsAndKeyPlaces)
{
    QTemporaryDir dir;
    // "graph title" is a key the settings do not own, and the second section belongs to something
    // else; both must survive the rewrite.
    const QString path = write_file(dir, "[Main]\nformula 1=V1\ngraph title=Mine\nsweep steps=5\n"
                                         "[PX2400-0042]\nload=1.5\n");
    IniFile f(path);
    // Default settings carry no meter labels, so this also checks the zero-meter case.
    write_app_settings(f, AppSettings{}); // no meter: meter count 0, no label key
    f.save();
    const IniFile back(path);
    EXPECT_EQ(back.sections(), QStringList({"Main", "PX2400-0042"}));
    // Keys that were already present keep their first three places, so existing keys are updated
    // in place rather than moved.
    EXPECT_EQ(back.keys("Main").mid(0, 3), QStringList({"formula 1", "graph title", "sweep steps"}));
    EXPECT_EQ(back.read_string("Main", "graph title", "?"), "Mine");
    EXPECT_EQ(back.read_string("PX2400-0042", "load", "?"), "1.5");
    EXPECT_EQ(back.read_integer("Main", "meter count", -1), 0);
    // With zero meters no label key is written at all, not even an empty one.
    EXPECT_FALSE(back.value_exists("Main", "label 1"));
}

TEST(AppSetup, MalformedValuesGiveTheirDefaultAndKeepTheRest)
{
    // refused_key has three meanings, matching the checks in the loop. nullptr means the refused
    // list is not checked. An empty string means the list must stay empty. A key name means
    // exactly one entry, beginning with that key in double quotes.
    struct Case {
        const char *why;
        QByteArray line;
        std::function<bool(const AppSettings &)> is_default;
        // A sweep value that reads but that the Sweep page would refuse is named, so a setup
        // file holding it can be refused; "" for a value that is quietly unreadable.
        const char *refused_key;
    };
    const AppSettings d;
    // 1 << 20 is 1048576 digits, far beyond any double or int.
    const QByteArray huge(1 << 20, '7');
    // Each expected default is taken from d or from the default values in
    // MissingFileGivesTheDefaults. An out-of-range value that does parse is refused by name.
    // Unparsable text, overflow, NaN and trailing units fall back without a refusal.
    const Case cases[] = {
        {"sweep source beyond Time", "sweep source=42", [&](auto &s) { return s.sweep_source == 0; }, "sweep source"},
        {"negative sweep source", "sweep source=-1", [&](auto &s) { return s.sweep_source == 0; }, "sweep source"},
        {"step source beyond V2+", "step source=9", [&](auto &s) { return s.step_source == 4; }, "step source"},
        {"steps not offered", "sweep steps=7", [&](auto &s) { return s.steps == 10; }, "sweep steps"},
        {"steps 3 shows as 10", "sweep steps=3", [&](auto &s) { return s.steps == 10; }, "sweep steps"},
        {"steps beyond an int", "sweep steps=99999999999999999999", [&](auto &s) { return s.steps == 10; }, ""},
        {"negative meter selection", "sweep meter index=-3", [&](auto &s) { return s.sweep_meter_selection == 0; }, ""},
        {"negative axis index", "y axis 1 index=-1", [&](auto &s) { return s.y_axis_index == 1; }, ""},
        {"NaN start", "sweep start value=NaN", [&](auto &s) { return s.sweep_start == d.sweep_start; }, ""},
        {"1e308 start", "sweep start value=1e308", [&](auto &s) { return s.sweep_start == d.sweep_start; },
         "sweep start value"},
        {"infinite end", "sweep end value=inf", [&](auto &s) { return s.sweep_end == d.sweep_end; }, nullptr},
        {"number with trailing garbage", "sweep end value=0.5V", [&](auto &s) { return s.sweep_end == d.sweep_end; }, ""},
        {"zero Max dX", "sweep max increment=0", [&](auto &s) { return s.max_dx == d.max_dx; }, "sweep max increment"},
        {"negative Max dY", "sweep max change=-4", [&](auto &s) { return s.max_dy == d.max_dy; }, "sweep max change"},
        {"a 1 MB number", "sweep max change=" + huge, [&](auto &s) { return s.max_dy == d.max_dy; }, nullptr},
        {"a 1 MB formula", "formula 1=" + huge, [&](auto &s) { return s.formulas[0].formula.isEmpty(); }, ""},
        {"binary bytes in units", QByteArray("sweep max change units=\x01\x02\xff\x7f", 27),
         [&](auto &s) { return s.max_dy_units == "V"; }, ""},
        {"a formula that does not parse is read disabled", "formula 2=V1*(",
         [&](auto &s) { return !s.formulas[1].enabled && s.formulas[1].formula == "V1*("; }, ""},
        {"a step start of NaN", "step start value=nan", [&](auto &s) { return s.step_start == d.step_start; }, ""},
    };
    QTemporaryDir dir;
    // All cases reuse one file name in one directory; write_file truncates the file each time.
    for (const Case &c : cases) {
        // A valid key next to the bad one still loads.
        QStringList refused;
        // The bad line sits between "sweep log=0" and "x axis index=3". Both differ from their
        // defaults (log on, x index 0), so the two checks below prove the neighbours were still
        // read.
        const AppSettings s = read_app_settings(
            IniFile(write_file(dir, "[Main]\nsweep log=0\n" + c.line + "\nx axis index=3\n")), &refused);
        EXPECT_TRUE(c.is_default(s)) << c.why;
        EXPECT_FALSE(s.log_sweep) << c.why;
        EXPECT_EQ(s.x_axis_index, 3) << c.why;
        // Takes the three-way branch described at the Case struct: a named key, an empty string,
        // or nullptr (nothing checked).
        if (c.refused_key && *c.refused_key) {
            ASSERT_EQ(refused.size(), 1) << c.why;
            // For example, the first case must produce an entry that begins with "\"sweep
            // source\"".
            EXPECT_TRUE(refused.front().startsWith(QStringLiteral("\"%1\"").arg(c.refused_key)))
                << c.why << ": " << refused.front().toStdString();
        } else if (c.refused_key) {
            EXPECT_TRUE(refused.isEmpty()) << c.why << ": " << refused.join(';').toStdString();
        }
    }
    // Maximum dY of 0 is a value the page takes (every change is too large), not a default.
    QStringList refused;
    const AppSettings zero_dy = read_app_settings(IniFile(write_file(dir, "[Main]\nsweep max change=0\n")), &refused);
    EXPECT_EQ(zero_dy.max_dy, 0);
    // Unlike a zero Max dX, a zero Max dY is not refused.
    EXPECT_TRUE(refused.isEmpty());
}

TEST(AppSetup, FilesOfGarbageReadWithoutCrashOrHang)
{
    QTemporaryDir dir;
    QByteArray noise(1 << 20, '\0');
    // A fixed seed gives the same megabyte of noise on every run, so a failure can be reproduced.
    QRandomGenerator rng(16);
    for (char &b : noise)
        b = char(rng.bounded(256));
    // The inputs are raw noise, noise under a valid section header, a megabyte-long source number,
    // a megabyte of '[' and a megabyte of newlines. The last is a formula of 100000 opening
    // brackets that never close.
    const QByteArray files[] = {
        noise,
        "[Main]\n" + noise,
        "[Main]\nsweep source=" + QByteArray(1 << 20, '9') + "\n",
        QByteArray(1 << 20, '['),
        QByteArray(1 << 20, '\n'),
        "[Main]\nformula 1=" + QByteArray(100000, '(') + "\n",
    };
    for (const QByteArray &bytes : files) {
        const AppSettings s = read_bytes(dir, bytes);
        // Whatever the input, the sweep source must land in [0, setup_sweep_source_count) and both
        // sweep ends must be finite.
        EXPECT_GE(s.sweep_source, 0);
        EXPECT_LT(s.sweep_source, setup_sweep_source_count);
        EXPECT_TRUE(std::isfinite(s.sweep_start) && std::isfinite(s.sweep_end));
    }
}

TEST(AppSetup, FailedSaveKeepsTheOldFile)
{
    // Root ignores the directory permissions, so the save would succeed and the test would prove
    // nothing.
    if (geteuid() == 0)
        GTEST_SKIP() << "permissions do not stop root";
    QTemporaryDir dir;
    const QByteArray old = "[Main]\nsweep steps=20\n";
    const QString path = write_file(dir, old);
    // The file keeps its own permissions; only the directory loses write access. The save is still
    // expected to throw and leave the old bytes in place.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::ExeOwner);
    IniFile f(path);
    write_app_settings(f, busy_settings());
    EXPECT_THROW(f.save(), FileWriteError);
    // Write access is restored so the old file can be checked and QTemporaryDir can remove the
    // directory.
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QFile back(path);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), old);
}

TEST(AppSetup, StepListText)
{
    // Entries are joined with commas, and empty entries are dropped rather than written as ",,".
    EXPECT_EQ(step_list_text({"1", "2.5", "5"}), "1,2.5,5");
    EXPECT_EQ(step_list_text({}), "");
    EXPECT_EQ(step_list_text({"1", "", "3"}), "1,3");
    // Splitting also drops empty pieces, so "1,,-2" gives two lines and "" gives none.
    EXPECT_EQ(step_list_lines("1,2.5,5"), QStringList({"1", "2.5", "5"}));
    EXPECT_EQ(step_list_lines(""), QStringList());
    EXPECT_EQ(step_list_lines("1,,-2"), QStringList({"1", "-2"}));
}
