// The graph's settings keys: a round trip through a real file compared field by field, the
// defaults of an empty section, the stored form of colours and labels, and values that are
// garbage loading as the key's default.
#include "core/ini_file.h"
#include "graph/graph_settings.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ostream>

namespace
{

// Every test reads and writes this section, and the tests that write raw files start them with
// "[Main]", so the header and this name must stay equal.
const QString kSection = QStringLiteral("Main");

// A model whose every stored field differs from the defaults of loading.
TRGraphModel unusual_model()
{
    // Starts from a default-built model and overwrites each field the round trip compares.
    TRGraphModel m;
    TRGraphArea &a = m.area;
    a.Title = QStringLiteral("Buck 12V->5V");
    a.Subtitle = QStringLiteral("run 7, 25 C");
    a.ShowY2Axis = true;
    a.YLineWidth = 3;
    a.Y2LineWidth = 4;
    a.YAxis.Style = TRAxisStyle::Log;
    a.XAxis.Style = TRAxisStyle::Linear;
    // The colours change with n and differ between line and point and between Y and Y2, so a value
    // stored under the wrong index or key fails the comparison at that index; for n = 0 the Y line
    // colour is (0, 20, 200).
    for (int n = 0; n < kDataCurveCount; ++n) {
        a.YAxis.CurveStyles[n].LineColor = QColor(10 * n, 20, 200);
        a.YAxis.CurveStyles[n].PointColor = QColor(200, 10 * n, 30);
        a.Y2Axis.CurveStyles[n].LineColor = QColor(5, 5 * n, 99);
        a.Y2Axis.CurveStyles[n].PointColor = QColor(7 * n, 250, 1);
    }
    // One row per axis: its range ends, the Range code, the decimal count and the major and minor
    // increments; Range takes negative codes here (-2, -3).
    struct AxisValues {
        TRAxis *axis;
        double max, min;
        int range, decimals, maj, minor;
    } axes[] = {{&a.YAxis, 99.5, 12.25, 1, 5, 7, 2},
                {&a.Y2Axis, 3.5e-3, -1.25e-4, -2, 6, 0, 0},
                {&a.XAxis, 2.5, 1e-6, -3, 4, 9, 4}};
    for (const AxisValues &v : axes) {
        v.axis->AutoRange = false;
        v.axis->MaxVal = v.max;
        v.axis->MinVal = v.min;
        v.axis->Range = v.range;
        v.axis->ShowUnits = false;
        v.axis->ShowTitle = false;
        v.axis->DecimalCount = v.decimals;
        v.axis->ShowMajorGrid = false;
        v.axis->ShowMinorGrid = false;
        // The Y2 row has a major increment of 0, so its increments keep their constructed values;
        // the round trip therefore compares increments and grid flags only on Y and X.
        if (v.maj) {
            v.axis->MajInc = v.maj;
            v.axis->MinInc = v.minor;
        }
    }
    // The labels cover a negative x, text holding a comma, and empty text, so that each can be
    // shown to survive the stored form.
    m.labels.push_back(TRLabel{12, 34, QStringLiteral("Vin=12V"), false, QColor(255, 0, 0), false});
    m.labels.push_back(TRLabel{-5, 400, QStringLiteral("sweep 2, with comma"), true, QColor(0, 0, 255), true});
    m.labels.push_back(TRLabel{700, 0, QString(), false, QColor(1, 2, 3), true});
    return m;
}

// Writes the model to a real file, reads it back into a fresh model and compares every stored
// field.
TEST(GraphSettings, RoundTripThroughAFileFieldByField)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ems"));
    const TRGraphModel saved = unusual_model();
    {
        // The writer lives in its own block, so it has saved and gone before the file is read
        // back.
        IniFile file(path);
        save_graph_settings(saved, file, kSection);
        file.save();
    }
    TRGraphModel loaded;
    // A new IniFile on the same path, so the values come from the disk and not from the writer's
    // memory.
    load_graph_settings(loaded, IniFile(path), kSection);

    const TRGraphArea &s = saved.area, &l = loaded.area;
    EXPECT_EQ(l.Title, s.Title);
    EXPECT_EQ(l.Subtitle, s.Subtitle);
    EXPECT_EQ(l.ShowY2Axis, s.ShowY2Axis);
    EXPECT_EQ(l.YLineWidth, s.YLineWidth);
    EXPECT_EQ(l.Y2LineWidth, s.Y2LineWidth);
    EXPECT_EQ(l.YAxis.Style, s.YAxis.Style);
    EXPECT_EQ(l.XAxis.Style, s.XAxis.Style);
    for (int n = 0; n < kDataCurveCount; ++n) {
        EXPECT_EQ(l.YAxis.CurveStyles[n].LineColor, s.YAxis.CurveStyles[n].LineColor) << n;
        EXPECT_EQ(l.YAxis.CurveStyles[n].PointColor, s.YAxis.CurveStyles[n].PointColor) << n;
        EXPECT_EQ(l.Y2Axis.CurveStyles[n].LineColor, s.Y2Axis.CurveStyles[n].LineColor) << n;
        EXPECT_EQ(l.Y2Axis.CurveStyles[n].PointColor, s.Y2Axis.CurveStyles[n].PointColor) << n;
    }
    const std::pair<const TRAxis *, const TRAxis *> axes[] = {
        {&s.YAxis, &l.YAxis}, {&s.Y2Axis, &l.Y2Axis}, {&s.XAxis, &l.XAxis}};
    // Range and formatting fields are compared on all three axes.
    for (const auto &[sa, la] : axes) {
        EXPECT_EQ(la->AutoRange, sa->AutoRange);
        EXPECT_EQ(la->MaxVal, sa->MaxVal);
        EXPECT_EQ(la->MinVal, sa->MinVal);
        EXPECT_EQ(la->Range, sa->Range);
        EXPECT_EQ(la->ShowUnits, sa->ShowUnits);
        EXPECT_EQ(la->ShowTitle, sa->ShowTitle);
        EXPECT_EQ(la->DecimalCount, sa->DecimalCount);
    }
    // Only Y and X here, since unusual_model left the Y2 increments untouched.
    for (const auto &[sa, la] : {axes[0], axes[2]}) {
        EXPECT_EQ(la->ShowMajorGrid, sa->ShowMajorGrid);
        EXPECT_EQ(la->ShowMinorGrid, sa->ShowMinorGrid);
        EXPECT_EQ(la->MajInc, sa->MajInc);
        EXPECT_EQ(la->MinInc, sa->MinInc);
    }
    // ASSERT rather than EXPECT, so the indexing below never runs past the end.
    ASSERT_EQ(loaded.labels.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(loaded.labels[i].text, saved.labels[i].text) << i;
        EXPECT_EQ(loaded.labels[i].x, saved.labels[i].x) << i;
        EXPECT_EQ(loaded.labels[i].y, saved.labels[i].y) << i;
        EXPECT_EQ(loaded.labels[i].show_line, saved.labels[i].show_line) << i;
        EXPECT_EQ(loaded.labels[i].line_color, saved.labels[i].line_color) << i;
        // Selection is not part of the stored form: every loaded label comes back unselected,
        // although the saved labels 1 and 2 set their last field true.
        EXPECT_FALSE(loaded.labels[i].selected) << i;
    }

    // Loading again appends the labels once more.
    load_graph_settings(loaded, IniFile(path), kSection);
    // Three loaded again after three already held gives six; index 4 is the second label of the
    // second batch, so it matches saved label 1.
    EXPECT_EQ(loaded.labels.size(), 6u);
    EXPECT_EQ(loaded.labels[4].text, saved.labels[1].text);
}

// Checks the text of single keys as the file holds them, and the order in which the keys are
// written.
TEST(GraphSettings, StoredFormOfColoursNumbersAndLabelKeys)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("setup.ems"));
    TRGraphModel m;
    m.area.YAxis.CurveStyles[2].LineColor = Qt::red;   // 0x0000FF: red in the low byte
    m.area.YAxis.CurveStyles[2].PointColor = Qt::blue; // 0xFF0000 = 16711680
    m.area.XAxis.MaxVal = 0.1;
    // Only position and text are given; the remaining label members take their defaults.
    m.labels.push_back(TRLabel{3, 4, QStringLiteral("first")});
    IniFile file(path);
    save_graph_settings(m, file, kSection);
    // Key suffixes count from 1, so CurveStyles[2] is stored under "colour 3".
    EXPECT_EQ(file.read_string(kSection, QStringLiteral("yaxis line color 3"), {}), QStringLiteral("255"));
    EXPECT_EQ(file.read_string(kSection, QStringLiteral("yaxis point color 3"), {}), QStringLiteral("16711680"));
    // The stored text is exactly "0.1", not a longer expansion of the double.
    EXPECT_EQ(file.read_string(kSection, QStringLiteral("x_max_value"), {}), QStringLiteral("0.1"));
    EXPECT_EQ(file.read_string(kSection, QStringLiteral("label_text_0"), {}), QStringLiteral("first"));
    // The false boolean is stored as "0".
    EXPECT_EQ(file.read_string(kSection, QStringLiteral("y2_show"), {}), QStringLiteral("0"));
    const QStringList keys = file.keys(kSection);
    // At least nine keys are needed for the slice of the first nine to be meaningful.
    ASSERT_GE(keys.size(), 9);
    EXPECT_EQ(keys.mid(0, 9), (QStringList{"graph title", "graph subtitle", "y2_show", "y_line_width",
                                           "y2_line_width", "y_log", "yaxis line color 1",
                                           "yaxis point color 1", "yaxis line color 2"}));
    // Label keys come last: the count, then text, x, y, show_line and line_color with a suffix
    // counted from 0; one label gives exactly these six.
    EXPECT_EQ(keys.mid(keys.size() - 6),
              (QStringList{"label_count", "label_text_0", "x_0", "y_0", "show_line_0", "line_color_0"}));
}

// Loading a section that holds nothing must give each key its default.
TEST(GraphSettings, EmptySectionLoadsTheDocumentedDefaults)
{
    QTemporaryDir dir;
    TRGraphModel m;
    // The path is never written, so the IniFile has nothing to read and every key falls back.
    load_graph_settings(m, IniFile(dir.filePath(QStringLiteral("none.ems"))), kSection);
    const TRGraphArea &a = m.area;
    EXPECT_EQ(a.Title, QStringLiteral("Efficiency"));
    EXPECT_EQ(a.XAxis.Style, TRAxisStyle::Log);
    EXPECT_EQ(a.XAxis.MinVal, 1);
    EXPECT_EQ(a.XAxis.MaxVal, 100);
    EXPECT_EQ(a.XAxis.Range, -1);
    EXPECT_EQ(a.XAxis.MajInc, 1);
    EXPECT_EQ(a.XAxis.MinInc, 10);
    for (const TRAxis *axis : {&a.XAxis, &a.YAxis, &a.Y2Axis}) {
        EXPECT_TRUE(axis->AutoRange);
        EXPECT_EQ(axis->DecimalCount, 3);
        EXPECT_TRUE(axis->ShowUnits);
    }
    EXPECT_EQ(a.YAxis.MinVal, 0);
    EXPECT_EQ(a.YAxis.MaxVal, 100);
    EXPECT_EQ(a.Y2Axis.MaxVal, 100);
    EXPECT_EQ(a.YAxis.Style, TRAxisStyle::Linear);
    EXPECT_TRUE(m.labels.empty());
}

// label_count asks for two labels, but keys exist only for index 0.
TEST(GraphSettings, LabelCountBeyondTheStoredLabelsAddsDefaultLabels)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("s.ems"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Label 0 has no line_color key, and label 1 has no keys at all.
    f.write("[Main]\nlabel_count=2\nlabel_text_0=Vout\nx_0=40\ny_0=50\nshow_line_0=0\n");
    f.close();
    TRGraphModel m;
    load_graph_settings(m, IniFile(path), kSection);
    ASSERT_EQ(m.labels.size(), 2u);
    EXPECT_EQ(m.labels[0].text, QStringLiteral("Vout"));
    EXPECT_EQ(m.labels[0].x, 40);
    EXPECT_FALSE(m.labels[0].show_line);
    // Label 1 is built from defaults alone: text "default", line shown, black.
    EXPECT_EQ(m.labels[1].text, QStringLiteral("default"));
    EXPECT_TRUE(m.labels[1].show_line);
    EXPECT_EQ(m.labels[1].line_color, QColor(Qt::black));
}

// One garbage value per row; the loaded field must equal that key's default.
struct Garbage {
    // The key whose value is replaced with garbage.
    const char *key;
    // The garbage text written as that key's value.
    const char *value;
    // Why the value is garbage; it is printed with every failed expectation.
    const char *why;
};

class GraphSettingsGarbage : public ::testing::TestWithParam<Garbage>
{
};

TEST_P(GraphSettingsGarbage, LoadsTheKeysDefault)
{
    const Garbage g = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("g.ems"));
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Each file holds the garbage pair plus label_count=1, so the rows for label keys (x_0, y_0,
    // line_color_0) are read for label 0, and every other row still loads one label whose defaults
    // are checked below.
    f.write(QByteArray("[Main]\n") + g.key + "=" + g.value + "\nlabel_count=1\n");
    f.close();

    TRGraphModel loaded;
    load_graph_settings(loaded, IniFile(path), kSection);
    // The defaults: the same file read from a section that does not exist.
    TRGraphModel reference;
    // Comparing against this reference rather than against literal values means a changed default
    // does not break the table.
    load_graph_settings(reference, IniFile(path), QStringLiteral("nothing here"));

    const TRGraphArea &d = reference.area, &l = loaded.area;
    EXPECT_EQ(l.YLineWidth, d.YLineWidth) << g.why;
    EXPECT_EQ(l.Y2LineWidth, d.Y2LineWidth) << g.why;
    // Colours are checked only on curve 0, because the colour rows use the keys with suffix 1,
    // which map to CurveStyles[0].
    for (const auto &[da, la] : {std::pair{&d.XAxis, &l.XAxis}, std::pair{&d.YAxis, &l.YAxis},
                                 std::pair{&d.Y2Axis, &l.Y2Axis}}) {
        EXPECT_EQ(la->MaxVal, da->MaxVal) << g.why;
        EXPECT_EQ(la->MinVal, da->MinVal) << g.why;
        EXPECT_EQ(la->Range, da->Range) << g.why;
        EXPECT_EQ(la->DecimalCount, da->DecimalCount) << g.why;
        EXPECT_EQ(la->MajInc, da->MajInc) << g.why;
        EXPECT_EQ(la->MinInc, da->MinInc) << g.why;
        EXPECT_EQ(la->AutoRange, da->AutoRange) << g.why;
        EXPECT_EQ(la->CurveStyles[0].LineColor, da->CurveStyles[0].LineColor) << g.why;
        EXPECT_EQ(la->CurveStyles[0].PointColor, da->CurveStyles[0].PointColor) << g.why;
    }
    ASSERT_EQ(loaded.labels.size(), 1u) << g.why;
    // A label with garbage position or colour must come back at (0, 0) with a black line.
    EXPECT_EQ(loaded.labels[0].x, 0) << g.why;
    EXPECT_EQ(loaded.labels[0].y, 0) << g.why;
    EXPECT_EQ(loaded.labels[0].line_color, QColor(Qt::black)) << g.why;
}

// One test instance per row. Worked numbers: 2147483648 is 2^31, one past the largest 32-bit int,
// and 16777216 is 0x1000000, one past 0xFFFFFF.
INSTANTIATE_TEST_SUITE_P(
    Keys, GraphSettingsGarbage,
    ::testing::Values(Garbage{"y_max_value", "lots", "text for a number"},
                      Garbage{"y_min_value", "nan", "NaN"},
                      Garbage{"x_max_value", "1e308", "beyond any reading, overflows once scaled"},
                      Garbage{"x_min_value", "-inf", "infinite"},
                      Garbage{"y2_max_value", "1e308", "beyond any reading"},
                      Garbage{"y_line_width", "-3", "negative width"},
                      Garbage{"y2_line_width", "0", "no width"},
                      Garbage{"y2_line_width", "100000", "wider than the dialog offers"},
                      Garbage{"y_major_inc", "-10", "negative count"},
                      Garbage{"x_minor_inc", "2147483648", "beyond an int"},
                      Garbage{"y_decimals", "0", "no digits"},
                      Garbage{"x_range", "9", "no such display unit"},
                      Garbage{"y_range", "1.5", "not an integer"},
                      Garbage{"y_auto_range", "yes", "text for a boolean"},
                      Garbage{"yaxis line color 1", "16777216", "colour above 0xFFFFFF"},
                      Garbage{"yaxis point color 1", "-16777201", "system colour (negative)"},
                      Garbage{"yaxis2 line color 1", "red", "text for a colour"},
                      Garbage{"x_0", "99999999999", "label far off any screen"},
                      Garbage{"y_0", "12abc", "text for a label position"},
                      Garbage{"line_color_0", "-1", "negative colour"}));

// A negative count, a count far too large and a count that is not a number must each load no
// labels at all.
TEST(GraphSettings, AbsurdLabelCountLoadsNoLabels)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("c.ems"));
    for (const char *count : {"-5", "2000000000", "many"}) {
        QFile f(path);
        // Truncate, so each pass replaces the previous pass's file instead of leaving its tail
        // behind.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QByteArray("[Main]\nlabel_count=") + count + "\n");
        f.close();
        TRGraphModel m;
        load_graph_settings(m, IniFile(path), kSection);
        EXPECT_TRUE(m.labels.empty()) << count;
    }
}

} // namespace
