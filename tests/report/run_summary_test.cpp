// The report's summary figures against values worked out by hand, and the paper size by locale.
#include "report/pdf_report.h"
#include "report/run_summary.h"

#include <gtest/gtest.h>

namespace
{

QStringList row(int curve, double x, double efficiency, double loss, double v1 = 12, double i1 = 0.1)
{
    return {QString::number(curve), QString::number(x, 'g', 17), QString::number(efficiency, 'g', 17),
            QString::number(loss, 'g', 17), QString::number(v1, 'g', 17), QString::number(i1, 'g', 17)};
}

const std::vector<RangeColumn> meter_columns{{4, "Meter 1 V1", "V", "input"}, {5, "Meter 1 I1", "A", "input"}};

} // namespace

TEST(RunSummary, FiguresOfOneCurveWorkedOutByHand)
{
    // x from 1 to 5: 10 % lies at 1.4 (between 1 and 3), 50 % at 3 (a recorded point), 100 % at 5.
    const std::vector<QStringList> rows{row(1, 1, 80, 0.5, 11.9, 0.01), row(1, 3, 90, 0.3, 12.0, 0.2),
                                        row(1, 5, 85, 0.9, 11.8, 0.5)};
    const auto curves = summarize_curves(rows, meter_columns);
    ASSERT_EQ(curves.size(), 1u);
    const CurveSummary &s = curves[0];
    EXPECT_EQ(s.curve, 1);
    EXPECT_EQ(s.points, 3);
    EXPECT_DOUBLE_EQ(s.peak_efficiency, 90);
    EXPECT_DOUBLE_EQ(s.peak_x, 3);
    EXPECT_DOUBLE_EQ(s.peak_loss, 0.3);

    // 10 %: 80 + (90 - 80) * (1.4 - 1) / (3 - 1) = 82; loss 0.5 + (0.3 - 0.5) * 0.2 = 0.46
    EXPECT_DOUBLE_EQ(s.levels[0].x, 1.4);
    EXPECT_NEAR(s.levels[0].efficiency, 82, 1e-12);
    EXPECT_NEAR(s.levels[0].loss, 0.46, 1e-12);
    EXPECT_TRUE(s.levels[0].interpolated);
    EXPECT_TRUE(s.levels[0].valid);
    // 50 % and 100 % fall on recorded points: measured, not interpolated.
    EXPECT_DOUBLE_EQ(s.levels[1].x, 3);
    EXPECT_DOUBLE_EQ(s.levels[1].efficiency, 90);
    EXPECT_FALSE(s.levels[1].interpolated);
    EXPECT_DOUBLE_EQ(s.levels[2].x, 5);
    EXPECT_DOUBLE_EQ(s.levels[2].loss, 0.9);
    EXPECT_FALSE(s.levels[2].interpolated);

    ASSERT_EQ(s.ranges.size(), 2u);
    EXPECT_DOUBLE_EQ(s.ranges[0].min, 11.8);
    EXPECT_DOUBLE_EQ(s.ranges[0].max, 12.0);
    EXPECT_DOUBLE_EQ(s.ranges[1].min, 0.01);
    EXPECT_DOUBLE_EQ(s.ranges[1].max, 0.5);
}

TEST(RunSummary, CurvesApartUnreadableRowsLeftOutAndBothDirectionsOfASweep)
{
    const std::vector<QStringList> rows{
        // curve 2 listed first: curves keep the order they first appear in
        row(2, 0, 50, 1.0), row(2, 10, 70, 3.0),
        // curve 1 goes up and back down (bidirectional), with a row whose efficiency is empty
        row(1, 2, 60, 0.2), row(1, 4, 64, 0.4), row(1, 4, 66, 0.5), row(1, 2, 62, 0.3),
        {"1", "3", "", "0.1", "12", "0.1"},
        // a row whose curve number does not read belongs to no curve
        {"x", "3", "99", "0.1", "12", "0.1"}};
    const auto curves = summarize_curves(rows, {});
    ASSERT_EQ(curves.size(), 2u);

    EXPECT_EQ(curves[0].curve, 2);
    // 10 % of 0..10 is 1: 50 + 20 * 0.1 = 52; loss 1 + 2 * 0.1 = 1.2
    EXPECT_NEAR(curves[0].levels[0].efficiency, 52, 1e-12);
    EXPECT_NEAR(curves[0].levels[0].loss, 1.2, 1e-12);
    EXPECT_NEAR(curves[0].levels[1].efficiency, 60, 1e-12);

    const CurveSummary &c1 = curves[1];
    EXPECT_EQ(c1.curve, 1);
    EXPECT_EQ(c1.points, 4); // the row without an efficiency is not a point of the figures
    EXPECT_DOUBLE_EQ(c1.peak_efficiency, 66);
    EXPECT_DOUBLE_EQ(c1.peak_x, 4);
    // x = 2 and 4 were measured twice: the first pass counts. 10 % (x = 2.2) and 50 % (x = 3)
    // lie between (2, 60) and (4, 64) of the way up: 60.4 and 62.
    EXPECT_NEAR(c1.levels[0].efficiency, 60.4, 1e-12);
    EXPECT_NEAR(c1.levels[1].efficiency, 62, 1e-12);
    EXPECT_TRUE(c1.levels[1].interpolated);
    EXPECT_DOUBLE_EQ(c1.levels[2].efficiency, 64);
}

TEST(RunSummary, ASinglePointIsItsOwnRange)
{
    const auto curves = summarize_curves({row(1, 0.5, 77, 0.25)}, {});
    ASSERT_EQ(curves.size(), 1u);
    for (const LevelFigure &level : curves[0].levels) {
        EXPECT_TRUE(level.valid);
        EXPECT_FALSE(level.interpolated);
        EXPECT_DOUBLE_EQ(level.efficiency, 77);
    }
    EXPECT_TRUE(summarize_curves({{"1", "a", "b", "c"}}, {}).empty());
}

TEST(ReportPage, LetterWhereTheLocaleUsesIt)
{
    const struct {
        QLocale locale;
        QPageSize::PageSizeId page;
    } cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), QPageSize::Letter}, // imperial measures
        {QLocale(QLocale::English, QLocale::Canada), QPageSize::Letter},       // metric, Letter paper
        {QLocale(QLocale::Spanish, QLocale::Mexico), QPageSize::Letter},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), QPageSize::A4},
        {QLocale(QLocale::German, QLocale::Germany), QPageSize::A4},
        {QLocale(QLocale::C), QPageSize::A4},
    };
    for (const auto &c : cases)
        EXPECT_EQ(report_page_size(c.locale), c.page) << c.locale.name().toStdString();
}

TEST(ReportText, CellsInEngineeringNotationWithTheHeadersUnit)
{
    EXPECT_EQ(header_units("Internal Load (A)"), "A");
    EXPECT_EQ(header_units("V1"), "");
    EXPECT_EQ(report_cell_text("1.234E-3", "A"), "1.234 mA");
    EXPECT_EQ(report_cell_text("87.3", "%"), "87.30 %");
    EXPECT_EQ(report_cell_text("12.0000", ""), "12.00");
    EXPECT_EQ(report_cell_text("", "V"), "");
    EXPECT_EQ(report_cell_text("n/a", "V"), "n/a");

    ::SweepReport report;
    report.sweep_variable = "Internal Load";
    report.started = QDateTime(QDate(2026, 12, 13), QTime(9, 30));
    EXPECT_EQ(default_report_file_name(report), "Internal-Load-2026-12-13.pdf");
    report.sweep_variable = "V1+";
    EXPECT_EQ(default_report_file_name(report), "V1--2026-12-13.pdf");
}
