// File > Report... in the window: the run on screen, with the graph as the user left it, the
// meter's serial and firmware, and a warning the panel announced during the run.
#include "app/bench_window_fixture.h"

#include "bench/run_journal.h"
#include "graph/trgraph.h"

#include <QAction>
#include <QComboBox>
#include <QDate>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>

namespace
{

class ReportWindowTest : public BenchWindowTest
{
};

} // namespace

TEST_F(ReportWindowTest, ReportOfTheRunOnScreen)
{
    RunJournal journal(config.path() + QStringLiteral("/journal.sqlite"));
    ASSERT_TRUE(journal.is_open());
    window->set_journal(&journal);
    start_measuring();
    window->pc_main->setCurrentIndex(1);
    tick(2);
    window->cb_sweep_source->setCurrentIndex(sweep_v1_plus);
    window->rb_sweep_linear->click();
    window->bt_start_sweep->click();
    ASSERT_TRUE(tick_until([this] { return window->spreadsheet_rows().size() >= 3; }));
    emit window->panel(0)->protective_action(QStringLiteral("Meter 1: load cut to 100 W"));
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }, 400));
    // A label placed on the graph after the run belongs to the report's graph.
    window->graph->model().labels.push_back({40, 40, QStringLiteral("DUT rev B"), false, Qt::red, true});

    QString proposed;
    const QString file = config.path() + QStringLiteral("/report.pdf");
    window->dialogs().report_file = [&](const QString &name) {
        proposed = name;
        return file;
    };
    QAction *report = window->findChild<QAction *>(QStringLiteral("ac_report"));
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->text(), QStringLiteral("&Report..."));
    report->trigger();
    EXPECT_TRUE(proposed.endsWith(QStringLiteral("V1--%1.pdf").arg(QDate::currentDate().toString("yyyy-MM-dd"))))
        << proposed.toStdString();
    ASSERT_TRUE(QFile::exists(file));

    QProcess text;
    text.start("pdftotext", {"-layout", file, "-"});
    ASSERT_TRUE(text.waitForFinished(60000));
    const QString pdf = QString::fromUtf8(text.readAllStandardOutput());
    EXPECT_TRUE(pdf.contains("Efficiency sweep: V1+")) << pdf.toStdString();
    EXPECT_TRUE(pdf.contains("DUT rev B"));
    EXPECT_TRUE(pdf.contains(window->panel(0)->serial_number()));
    EXPECT_TRUE(pdf.contains("Meter 1: load cut to 100 W"));
    EXPECT_FALSE(pdf.contains("not recorded")) << "the firmware is known"; // the Meters table's blank
}
