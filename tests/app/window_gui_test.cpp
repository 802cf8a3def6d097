// The main window as a user on a 1366 x 768 screen meets it: the undocked sweep control and
// the spreadsheet show their texts whole, the window's layout comes back at the next start,
// warnings stay until read and go to a message log, closing in the middle of a sweep asks
// first, and the restore offer survives a termination while it is open.
#include "bench_window_fixture.h"

#include "controls/engineering_edit.h"
#include "controls/r_string_grid.h"
#include "core/ini_file.h"
#include "graph/graph_dialogs.h"
#include "graph/graph_docks.h"
#include "graph/trgraph.h"
#include "app/help_window.h"
#include "bench/run_journal.h"
#include "sim/converter_model.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QRadioButton>
#include <QSplitter>
#include <QTimer>
#include <QToolButton>

namespace {

// Captions of buttons and labels under root that are narrower than their text, or that reach
// past root's right edge (cut off by a scroll area that only scrolls vertically).
QStringList cut_captions(QWidget *root)
{
    QStringList cut;
    for (QWidget *w : root->findChildren<QWidget *>()) {
        if (!w->isVisibleTo(root) || w->width() == 0)
            continue;
        QString text;
        int needed = 0;
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty() && !label->wordWrap()) {
            text = label->text();
            needed = label->fontMetrics().horizontalAdvance(text);
        } else if (auto *button = qobject_cast<QAbstractButton *>(w); button && !button->text().isEmpty()) {
            text = button->text();
            needed = button->minimumSizeHint().width();
        } else {
            continue;
        }
        const int right = w->mapTo(root, QPoint(0, 0)).x() + w->width();
        if (w->width() < needed || right > root->width())
            cut << QStringLiteral("%1 \"%2\" %3 < %4 or ends at %5").arg(w->objectName(), text).arg(w->width()).arg(needed).arg(right);
    }
    return cut;
}

// With PX_SCREENSHOT_DIR set (a folder), a picture of widget goes there as name: run under
// Xvfb with QT_QPA_PLATFORM=xcb for the pictures of the documentation.
void save_picture(QWidget *widget, const char *name)
{
    const QString folder = qEnvironmentVariable("PX_SCREENSHOT_DIR");
    if (!folder.isEmpty()) {
        EXPECT_TRUE(widget->grab().save(folder + QLatin1Char('/') + QLatin1String(name)));
    }
}

class WindowTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 2; }
    void SetUp() override
    {
        BenchWindowTest::SetUp();
        window->dialogs().message = [this](const QString &, const QString &text) { messages << text; };
        window->dialogs().question = [this](const QString &, const QString &text) {
            questions << text;
            return answer;
        };
        start_measuring();
    }

    // Presses START on the Sweep page and ticks until the sweep runs.
    void start_sweep()
    {
        window->pc_main->setCurrentIndex(1);
        tick(2);
        window->ee_sweep_start->set_Value(0.001);
        window->ee_sweep_end_value->set_Value(0.1);
        window->bt_start_sweep->click();
        ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::sweeping; }, 10));
    }

    QStringList messages, questions;
    bool answer = false;
};

TEST_F(WindowTest, TheUndockedSweepControlShowsItsCaptionsWhole)
{
    window->show();
    window->undock_graph();
    QApplication::processEvents();
    TSweepDock *dock = window->sweep_dock();
    ASSERT_TRUE(dock->isVisible());
    EXPECT_LE(dock->frameGeometry().width(), 1366);
    const QStringList cut = cut_captions(dock);
    EXPECT_TRUE(cut.isEmpty()) << "dock " << dock->width() << " wide: " << cut.join(QStringLiteral("; ")).toStdString();
    save_picture(dock, "sweep-control-undocked.png");
    window->dock_graph();
}

TEST_F(WindowTest, GraphSetupOpenedFromTheGraphFitsTheScreen)
{
    start_sweep();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }, 400));
    window->show();
    auto *dialog = window->graph->findChild<TAxisDlg *>();
    ASSERT_NE(dialog, nullptr);
    QRect shown;
    QTimer::singleShot(0, dialog, [&] {
        QApplication::processEvents();
        shown = dialog->frameGeometry();
        save_picture(dialog, "graph-setup.png");
        dialog->cancel();
    });
    window->graph->show_graph_setup();
    EXPECT_GT(shown.height(), 0);
    EXPECT_LE(shown.height(), 768 - 68) << "a title bar and a task bar";
    EXPECT_LE(shown.width(), 1366);
}

TEST_F(WindowTest, SpreadsheetColumnsShowTheRecordedValuesWhole)
{
    start_sweep();
    ASSERT_TRUE(tick_until([this] { return window->state() == BenchState::idle; }, 400));
    window->pc_main->setCurrentIndex(2);
    window->show();
    QApplication::processEvents();
    TRStringGrid *grid = window->sg_data;
    ASSERT_GT(grid->RowCount(), 5);
    const QFontMetrics metrics = grid->fontMetrics();
    for (int row = 0; row < grid->RowCount(); ++row)
        for (int col = 1; col < grid->ColCount(); ++col)
            ASSERT_GE(grid->ColWidths(col), metrics.horizontalAdvance(grid->Cells(col, row)) + 4)
                << "column " << col << " row " << row << " \"" << grid->Cells(col, row).toStdString() << "\"";
}

} // namespace

namespace {

// Closes the window through its shutdown (which writes "PX2400.ini") and opens a new one on
// the same settings.
class LayoutMemoryTest : public WindowTest {
protected:
    void reopen()
    {
        window->request_shutdown();
        ASSERT_TRUE(tick_until([this] { return window->shutdown_complete(); }, 5));
        window.reset();
        window = std::make_unique<Tfm_px240>(backend);
        window->set_quit_on_shutdown(false);
    }
};

TEST_F(LayoutMemoryTest, SizePlaceUndockedWindowsAndSplittersComeBack)
{
    window->show();
    window->resize(1010, 640);
    window->move(37, 21);
    auto *splitter = window->findChild<QSplitter *>(QStringLiteral("sp_program"));
    ASSERT_NE(splitter, nullptr);
    window->pc_main->setCurrentIndex(3);
    QApplication::processEvents();
    splitter->setSizes({300, 250});
    const QList<int> splitter_sizes = splitter->sizes();
    window->undock_graph();
    window->sweep_dock()->resize(480, 560);
    QApplication::processEvents();
    const QSize window_size = window->size(), sweep_size = window->sweep_dock()->size();
    const QPoint place = window->pos();

    reopen();
    EXPECT_FALSE(window->graph_undocked()) << "applied only when the window shows";
    window->show();
    window->pc_main->setCurrentIndex(3);
    QApplication::processEvents();
    EXPECT_EQ(window->size(), window_size);
    EXPECT_EQ(window->pos(), place);
    EXPECT_TRUE(window->graph_undocked());
    EXPECT_EQ(window->sweep_dock()->size(), sweep_size);
    EXPECT_EQ(window->findChild<QSplitter *>(QStringLiteral("sp_program"))->sizes(), splitter_sizes);

    // Docked again and closed: the next start shows the graph docked.
    window->dock_graph();
    reopen();
    window->show();
    QApplication::processEvents();
    EXPECT_FALSE(window->graph_undocked());
}

TEST_F(LayoutMemoryTest, AWindowNeverShownOrNotRememberingKeepsTheSavedLayout)
{
    window->show();
    window->resize(1001, 701);
    QApplication::processEvents();
    reopen(); // saves 1001 x 701
    window->set_layout_remembered(false); // a headless run
    window->show();
    window->resize(1200, 740);
    QApplication::processEvents();
    reopen();
    EXPECT_TRUE(IniFile(ini_path()).read_string(QStringLiteral("Window"), QStringLiteral("geometry"), {}).size() > 0);
    window->show();
    QApplication::processEvents();
    EXPECT_EQ(window->size(), QSize(1001, 701));
}

} // namespace

namespace {

class WarningTest : public WindowTest {
protected:
    QString notice() const
    {
        window->refresh_displays();
        return window->findChild<QLabel *>(QStringLiteral("status_protective_action"))->text();
    }
    void heatsink_at(double temperature)
    {
        Heatsink &load = bench.meter(0).load_heatsink();
        load.thermal_resistance = 0; // hold the temperature where the test puts it
        load.ambient = load.temperature = temperature;
        clock.advance_ms(6000); // the next temperature poll is due
        tick(2);
    }
    QString log_text()
    {
        window->ac_message_log->trigger();
        auto *log = window->findChild<QWidget *>(QStringLiteral("fm_message_log"));
        EXPECT_NE(log, nullptr);
        EXPECT_TRUE(log && log->isVisible());
        auto *text = log ? log->findChild<QPlainTextEdit *>(QStringLiteral("m_messages")) : nullptr;
        return text ? text->toPlainText() : QString();
    }
};

TEST_F(WarningTest, AHeatsinkWarningStandsUntilTheHeatsinkCoolsAndGoesToTheLog)
{
    heatsink_at(76);
    ASSERT_TRUE(notice().contains(QStringLiteral("load heatsink above 75 C"))) << notice().toStdString();
    // Later messages never hide it: a power-limit cut waits behind it.
    window->warn(QStringLiteral("Meter 2: load current cut to 3.2 A by the 100 W limit"));
    heatsink_at(72); // still latched
    EXPECT_TRUE(notice().contains(QStringLiteral("load heatsink above 75 C"))) << notice().toStdString();
    EXPECT_TRUE(notice().contains(QStringLiteral("1 more"))) << notice().toStdString();
    EXPECT_TRUE(window->bt_acknowledge_warning->isVisibleTo(window.get()));

    heatsink_at(65); // released: the latch's warning goes, the waiting one shows
    EXPECT_TRUE(notice().contains(QStringLiteral("cut to 3.2 A"))) << notice().toStdString();
    EXPECT_FALSE(notice().contains(QStringLiteral("heatsink"))) << notice().toStdString();

    const QString log = log_text();
    const QStringList lines = log.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 3) << log.toStdString();
    const QRegularExpression stamped(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d  "));
    for (const QString &line : lines)
        EXPECT_TRUE(stamped.match(line).hasMatch()) << line.toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("Meter 1: load heatsink above 75 C")));
    EXPECT_TRUE(lines[1].contains(QStringLiteral("cut to 3.2 A")));
    EXPECT_TRUE(lines[2].contains(QStringLiteral("load heatsink below 70 C")));

    // New messages reach an open log.
    window->warn(QStringLiteral("Meter 1: servo stopped at the regulator's 60 W limit"));
    EXPECT_TRUE(log_text().endsWith(QStringLiteral("servo stopped at the regulator's 60 W limit")));
}

TEST_F(WarningTest, AWarningWithoutAConditionStandsUntilAcknowledged)
{
    window->warn(QStringLiteral("first"));
    window->warn(QStringLiteral("second"));
    tick(20); // the bar's other panels change; the warning stays
    EXPECT_TRUE(notice().endsWith(QStringLiteral("first (1 more)"))) << notice().toStdString();
    window->bt_acknowledge_warning->click();
    EXPECT_TRUE(notice().endsWith(QStringLiteral("second"))) << notice().toStdString();
    window->bt_acknowledge_warning->click();
    EXPECT_TRUE(notice().isEmpty());
    EXPECT_FALSE(window->bt_acknowledge_warning->isVisibleTo(window.get()));
    EXPECT_EQ(window->warnings().log().size(), 2u); // read, and still in the log
}

} // namespace

namespace {

class CloseDuringSweepTest : public WindowTest {
protected:
    void SetUp() override
    {
        WindowTest::SetUp();
        window->dialogs().stop_sweep_on_close = [this] {
            ++close_questions;
            return stop_answer;
        };
    }
    int close_questions = 0;
    bool stop_answer = false;
};

TEST_F(CloseDuringSweepTest, TheUserIsAskedAndNoKeepsTheSweepGoing)
{
    start_sweep();
    window->ac_exit->trigger();
    EXPECT_EQ(close_questions, 1);
    tick(3);
    EXPECT_EQ(window->state(), BenchState::sweeping);
    EXPECT_FALSE(window->shutdown_complete());

    // Yes: STOP, the sweep ends with its rows, then the window shuts down.
    stop_answer = true;
    window->ac_exit->trigger();
    EXPECT_EQ(close_questions, 2);
    ASSERT_TRUE(tick_until([this] { return window->shutdown_complete(); }, 20));
    EXPECT_GT(window->next_data_row(), 1) << "the recorded rows stay";
    EXPECT_EQ(window->sg_data->RowCount(), window->next_data_row());
}

TEST_F(CloseDuringSweepTest, ATerminationClosesWithoutAQuestion)
{
    start_sweep();
    window->close(); // what SIGTERM and SIGINT do
    EXPECT_EQ(close_questions, 0);
    ASSERT_TRUE(tick_until([this] { return window->shutdown_complete(); }, 5));
}

TEST_F(CloseDuringSweepTest, AHeadlessRunClosesWithoutAQuestion)
{
    window->dialogs().stop_sweep_on_close = nullptr; // nobody to answer
    start_sweep();
    window->ac_exit->trigger();
    ASSERT_TRUE(tick_until([this] { return window->shutdown_complete(); }, 5));
}

TEST_F(WindowTest, ARestoreOfferOpenAtATerminationStandsUntilAnswered)
{
    QTemporaryDir folder;
    RunJournal journal(folder.filePath(QStringLiteral("journal.sqlite")));
    ASSERT_TRUE(journal.is_open());
    window->set_journal(&journal);
    start_sweep();
    tick(4);
    window.reset(); // the program dies in the middle of the sweep
    ASSERT_TRUE(journal.latest_unfinished_run());

    window = std::make_unique<Tfm_px240>(backend);
    window->set_quit_on_shutdown(false);
    window->set_journal(&journal);
    // SIGTERM arrives while the question is open; the box closes unanswered.
    window->dialogs().question = [this](const QString &, const QString &) {
        window->close();
        tick();
        return false;
    };
    EXPECT_FALSE(window->offer_unfinished_run());
    EXPECT_TRUE(window->shutdown_complete());
    ASSERT_TRUE(journal.latest_unfinished_run()) << "the offer is lost";

    // The next start offers it again, and an answer settles it.
    window = std::make_unique<Tfm_px240>(backend);
    window->set_quit_on_shutdown(false);
    window->set_journal(&journal);
    window->dialogs().question = [](const QString &, const QString &) { return false; };
    EXPECT_FALSE(window->offer_unfinished_run());
    EXPECT_FALSE(journal.latest_unfinished_run());
}

} // namespace

namespace {

QString plain(QString text) { return text.remove(QLatin1Char('&')); }

QString manual_text()
{
    QFile file(find_manual_file());
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "manual not found";
    return QString::fromUtf8(file.readAll());
}

// The manual names menu entries as **Menu > Entry** (several entries joined by " / "): each
// must be in that menu of the window.
TEST_F(WindowTest, EveryMenuEntryTheManualNamesIsInThatMenu)
{
    QMap<QString, QStringList> menus;
    for (QAction *top : window->menuBar()->actions())
        if (QMenu *menu = top->menu())
            for (QAction *entry : menu->actions())
                menus[plain(top->text())] << plain(entry->text());
    const QRegularExpression named(QStringLiteral("\\*\\*([A-Za-z]+) > ([^*]+)\\*\\*"));
    int checked = 0;
    for (auto it = named.globalMatch(manual_text()); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        for (const QString &entry : m.captured(2).split(QStringLiteral(" / "))) {
            EXPECT_TRUE(menus.value(m.captured(1)).contains(entry.trimmed()))
                << m.captured(0).toStdString() << ": menu " << m.captured(1).toStdString() << " has "
                << menus.value(m.captured(1)).join(QStringLiteral(", ")).toStdString();
            ++checked;
        }
    }
    EXPECT_GE(checked, 8);
}

// The controls the manual's Sweeps section names in bold are captions (or list entries) on the
// Sweep page.
TEST_F(WindowTest, TheSweepControlsTheManualNamesAreOnTheSweepPage)
{
    const QString manual = manual_text();
    const int from = manual.indexOf(QStringLiteral("## Sweeps"));
    const QString sweeps = manual.mid(from, manual.indexOf(QStringLiteral("\n## "), from + 1) - from);
    QStringList captions;
    for (QWidget *w : window->ts_sweep->findChildren<QWidget *>()) {
        if (auto *label = qobject_cast<QLabel *>(w))
            captions << plain(label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(w))
            captions << plain(button->text());
        else if (auto *list = qobject_cast<QComboBox *>(w))
            for (int i = 0; i < list->count(); ++i)
                captions << list->itemText(i);
    }
    const QRegularExpression bold(QStringLiteral("\\*\\*([^*>]+)\\*\\*"));
    const QStringList answers{QStringLiteral("Yes"), QStringLiteral("No"), QStringLiteral("Sweep")};
    int checked = 0;
    for (auto it = bold.globalMatch(sweeps); it.hasNext();) {
        const QString name = it.next().captured(1);
        if (answers.contains(name))
            continue; // the answers of the closing question and the page's own name
        EXPECT_TRUE(captions.contains(name)) << name.toStdString();
        ++checked;
    }
    EXPECT_GE(checked, 10);
}

} // namespace
