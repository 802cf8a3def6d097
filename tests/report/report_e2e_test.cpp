// meterbench --report on runs of the real program: a sweep on the simulated bench read back
// with poppler's tools (figures worked out here from the run's own CSV file, serials, every
// setting, fonts, no picture on page 1), a long run's pagination, and a run that is not there.
#include "bench/run_journal.h"
#include "e2e/meterbench_run.h"

#include <QFile>
#include <QRegularExpression>
#include <QSet>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace
{

// Every key a meter's section holds.
const char *const meter_keys[] = {
    "load current", "load enabled", "load settling time", "load pulse off time", "load pulse enabled",
    "current ratio", "current tracking", "current summing", "pwm frequency", "pwm duty cycle",
    "pwm clock frequency", "pwm voltage", "pwm clock data", "pwm ccp1 code", "pwm timer code", "pwm divider",
    "pwm source", "pwm settling time", "voltage1", "voltage2", "voltage settling time", "regulator voltage",
    "regulator settling time", "servo enabled", "servo value", "servo maximum step", "servo maximum error",
    "servo measurement source", "servo control source", "servo settling time", "servo maximum iteration",
    "servo input capacitance", "power supply voltage", "power supply current", "measurement oversample",
    "autorange oversample", "servo oversample", "settling time", "auto settling", "compensate current1",
    "compensate current2", "efficiency calculation 1", "efficiency calculation 2", "voltage1 label",
    "voltage2 label", "current1 label", "current2 label", "firmware update in progress", "gpib_ps_command",
    "gpib_ps_address", "gpib_ps_voltage", "gpib_ps_current", "gpib_ps_max_voltage", "gpib_ps_max_current",
    "gpib_cl_command", "gpib_cl_address", "gpib_cl_voltage", "gpib_cl_current", "gpib_cl_max_voltage",
    "gpib_cl_max_current", "current load internal"};

// Sweep settings whose names must appear in the report text, alongside every meter key above.
const char *const sweep_keys[] = {"sweep start value", "sweep end value", "sweep max increment", "sweep steps",
                                  "sweep source", "sweep log", "sweep bidirectional", "step source", "step list",
                                  "y axis 1 index", "x axis index", "formula 1", "formula title 1"};

// A number written in engineering notation: "1.234 mA" -> 0.001234.
double engineering_value(const QString &mantissa, const QString &prefix)
{
    // The unprefixed case maps to 1, as in "2 A" → 2. Any prefix outside this table makes at()
    // throw std::out_of_range, but the patterns below capture only these letters.
    static const std::map<QString, double> scale{{"p", 1e-12}, {"n", 1e-9}, {"u", 1e-6}, {"m", 1e-3},
                                                 {"", 1},      {"k", 1e3},  {"M", 1e6},  {"G", 1e9}};
    return mantissa.toDouble() * scale.at(prefix);
}

// One CSV row: the swept value from column 1, the efficiency in percent from column 2 and the loss
// in watts from column 3.
struct Point {
    double x, efficiency, loss;
};

// Linear interpolation over points sorted by x, first of equal x kept.
double at(const std::vector<Point> &points, double x, double Point::*field, bool &interpolated)
{
    // Scans the points in x order. An exact match returns that point's field unmodified and clears
    // the flag. Otherwise, at the first point past x, it interpolates from the point before it.
    // For example, (1, 80) and (3, 90) at x = 2 give 80 + 10 × 1/2 = 85.
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (points[i].x == x) {
            interpolated = false;
            return points[i].*field;
        }
        if (points[i].x > x) {
            const Point &a = points[i - 1], &b = points[i];
            interpolated = true;
            return a.*field + (b.*field - a.*field) * (x - a.x) / (b.x - a.x);
        }
    }
    // Reached only when x lies past the last point. The flag is left as the caller set it.
    ADD_FAILURE() << "x outside the curve";
    return 0;
}

// Uses run, out, err, path, dir and working_directory from MeterbenchRun, which starts the program
// and holds its output.
class SweepReport : public MeterbenchRun {
protected:
    // Output of a poppler tool; the test fails when it does not run.
    QString poppler(const QString &program, const QStringList &arguments)
    {
        QProcess p;
        p.start(program, arguments);
        // Each tool gets up to two minutes. These are EXPECT checks, not ASSERT checks, so a
        // failing tool still returns whatever it printed and the test goes on.
        EXPECT_TRUE(p.waitForFinished(120000)) << program.toStdString();
        EXPECT_EQ(p.exitCode(), 0) << program.toStdString() << ": " << p.readAllStandardError().toStdString();
        return QString::fromUtf8(p.readAllStandardOutput());
    }
    // -layout keeps the report's columns on their own lines, which line_with and the row pattern
    // rely on; "-" sends the text to standard output.
    QString pdf_text(const QString &pdf) { return poppler("pdftotext", {"-layout", pdf, "-"}); }

    // The line of the text that holds `needle`.
    static QString line_with(const QString &text, const QString &needle)
    {
        // Returns the first matching line. When none matches, it records a failure and returns an
        // empty string, so later pattern matches fail instead of crashing.
        for (const QString &line : text.split('\n'))
            if (line.contains(needle))
                return line;
        ADD_FAILURE() << "no line holds " << needle.toStdString();
        return {};
    }

    // Whether some line holds both texts (a setting and its value).
    static bool has_line(const QString &text, const QString &a, const QString &b)
    {
        for (const QString &line : text.split('\n'))
            if (line.contains(a) && line.contains(b))
                return true;
        return false;
    }

    // Run ids and serials of the journal, as --list-runs prints them.
    std::vector<QStringList> list_runs(const QString &journal)
    {
        // Each line that --list-runs prints is split on tabs. Field 0 is used as the run id and
        // field 4 as the comma-separated serials.
        EXPECT_EQ(run({"--journal", journal, "--list-runs"}), 0) << err.toStdString();
        std::vector<QStringList> runs;
        for (const QString &line : out.split('\n', Qt::SkipEmptyParts))
            runs.push_back(line.split('\t'));
        return runs;
    }
};

} // namespace

TEST_F(SweepReport, HoldsTheRunsFiguresSerialsAndEverySetting)
{
    const QString journal = path("journal.sqlite");
    // A first short sweep tells the simulated meters' serials, for the setup file below.
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--sweep", "--start", "10m", "--end", "100m", "--steps", "1",
                   "--journal", journal}),
              0)
        << err.toStdString();
    // The newest run is the last line. A line without a fifth field yields an empty string, whose
    // split has one element, so the size check fails.
    const QStringList serials = list_runs(journal).back().value(4).split(',');
    ASSERT_EQ(serials.size(), 2);

    // The sweep and both meters with settings of their own.
    QFile setup(path("bench.ems"));
    ASSERT_TRUE(setup.open(QIODevice::WriteOnly));
    // The [Main] section sets the sweep, and one section per serial sets two values that differ
    // from the defaults. Each of those values is looked for later on the same line as its key.
    setup.write(QStringLiteral("[Main]\nsweep source=0\nsweep start value=0.01\nsweep end value=2\nsweep steps=5\n"
                               "sweep log=1\nsweep dy control=1\nsweep max change=5\nsweep max change units=%\n"
                               "formula 1=V2*I2\nformula title 1=Pout\nformula enabled 1=1\n"
                               "formula enabled 2=0\n[%1]\ncurrent ratio=1.25\nservo maximum error=0.0037\n"
                               "[%2]\nservo input capacitance=0.000022\npwm voltage=2.5\n")
                    .arg(serials[0], serials[1])
                    .toUtf8());
    setup.close();
    const QString csv = path("run.csv");
    // The setup file named without a folder: the one in the current folder, meter sections too.
    working_directory = dir.path();
    ASSERT_EQ(run({"--simulate", "2", "--headless", "--setup", "bench.ems", "--sweep", "--meter", "1",
                   "--export", csv, "--journal", journal}),
              0)
        << err.toStdString();
    // The second sweep is now the last run in the journal.
    const QString id = list_runs(journal).back().value(0);

    const QString pdf = path("report.pdf");
    ASSERT_EQ(run({"--journal", journal, "--report", id, pdf}), 0) << err.toStdString();
    const QString text = pdf_text(pdf);

    // The figures, worked out here from the CSV file of the same run.
    QFile file(csv);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    std::vector<Point> points;
    const QStringList lines = QString::fromUtf8(file.readAll()).split("\r\n", Qt::SkipEmptyParts);
    for (int i = 1; i < lines.size(); ++i) {
        const QStringList cells = lines[i].split(',');
        points.push_back({cells[1].toDouble(), cells[2].toDouble(), cells[3].toDouble()});
    }
    ASSERT_GE(points.size(), 10u);
    const auto peak = std::max_element(points.begin(), points.end(),
                                       [](const Point &a, const Point &b) { return a.efficiency < b.efficiency; });
    // A stable sort keeps points of equal x in CSV order, which gives at() its "first of equal x"
    // rule.
    std::stable_sort(points.begin(), points.end(), [](const Point &a, const Point &b) { return a.x < b.x; });
    const double first = points.front().x, last = points.back().x;

    // Captures the percentage, the current's mantissa and its optional engineering prefix, with an
    // optional space before the prefix.
    const QRegularExpression percent_at(R"(([0-9.]+) % at ([-0-9.]+) ?([pnumkMG]?)A)");
    const QRegularExpression watts_at(R"(([-0-9.]+) ?([pnumkMG]?)W at ([-0-9.]+) ?([pnumkMG]?)A)");
    const QRegularExpressionMatch peak_text = percent_at.match(line_with(text, "Peak efficiency"));
    ASSERT_TRUE(peak_text.hasMatch()) << text.toStdString();
    // A margin just over 0.005 accepts a percentage printed with two decimals.
    EXPECT_NEAR(peak_text.captured(1).toDouble(), peak->efficiency, 0.0051);
    EXPECT_NEAR(engineering_value(peak_text.captured(2), peak_text.captured(3)), peak->x, 1e-3 * peak->x);

    const struct {
        const char *name;
        double fraction;
    } levels[] = {{"10 %", 0.1}, {"50 %", 0.5}, {"100 %", 1.0}};
    for (const auto &level : levels) {
        // The 100 % level uses the last x itself, not first + 1.0 × (last - first), which could
        // round off the last point. With first 0.01 and last 2, the 10 % level is 0.209 and the 50
        // % level is 1.005.
        const double x = level.fraction == 1.0 ? last : first + level.fraction * (last - first);
        bool interpolated = false;
        const double efficiency = at(points, x, &Point::efficiency, interpolated);
        // The same x gives the same flag, so the second call leaves the first call's answer
        // unchanged.
        const double loss = at(points, x, &Point::loss, interpolated);
        const QString e_line = line_with(text, QStringLiteral("Efficiency at %1 of range").arg(level.name));
        const QRegularExpressionMatch e = percent_at.match(e_line);
        ASSERT_TRUE(e.hasMatch()) << e_line.toStdString();
        EXPECT_NEAR(e.captured(1).toDouble(), efficiency, 0.0051) << level.name;
        EXPECT_NEAR(engineering_value(e.captured(2), e.captured(3)), x, 1e-3 * x) << level.name;
        // The report must mark exactly the levels that fell between recorded points.
        EXPECT_EQ(e_line.contains("(interpolated)"), interpolated) << e_line.toStdString();
        const QString l_line = line_with(text, QStringLiteral("Loss at %1 of range").arg(level.name));
        const QRegularExpressionMatch l = watts_at.match(l_line);
        ASSERT_TRUE(l.hasMatch()) << l_line.toStdString();
        EXPECT_NEAR(engineering_value(l.captured(1), l.captured(2)), loss, 1e-3 * std::abs(loss)) << level.name;
    }

    // The meters, every setting of the sweep and of each meter, the formula.
    for (const QString &serial : serials)
        EXPECT_TRUE(text.contains(serial)) << serial.toStdString();
    // Key names may appear anywhere in the text; only the distinct values below must share a line
    // with their key.
    for (const char *key : meter_keys)
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key;
    for (const char *key : sweep_keys)
        EXPECT_TRUE(text.contains(QLatin1String(key))) << key;
    const struct {
        const char *key, *stored;
    } distinct[] = {{"current ratio", "1.25"}, {"servo maximum error", "0.0037"},
                    {"servo input capacitance", "0.000022"}, {"pwm voltage", "2.5"}, {"sweep start value", "0.01"},
                    {"Pout", "V2*I2"}};
    for (const auto &d : distinct)
        EXPECT_TRUE(has_line(text, d.key, d.stored)) << d.key;

    // Maximum dY (5 % of efficiency) dropped points on the steep start: the warning says so.
    EXPECT_TRUE(text.contains("Maximum dY dropped")) << text.toStdString();

    // Page 1 is vectors and text only; every font is embedded; title and author are set.
    const QStringList images = poppler("pdfimages", {"-list", "-f", "1", "-l", "1", pdf}).split('\n', Qt::SkipEmptyParts);
    // Lines counted on page 1 only.
    EXPECT_EQ(images.size(), 2) << images.join('\n').toStdString(); // the two header lines only
    const QStringList fonts = poppler("pdffonts", {pdf}).split('\n', Qt::SkipEmptyParts);
    ASSERT_GT(fonts.size(), 2);
    // pdffonts prints two header lines. Font names and types can hold spaces, so the "emb" column
    // is counted from the end of each line: emb, sub, uni, object and ID.
    for (int i = 2; i < fonts.size(); ++i) {
        const QStringList f = fonts[i].split(' ', Qt::SkipEmptyParts);
        ASSERT_GE(f.size(), 6);
        EXPECT_EQ(f[f.size() - 5], "yes") << fonts[i].toStdString(); // emb
    }
    // Run directly rather than through poppler() so that its standard error can be checked
    // separately.
    QProcess pdfinfo;
    pdfinfo.start("pdfinfo", {pdf});
    ASSERT_TRUE(pdfinfo.waitForFinished(60000));
    const QString info = QString::fromUtf8(pdfinfo.readAllStandardOutput());
    // A cross-reference table off by a byte makes poppler complain (and rebuild it).
    EXPECT_TRUE(pdfinfo.readAllStandardError().isEmpty());
    EXPECT_TRUE(line_with(info, "Title:").contains("Internal Load")) << info.toStdString();
    // The text after the first colon, i.e. the author's value, must not be blank. It is matched
    // against USER only when that variable is set.
    EXPECT_FALSE(line_with(info, "Author:").section(':', 1).trimmed().isEmpty()) << info.toStdString();
    if (!qEnvironmentVariable("USER").isEmpty()) {
        EXPECT_TRUE(line_with(info, "Author:").contains(qEnvironmentVariable("USER"))) << info.toStdString();
    }
    // -meta prints the XMP metadata, which must carry a creator as well as the info dictionary's
    // author.
    const QString meta = poppler("pdfinfo", {"-meta", pdf});
    EXPECT_TRUE(meta.contains("<dc:creator>")) << meta.toStdString();
}

TEST_F(SweepReport, ALongRunPaginatesWithEveryRowOnceAndTheHeaderOnEveryPage)
{
    // Builds a 5000-row run directly in a journal, bypassing any sweep, so that pagination is
    // tested on a known row set.
    const QString journal = path("long.sqlite");
    constexpr int rows = 5000;
    {
        RunJournal j(journal);
        ASSERT_TRUE(j.is_open()) << j.error().toStdString();
        const qint64 id = j.begin_run("sweep source=Internal Load", {"SIM0001"},
                                      {"Sweep", "Internal Load (A)", "Efficiency (%)", "Power Loss (W)", "V1", "I1",
                                       "V2", "I2"});
        ASSERT_EQ(id, 1);
        for (int r = 0; r < rows; ++r) {
            const double x = 0.001 * (r + 1);
            // r / 2500 puts rows 0 to 2499 on curve 1 and the rest on curve 2. x runs from 1 mA at
            // row 0 to 5 A at row 4999.
            ASSERT_TRUE(j.append_point(id, {QString::number(1 + r / 2500), QString::number(x), QString::number(80 + r * 1e-3),
                                            QString::number(0.1 + x * 0.01), "12", QString::number(x * 0.45), "5",
                                            QString::number(x)}));
        }
        // Finished before the journal closes at the end of the block, so the program reads a
        // complete run.
        j.finish_run(id);
    }
    const QString pdf = path("long.pdf");
    ASSERT_EQ(run({"--journal", journal, "--report", "1", pdf}), 0) << err.toStdString();
    const QString text = pdf_text(pdf);
    // Only text from the table heading on is scanned, so numbered lines earlier in the report
    // cannot be mistaken for rows.
    const int table = text.indexOf("Recorded rows");
    ASSERT_GE(table, 0);
    // Row lines: the row's number, its curve, then numbers.
    const QRegularExpression row_line(R"(^\s*(\d+)\s+([12])\s+[0-9.]+ m?A\s)");
    std::vector<int> seen(rows + 1, 0);
    int pages_with_rows = 0;
    // pdftotext separates pages with form feeds, so each piece is one page.
    for (const QString &page : text.mid(table).split('\f')) {
        bool any = false;
        for (const QString &line : page.split('\n')) {
            const QRegularExpressionMatch m = row_line.match(line);
            if (!m.hasMatch())
                continue;
            const int n = m.captured(1).toInt();
            ASSERT_TRUE(n >= 1 && n <= rows) << line.toStdString();
            ++seen[n];
            any = true;
        }
        if (any) {
            ++pages_with_rows;
            EXPECT_TRUE(page.contains("Efficiency")) << "a page of rows without the header";
        }
    }
    // Each row number must appear exactly once: none lost at a page break and none repeated.
    for (int n = 1; n <= rows; ++n)
        ASSERT_EQ(seen[n], 1) << "row " << n;
    EXPECT_GT(pages_with_rows, 20);
}

TEST_F(SweepReport, ARunThatIsNotThereOrAJournalThatCannotBeReadExitsOne)
{
    // Opening and closing a RunJournal creates a valid journal that holds no runs.
    const QString journal = path("empty.sqlite");
    {
        RunJournal j(journal);
        ASSERT_TRUE(j.is_open());
    }
    // Exit code 1, a message naming the run, and no PDF left behind.
    EXPECT_EQ(run({"--journal", journal, "--report", "7", path("none.pdf")}), 1);
    EXPECT_TRUE(err.contains("no run 7")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(path("none.pdf")));

    QFile junk(path("junk.sqlite"));
    ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
    junk.write("this is not a journal\n");
    junk.close();
    // A file that is not a journal fails the same way, with its own message and no PDF.
    EXPECT_EQ(run({"--journal", path("junk.sqlite"), "--report", "1", path("none.pdf")}), 1);
    EXPECT_TRUE(err.contains("Run journal unavailable")) << err.toStdString();
    EXPECT_FALSE(QFile::exists(path("none.pdf")));
}
