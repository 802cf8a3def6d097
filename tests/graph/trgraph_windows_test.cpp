// The graph's dialogs (their effect on the settings record), the dock windows (requests,
// sizing, docking and undocking the graph) and the pictures (each type written and read
// back with a reader that is not ours).
#include "core/ini_file.h"
#include "graph/graph_dialogs.h"
#include "graph/graph_docks.h"
#include "graph/graph_export.h"
#include "graph/trgraph.h"
#include "panels/request_event.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProcess>
#include <QPushButton>
#include <QStandardPaths>
#include <QSvgRenderer>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QTimer>

#include "controls/num_edit.h"
#include "request_recorder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace
{

// Polls every 5 ms for an active modal widget, then stops the timer, schedules its deletion and
// runs the action once. It must be called before the call that opens the dialog, because that call
// blocks in the dialog's own event loop, and the timer fires inside that loop.
void when_modal(std::function<void(QWidget *)> act)
{
    auto *timer = new QTimer;
    timer->setInterval(5);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Until a modal widget appears, each tick does nothing and the timer keeps running.
        if (QWidget *w = QApplication::activeModalWidget()) {
            timer->stop();
            timer->deleteLater();
            act(w);
        }
    });
    timer->start();
}

// Looks up a child by object name and records a non-fatal failure carrying the name when it is
// missing, so the returned pointer can be null.
template <typename T> T *child(QWidget *w, const char *name)
{
    T *c = w->findChild<T *>(QString::fromLatin1(name));
    EXPECT_TRUE(c) << name;
    return c;
}

// ---- the setup dialog ----

struct DialogCase {
    // Printed as the case's name in failure messages through PrintTo below.
    const char *why;
    std::function<void(TRGraphArea &)> before; // the record the dialog opens on
    std::function<void(TAxisDlg *)> edit;      // what the user does
    // Reads the graph's settings record after OK has closed the dialog.
    std::function<void(const TRGraphArea &)> check;
};

// Lets gtest print a case by its description instead of dumping the struct's bytes.
void PrintTo(const DialogCase &c, std::ostream *os)
{
    *os << c.why;
}

class SetupDialog : public ::testing::TestWithParam<DialogCase>
{
};

// The order matters: the record is prepared, the dialog handler is queued, show_graph_setup blocks
// while the dialog runs the edit and clicks OK, and only then is the record checked.
TEST_P(SetupDialog, OkStoresTheControlsIntoTheSettings)
{
    const DialogCase &c = GetParam();
    TRGraph graph;
    graph.resize(400, 300);
    c.before(graph.area());
    // Capturing c by reference works because the lambda runs before show_graph_setup returns.
    when_modal([&c](QWidget *w) {
        auto *dlg = qobject_cast<TAxisDlg *>(w);
        ASSERT_TRUE(dlg);
        EXPECT_EQ(dlg->windowTitle(), QStringLiteral("Graph Setup"));
        c.edit(dlg);
        child<QPushButton>(dlg, "bt_ok")->click();
    });
    graph.show_graph_setup();
    c.check(graph.area());
}

void nothing(TRGraphArea &) {}

INSTANTIATE_TEST_SUITE_P(
    Controls, SetupDialog,
    ::testing::Values(
        DialogCase{"titles and the y2 axis",
                   nothing,
                   [](TAxisDlg *d) {
                       child<QLineEdit>(d, "edTitle")->setText(QStringLiteral("Buck"));
                       child<QLineEdit>(d, "edSubTitle")->setText(QStringLiteral("12 V in"));
                       child<QLineEdit>(d, "leXTitle")->setText(QStringLiteral("Output Current"));
                       child<QLineEdit>(d, "leYTitle2")->setText(QStringLiteral("Loss"));
                       // A click toggles the box; the check expects ShowY2Axis true, so the box
                       // opens unticked.
                       child<QCheckBox>(d, "cb_showY2Axis")->click();
                   },
                   [](const TRGraphArea &a) {
                       EXPECT_EQ(a.Title, QStringLiteral("Buck"));
                       EXPECT_EQ(a.Subtitle, QStringLiteral("12 V in"));
                       EXPECT_EQ(a.XAxis.Title, QStringLiteral("Output Current"));
                       EXPECT_EQ(a.Y2Axis.Title, QStringLiteral("Loss"));
                       EXPECT_TRUE(a.ShowY2Axis);
                   }},
        DialogCase{"x range list from mA to A reads the shown 100 as 100 A",
                   [](TRGraphArea &a) {
                       // The axis holds 0.001 to 0.1 A; shown in mA these are 1 and 100, which is
                       // what the edits display.
                       a.XAxis.Units = QStringLiteral("A");
                       a.XAxis.Range = -1;
                       a.XAxis.MinVal = 0.001;
                       a.XAxis.MaxVal = 0.1;
                   },
                   [](TAxisDlg *d) {
                       EXPECT_EQ(child<TNumEdit>(d, "neXMax")->Value(), 100);
                       EXPECT_EQ(child<QComboBox>(d, "cbXRange")->currentText(), QStringLiteral("mA"));
                       // Index 4 is the bare unit. The shown numbers are read in the new unit
                       // without conversion, so the record ends up with 1 A to 100 A at range 0.
                       child<QComboBox>(d, "cbXRange")->setCurrentIndex(4);
                   },
                   [](const TRGraphArea &a) {
                       EXPECT_EQ(a.XAxis.Range, 0);
                       EXPECT_EQ(a.XAxis.MaxVal, 100);
                       EXPECT_EQ(a.XAxis.MinVal, 1);
                   }},
        DialogCase{"typed limits, in the display unit, on y and y2",
                   [](TRGraphArea &a) { a.Y2Axis.Range = 1; },
                   [](TAxisDlg *d) {
                       // Y keeps its range of 0, so the typed values are stored as they are; y2
                       // has range 1, and its 2.5 is stored as 2.5 * 1000.
                       child<TNumEdit>(d, "neYMin")->setText(QStringLiteral("-5"));
                       child<TNumEdit>(d, "neYMax")->setText(QStringLiteral("95.5"));
                       child<TNumEdit>(d, "neYMax2")->setText(QStringLiteral("2.5"));
                   },
                   [](const TRGraphArea &a) {
                       EXPECT_EQ(a.YAxis.MinVal, -5);
                       EXPECT_EQ(a.YAxis.MaxVal, 95.5);
                       EXPECT_EQ(a.Y2Axis.MaxVal, 2500) << "2.5 k";
                   }},
        DialogCase{"check boxes of the x and y axes",
                   nothing,
                   [](TAxisDlg *d) {
                       // Each click toggles the box from the state the default record gives it,
                       // which is why several checks expect false.
                       child<QCheckBox>(d, "cbXLog")->click();
                       child<QCheckBox>(d, "cbXAutoScale")->click();
                       child<QCheckBox>(d, "cbXDisplayUnits")->click();
                       child<QCheckBox>(d, "cbYShowMajGrid")->click();
                       child<QCheckBox>(d, "cbXShowMinGRid")->click();
                       child<QCheckBox>(d, "cbYAutoscale2")->click();
                       child<QCheckBox>(d, "cbYDisplayUnits2")->click();
                   },
                   [](const TRGraphArea &a) {
                       EXPECT_EQ(a.XAxis.Style, TRAxisStyle::Log);
                       EXPECT_TRUE(a.XAxis.AutoRange);
                       EXPECT_TRUE(a.XAxis.ShowUnits);
                       EXPECT_FALSE(a.YAxis.ShowMajorGrid);
                       EXPECT_FALSE(a.XAxis.ShowMinorGrid);
                       EXPECT_FALSE(a.Y2Axis.AutoRange) << "y2 auto range was on";
                       EXPECT_TRUE(a.Y2Axis.ShowUnits);
                   }},
        DialogCase{"lists: digits, increments (the empty x item is 11), line widths, units",
                   nothing,
                   [](TAxisDlg *d) {
                       // These lists map index to index plus one: decimals 4 gives 5, minor
                       // increment 1 gives 2, and line widths 2 and 9 give 3 and 10.
                       child<QComboBox>(d, "cbYDecimals")->setCurrentIndex(4);
                       // Index 10 of the x increment list is its empty item, which is stored as
                       // 11.
                       child<QComboBox>(d, "cbXMajInc")->setCurrentIndex(10);
                       child<QComboBox>(d, "cbYMinInc")->setCurrentIndex(1);
                       child<QComboBox>(d, "cb_yaxis_line_width")->setCurrentIndex(2);
                       child<QComboBox>(d, "cb_y2axis_line_width")->setCurrentIndex(9);
                       child<QLineEdit>(d, "edYUnits")->setText(QStringLiteral("W"));
                       // Typing the unit W rebuilds the range list with prefixed names, mW at
                       // index 3, while the selection stays on index 4, the bare unit.
                       EXPECT_EQ(child<QComboBox>(d, "cbYRange")->itemText(3), QStringLiteral("mW"));
                       EXPECT_EQ(child<QComboBox>(d, "cbYRange")->currentIndex(), 4);
                   },
                   [](const TRGraphArea &a) {
                       EXPECT_EQ(a.YAxis.DecimalCount, 5);
                       EXPECT_EQ(a.XAxis.MajInc, 11);
                       EXPECT_EQ(a.YAxis.MinInc, 2);
                       EXPECT_EQ(a.YLineWidth, 3);
                       EXPECT_EQ(a.Y2LineWidth, 10);
                       EXPECT_EQ(a.YAxis.Units, QStringLiteral("W"));
                   }},
        DialogCase{"Data 9 Color sets the line and the marker colour; points and lines boxes",
                   nothing,
                   [](TAxisDlg *d) {
                       // Data 9 Color is style index 8, and setting it changes both the line
                       // colour and the marker colour; index 7 keeps black.
                       child<TColorComboBox>(d, "cb_YColor9")->set_colour(Qt::red);
                       child<TColorComboBox>(d, "cb_Y2Color1")->set_colour(QColor(0, 0, 128));
                       // One box on each side applies to all kDataCurveCount data curves of that
                       // axis at once.
                       child<QCheckBox>(d, "cb_yShowPoints")->click();
                       child<QCheckBox>(d, "cb_Y2ShowLines")->click();
                   },
                   [](const TRGraphArea &a) {
                       EXPECT_EQ(a.YAxis.CurveStyles[8].LineColor, QColor(Qt::red));
                       EXPECT_EQ(a.YAxis.CurveStyles[8].PointColor, QColor(Qt::red));
                       EXPECT_EQ(a.YAxis.CurveStyles[7].LineColor, QColor(Qt::black));
                       EXPECT_EQ(a.Y2Axis.CurveStyles[0].PointColor, QColor(0, 0, 128));
                       for (int n = 0; n < kDataCurveCount; ++n) {
                           EXPECT_FALSE(a.YAxis.CurveStyles[n].ShowPoints) << n;
                           EXPECT_TRUE(a.YAxis.CurveStyles[n].ShowLine) << n;
                           EXPECT_FALSE(a.Y2Axis.CurveStyles[n].ShowLine) << n;
                       }
                       // Style index 10 lies past the data curves, so the boxes leave it alone.
                       EXPECT_FALSE(a.YAxis.CurveStyles[10].ShowPoints) << "fit curves travel unchanged";
                       EXPECT_TRUE(a.YAxis.CurveStyles[10].ShowLine);
                   }}));

TEST(SetupDialogRules, CancelLeavesTheGraphAsItWas)
{
    TRGraph graph;
    graph.resize(400, 300);
    // The record is changed before the dialog opens, so Cancel must leave this value and
    // everything the edits touched exactly as they were.
    graph.area().YAxis.MajInc = 5;
    when_modal([](QWidget *w) {
        child<QCheckBox>(w, "cbYLog")->click();
        child<QCheckBox>(w, "cbXLog")->click();
        child<QLineEdit>(w, "edTitle")->setText(QStringLiteral("changed"));
        child<QPushButton>(w, "bt_cancel")->click();
    });
    graph.show_graph_setup();
    EXPECT_EQ(graph.area().YAxis.Style, TRAxisStyle::Linear);
    EXPECT_EQ(graph.area().XAxis.Style, TRAxisStyle::Linear);
    // Ticking a log box stores the linear increments in the Saved fields; Cancel must keep even
    // that from reaching the graph.
    EXPECT_EQ(graph.area().SavedYMinInc, 0);
    EXPECT_TRUE(graph.area().Title.isEmpty());
}

// This drives the dialog directly through set_area and ok, with no modal loop, since nothing here
// calls exec.
TEST(SetupDialogRules, LogBoxRemembersTheLinearIncrements)
{
    TAxisDlg dlg;
    TRGraphArea area;
    dlg.set_area(area);
    // Index 4 is increment 5 and index 1 is increment 2, the values the log box should keep.
    child<QComboBox>(&dlg, "cbYMajInc")->setCurrentIndex(4);
    child<QComboBox>(&dlg, "cbYMinInc")->setCurrentIndex(1);
    child<QCheckBox>(&dlg, "cbYLog")->click();
    EXPECT_FALSE(child<QComboBox>(&dlg, "cbYMajInc")->isEnabled());
    dlg.ok();
    // area() returns a copy, which the test then edits.
    TRGraphArea stored = dlg.area();
    EXPECT_EQ(stored.SavedYMajInc, 5);
    EXPECT_EQ(stored.SavedYMinInc, 2);
    // A log axis draws one division per decade: the range update rewrites the counts.
    stored.YAxis.MajInc = 3;
    stored.YAxis.MinInc = 10;
    dlg.set_area(stored);
    // Unticking log restores the saved 5 and 2 over the rewritten 3 and 10 and turns the increment
    // list back on.
    child<QCheckBox>(&dlg, "cbYLog")->click();
    EXPECT_EQ(child<QComboBox>(&dlg, "cbYMajInc")->currentText(), QStringLiteral("5"));
    EXPECT_EQ(child<QComboBox>(&dlg, "cbYMinInc")->currentText(), QStringLiteral("2"));
    EXPECT_TRUE(child<QComboBox>(&dlg, "cbYMajInc")->isEnabled());
}

TEST(SetupDialogRules, EnablingFollowsTheBoxes)
{
    TAxisDlg dlg;
    TRGraphArea area;
    area.Y2Axis.AutoRange = true;
    area.XAxis.ShowMajorGrid = false;
    dlg.set_area(area);
    // With y2 auto range on, its limit edits open disabled; x auto range is off by default, so its
    // edits stay enabled.
    EXPECT_FALSE(child<TNumEdit>(&dlg, "neYMin2")->isEnabled());
    EXPECT_FALSE(child<TNumEdit>(&dlg, "neYMax2")->isEnabled());
    EXPECT_TRUE(child<TNumEdit>(&dlg, "neXMin")->isEnabled());
    // The minor grid box follows the major grid box, which is off in this record.
    EXPECT_FALSE(child<QCheckBox>(&dlg, "cbXShowMinGRid")->isEnabled());
    child<QCheckBox>(&dlg, "cbXShowMajGrid")->click();
    EXPECT_TRUE(child<QCheckBox>(&dlg, "cbXShowMinGRid")->isEnabled());
    child<QCheckBox>(&dlg, "cbXAutoScale")->click();
    EXPECT_FALSE(child<TNumEdit>(&dlg, "neXMax")->isEnabled());
    child<QCheckBox>(&dlg, "cbXLog")->click();
    // A log x axis disables the increment lists, as it did for y above.
    EXPECT_FALSE(child<QComboBox>(&dlg, "cbXMinInc")->isEnabled());
}

TEST(SizeDialog, ReadsTheTwoFieldsAsWholePixels)
{
    Tdlg_size_graph dlg;
    EXPECT_EQ(dlg.windowTitle(), QStringLiteral("New Graph Size"));
    // Both fields open at 500.
    EXPECT_EQ(dlg.x(), 500);
    EXPECT_EQ(dlg.y(), 500);
    child<TNumEdit>(&dlg, "ne_width")->setText(QStringLiteral("640"));
    child<TNumEdit>(&dlg, "ne_height")->setText(QStringLiteral("0"));
    EXPECT_EQ(dlg.x(), 640);
    // A height of 0 is read as 1.
    EXPECT_EQ(dlg.y(), 1) << "no graph of no height";
}

// ---- dock windows ----

TEST(GraphDock, MenuCommandsBecomeRequests)
{
    // Collects each request sent to it as a pair of request number and argument.
    Recorder main_window;
    TGraphDock dock;
    dock.set_request_target(&main_window);
    // Clears, fires the named menu action, and returns the requests that one action sent.
    auto sent = [&](const char *action) {
        main_window.requests.clear();
        dock.findChild<QAction *>(QString::fromLatin1(action))->trigger();
        return main_window.requests;
    };
    using R = std::vector<std::pair<int, int>>;
    // On the first page, copy sends request 6 with argument 1, while the exports and saving the
    // data send their own numbers with argument 0.
    EXPECT_EQ(sent("mi_copy"), (R{{6, 1}}));
    EXPECT_EQ(sent("mi_export_bitmap"), (R{{4, 0}}));
    EXPECT_EQ(sent("mi_export_jpeg"), (R{{5, 0}}));
    EXPECT_EQ(sent("mi_save_data"), (R{{13, 0}}));
    // Select all is enabled only on the second page, and copy's argument follows the page: 1, then
    // 2.
    EXPECT_FALSE(dock.findChild<QAction *>(QStringLiteral("mi_select_all"))->isEnabled());
    dock.pages()->setCurrentIndex(1);
    EXPECT_TRUE(dock.findChild<QAction *>(QStringLiteral("mi_select_all"))->isEnabled());
    EXPECT_EQ(sent("mi_copy"), (R{{6, 2}}));
    EXPECT_EQ(sent("mi_select_all"), (R{{12, 0}}));

    main_window.requests.clear();
    // The test shows and enables the button itself before clicking it.
    dock.bt_sweep_control()->setVisible(true);
    dock.bt_sweep_control()->setEnabled(true);
    dock.bt_sweep_control()->click();
    EXPECT_EQ(dock.bt_sweep_control()->text(), QStringLiteral("STOP SWEEP"));
    dock.bt_sweep_control()->click();
    EXPECT_EQ(dock.bt_sweep_control()->text(), QStringLiteral("START SWEEP"));
    // Each click flips the label, and start and stop send 14 and 15 in click order.
    EXPECT_EQ(main_window.requests, (R{{14, 0}, {15, 0}}));

    dock.show();
    main_window.requests.clear();
    // The close is accepted, and the only request is 3.
    EXPECT_TRUE(dock.close());
    EXPECT_EQ(main_window.requests, (R{{3, 0}})) << "closing asks the main window to dock back";
}

TEST(GraphDock, ViewSizeAgainstTheScreen)
{
    Recorder main_window;
    TGraphDock dock;
    dock.set_request_target(&main_window);
    using R = std::vector<std::pair<int, int>>;

    // A 1000 by 1000 view does not fit a 1024 by 768 screen, so the dock takes the screen less 50
    // on each side, 974 by 718, placed at x = 50. It sends 8 and then the view's width and height
    // as 9 and 10.
    dock.set_screen_size(QSize(1024, 768));
    dock.set_graph_view_size(1000, 1000);
    EXPECT_EQ(dock.size(), QSize(974, 718));
    EXPECT_EQ(dock.pos(), QPoint(50, 0));
    EXPECT_EQ(main_window.requests, (R{{8, 0}, {9, 1000}, {10, 1000}}));

    main_window.requests.clear();
    dock.set_screen_size(QSize(2560, 1440));
    dock.set_graph_view_size(500, 500);
    // A view that fits gets a frame 16 wider and 111 taller than the view, 516 by 611, and only
    // request 7.
    EXPECT_EQ(dock.size(), QSize(516, 611));
    EXPECT_EQ(main_window.requests, (R{{7, 0}}));

    // The custom size runs the size dialog.
    main_window.requests.clear();
    // Queued before the menu action, because the action opens the size dialog modally.
    when_modal([](QWidget *w) {
        child<TNumEdit>(w, "ne_width")->setText(QStringLiteral("640"));
        child<TNumEdit>(w, "ne_height")->setText(QStringLiteral("480"));
        child<QPushButton>(w, "bt_ok")->click();
    });
    dock.findChild<QAction *>(QStringLiteral("mi_view_custom"))->trigger();
    // The custom 640 by 480 gets the same margins: 640 + 16 = 656 and 480 + 111 = 591.
    EXPECT_EQ(dock.size(), QSize(656, 591));
    EXPECT_EQ(main_window.requests, (R{{7, 0}}));

    dock.show();
    main_window.requests.clear();
    // A resize by the user, made after the dock is shown, sends 7 among its requests.
    dock.resize(700, 650); // the user's resize
    EXPECT_NE(std::find(main_window.requests.begin(), main_window.requests.end(), std::pair<int, int>{7, 0}),
              main_window.requests.end());
}

// What the main window does with the requests, reduced to the graph's part.
TEST(GraphDock, UndockAndDockTheGraph)
{
    QWidget home; // the Sweep page's scroll box
    home.resize(640, 480);
    auto *graph = new TRGraph(&home);
    graph->setObjectName(QStringLiteral("graph"));
    graph->setAlign(alClient);
    home.show();
    graph->add_point(1, 1, 1, 0);
    graph->add_point(1, 2, 3, 0);
    graph->refresh_graph();

    TGraphDock dock;
    Recorder main_window;
    dock.set_request_target(&main_window);
    // Moving the graph into the dock's scroll host is the undocking; it keeps alClient from home.
    graph->setParent(dock.sb_graph()->host()); // undock
    graph->show();
    dock.show();
    // The events are processed after sizing so that the layout settles before the sizes are
    // compared.
    dock.set_graph_view_size(500, 500);
    QApplication::processEvents();
    EXPECT_EQ(graph->size(), dock.sb_graph()->viewport()->size()) << "the graph fills the scroll box";

    // A view that does not fit: a fixed size, scrolled.
    graph->setAlign(alNone);
    // With alNone the graph keeps its fixed size, and the host grows to at least that width so the
    // scroll box scrolls over it.
    graph->resize(1000, 1000);
    QApplication::processEvents();
    EXPECT_EQ(graph->size(), QSize(1000, 1000));
    EXPECT_GE(dock.sb_graph()->host()->width(), 1000) << "the scroll box scrolls over the graph";
    EXPECT_TRUE(main_window.requests.size() > 0);

    // Dock back: the graph fills its home again and still draws its curves.
    graph->setParent(&home);
    // Back under home with alClient, the graph takes home's 640 by 480 again.
    graph->setAlign(alClient);
    graph->show();
    dock.hide();
    EXPECT_EQ(graph->size(), QSize(640, 480));
    graph->refresh_graph();
    EXPECT_EQ(graph->back_buffer().size(), QSize(640, 480));
    // Both points added before undocking survive both moves.
    EXPECT_EQ(graph->model().curve(1).points.size(), 2u);
}

TEST(SweepDock, FrameAndPanel)
{
    // The dock opens with its title and a size of 230 by 543 before any panel is set.
    TSweepDock dock;
    EXPECT_EQ(dock.windowTitle(), QStringLiteral("PX2400  CONTROL"));
    EXPECT_EQ(dock.size(), QSize(230, 543));
    auto *panel = new QWidget;
    dock.set_panel(panel);
    dock.show();
    QApplication::processEvents();
    EXPECT_EQ(panel->parentWidget(), &dock);
    // set_panel makes the dock the panel's parent and lets the panel fill the whole window.
    EXPECT_EQ(panel->size(), dock.size()) << "the panel fills the window";
}

// ---- pictures ----

class Pictures : public ::testing::Test
{
  protected:
    // Sets up one picture shared by all tests below: a 420 by 310 graph whose red curve, 3 pixels
    // wide, runs flat across y = 5.
    void SetUp() override
    {
        graph.resize(420, 310);
        graph.show();
        TRGraphArea &a = graph.area();
        a.Title = QStringLiteral("Efficiency");
        // Fixed axes from 0 to 10 with no major grid keep grid lines off the curve's row.
        for (TRAxis *axis : {&a.XAxis, &a.YAxis}) {
            axis->MinVal = 0;
            axis->MaxVal = 10;
            axis->MajInc = 5;
            axis->ShowMajorGrid = false;
        }
        a.YAxis.CurveStyles[0].LineColor = Qt::red;
        a.YAxis.CurveStyles[0].PointColor = Qt::red;
        a.YLineWidth = 3;
        // Eleven points at x = 0 to 10, all at y = 5, span the whole x axis.
        for (int i = 0; i <= 10; ++i)
            graph.add_point(1, i, 5, 0);
        graph.refresh_graph();
        // The pixel row of the first point is the curve's row in every picture of the graph's
        // size.
        row = graph.model().curve(1).points[0].py;
    }
    // Red along the curve's row, in a picture of the graph's size.
    static bool shows_the_curve(const QImage &image, int row)
    {
        // Counts strongly red pixels along the row: for 420 wide, more than 210 of them mean the
        // curve is there.
        int red = 0;
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, row);
            red += c.red() > 200 && c.green() < 80 && c.blue() < 80;
        }
        return red > image.width() / 2;
    }
    QString path(const char *name) const { return dir.filePath(QString::fromLatin1(name)); }

    // Removed with the fixture, together with every file written into it.
    QTemporaryDir dir;
    TRGraph graph;
    int row = 0;
};

TEST_F(Pictures, BitmapJpegAndPngDecodeToTheGraph)
{
    // Each save path is decoded by Qt's reader at the graph's size and must show the curve.
    graph.save_bitmap_file(path("g.bmp"));
    graph.save_jpeg_file(path("g.jpg"));
    graph.save_picture_file(path("g.png"), PictureKind::Png);
    for (const char *name : {"g.bmp", "g.jpg", "g.png"}) {
        QImageReader reader(path(name));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << name << reader.errorString().toStdString();
        EXPECT_EQ(image.size(), QSize(420, 310)) << name;
        EXPECT_TRUE(shows_the_curve(image, row)) << name;
    }
    // The reader identifies the format from the file's content, which confirms the bytes and not
    // just the extension.
    EXPECT_EQ(QImageReader(path("g.bmp")).format(), QByteArray("bmp"));
    EXPECT_EQ(QImageReader(path("g.jpg")).format(), QByteArray("jpeg"));
    // Lossless formats hold the back buffer exactly.
    const QImage back = graph.back_buffer().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(QImage(path("g.bmp")).convertToFormat(QImage::Format_RGB32), back);
    EXPECT_EQ(QImage(path("g.png")).convertToFormat(QImage::Format_RGB32), back);
}

TEST_F(Pictures, SvgIsAVectorDrawingOfTheGraph)
{
    graph.save_picture_file(path("g.svg"), PictureKind::Svg);
    QFile file(path("g.svg"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray svg = file.readAll();
    // Both checks read the raw file text.
    EXPECT_TRUE(svg.contains("<svg"));
    EXPECT_TRUE(svg.contains("Efficiency")) << "text stays text";
    EXPECT_FALSE(svg.contains("<image")) << "no embedded raster";
    // The renderer parses the file on its own, and its view box must match the widget's size.
    QSvgRenderer renderer(path("g.svg"));
    ASSERT_TRUE(renderer.isValid());
    EXPECT_EQ(renderer.viewBox(), QRect(0, 0, 420, 310));
    // Drawn at twice the size it stays a picture of the graph.
    QImage big(840, 620, QImage::Format_RGB32);
    big.fill(Qt::white);
    QPainter painter(&big);
    // The renderer scales the view box to the 840 by 620 device, so the curve's row doubles.
    renderer.render(&painter);
    painter.end();
    EXPECT_TRUE(shows_the_curve(big, 2 * row));
}

TEST_F(Pictures, PdfIsOnePageOfTheGraphsSize)
{
    graph.save_picture_file(path("g.pdf"), PictureKind::Pdf);
    QFile file(path("g.pdf"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.read(5) == "%PDF-");
    // Without the external tool, the check on the file's header still runs, and the test is then
    // skipped.
    const QString pdftoppm = QStandardPaths::findExecutable(QStringLiteral("pdftoppm"));
    if (pdftoppm.isEmpty())
        GTEST_SKIP() << "pdftoppm not installed (poppler-utils, in scripts/install-deps)";
    // Rasterised at 96 dpi the page is the graph, pixel for pixel in size.
    QProcess p;
    // A single PNG at 96 dpi; pdftoppm adds the .png extension to the given prefix.
    p.start(pdftoppm, {QStringLiteral("-r"), QStringLiteral("96"), QStringLiteral("-png"), QStringLiteral("-singlefile"),
                       path("g.pdf"), path("from_pdf")});
    // Thirty seconds at most for the tool to finish.
    ASSERT_TRUE(p.waitForFinished(30000));
    ASSERT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    const QImage image(path("from_pdf.png"));
    ASSERT_FALSE(image.isNull());
    // A tolerance of one pixel allows for rounding when the page is converted to pixels.
    EXPECT_NEAR(image.width(), 420, 1);
    EXPECT_NEAR(image.height(), 310, 1);
    EXPECT_TRUE(shows_the_curve(image, row));
}

TEST_F(Pictures, UnwritableFileRaisesTheWriteErrorAndLeavesNoFile)
{
    // The folder does not exist, so every kind of save must fail.
    const QString bad = dir.filePath(QStringLiteral("no/such/folder/g.bmp"));
    // Each kind must throw FileWriteError, whose message names the path.
    for (PictureKind kind : {PictureKind::Bitmap, PictureKind::Jpeg, PictureKind::Svg, PictureKind::Pdf}) {
        try {
            graph.save_picture_file(bad, kind);
            ADD_FAILURE() << "no error for kind " << int(kind);
        } catch (const FileWriteError &e) {
            EXPECT_EQ(e.message(), QStringLiteral("Unable to write to ") + bad);
        }
    }
    // No failed write may leave a file behind.
    EXPECT_FALSE(QFile::exists(bad));
}

TEST_F(Pictures, OverwriteIsAskedAndCancelKeepsTheFile)
{
    {
        // Known content lets the test tell whether Cancel kept the file.
        QFile f(path("old.jpg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep me");
    }
    QString asked;
    when_modal([&asked](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        asked = box->text();
        box->button(QMessageBox::Cancel)->click();
    });
    // Cancel makes the write return false and leaves the old bytes untouched.
    EXPECT_FALSE(write_graph_picture(&graph, graph, path("old.jpg"), PictureKind::Jpeg));
    EXPECT_EQ(asked, QStringLiteral("old.jpg already exists. Overwrite?"));
    QFile kept(path("old.jpg"));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep me"));
    kept.close();

    // OK replaces the old bytes with a real JPEG of the graph's size.
    when_modal([](QWidget *w) { qobject_cast<QMessageBox *>(w)->button(QMessageBox::Ok)->click(); });
    EXPECT_TRUE(write_graph_picture(&graph, graph, path("old.jpg"), PictureKind::Jpeg));
    EXPECT_EQ(QImage(path("old.jpg")).size(), QSize(420, 310));

    // A new file is written without a question, its type by its extension.
    EXPECT_TRUE(write_graph_picture(&graph, graph, path("new.svg"), PictureKind::Bitmap));
    // The .svg extension wins over the Bitmap kind that was passed.
    EXPECT_TRUE(QSvgRenderer(path("new.svg")).isValid());
}

TEST_F(Pictures, CopyPutsTheGraphOnTheClipboard)
{
    // The clipboard gets both the image and the JPEG bytes under the image/jpeg type.
    graph.copy_jpeg_to_clipboard();
    const QMimeData *data = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(data);
    const QImage image = qvariant_cast<QImage>(data->imageData());
    EXPECT_EQ(image.size(), QSize(420, 310));
    EXPECT_TRUE(shows_the_curve(image, row));
    EXPECT_EQ(QImage::fromData(data->data(QStringLiteral("image/jpeg")), "JPG").size(), QSize(420, 310));
}

TEST_F(Pictures, ExportDialogOffersEveryTypeAndRemembersTheFile)
{
    // last holds the previous export's path and must change only when an export succeeds.
    QString last = path("earlier.bmp");
    QStringList offered;
    when_modal([&](QWidget *w) {
        auto *dialog = qobject_cast<QFileDialog *>(w);
        ASSERT_TRUE(dialog);
        offered = dialog->nameFilters();
        // accept is invoked as a slot, so the dialog closes as if the user had pressed the button.
        dialog->selectFile(path("shot")); // no extension typed
        QMetaObject::invokeMethod(dialog, "accept");
    });
    // The extension of the chosen kind is appended to the bare name, and last takes the full path.
    EXPECT_TRUE(export_graph_picture(&graph, graph, PictureKind::Jpeg, last));
    // The filter for the chosen kind comes first, followed by the others in a fixed order.
    EXPECT_EQ(offered, (QStringList{"JPEG File (*.jpg)", "Bitmap File (*.bmp)", "PNG File (*.png)",
                                    "SVG File (*.svg)", "PDF File (*.pdf)"}));
    EXPECT_EQ(last, path("shot.jpg"));
    EXPECT_EQ(QImageReader(path("shot.jpg")).format(), QByteArray("jpeg"));

    // A rejected dialog makes the export return false.
    when_modal([&](QWidget *w) { qobject_cast<QFileDialog *>(w)->reject(); });
    EXPECT_FALSE(export_graph_picture(&graph, graph, PictureKind::Bitmap, last));
    EXPECT_EQ(last, path("shot.jpg")) << "a cancelled export changes nothing";
}

TEST(PictureKinds, ByExtension)
{
    // The extension is matched without regard to case, and the folder part is ignored.
    EXPECT_EQ(picture_kind_for(QStringLiteral("a/B.BMP")), PictureKind::Bitmap);
    EXPECT_EQ(picture_kind_for(QStringLiteral("x.jpeg")), PictureKind::Jpeg);
    EXPECT_EQ(picture_kind_for(QStringLiteral("x.jpg")), PictureKind::Jpeg);
    EXPECT_EQ(picture_kind_for(QStringLiteral("x.Pdf")), PictureKind::Pdf);
    // An unknown extension gives a result that tests false.
    EXPECT_FALSE(picture_kind_for(QStringLiteral("x.tiff")));
    EXPECT_EQ(picture_filters(PictureKind::Jpeg).first(), QStringLiteral("JPEG File (*.jpg)"));
    // Every kind gets all five filters, with its own filter first.
    EXPECT_EQ(picture_filters(PictureKind::Bitmap).size(), 5);
}

// The settings keys through the widget, into a real file.
TEST(GraphSettingsWidget, SavedAndLoadedThroughTheSetupFile)
{
    // Round trip through a real file: save under the section Main, write the file, then load it
    // into a fresh graph.
    QTemporaryDir dir;
    const QString file_name = dir.filePath(QStringLiteral("run.ems"));
    TRGraph a;
    a.setTitle(QStringLiteral("Boost"));
    a.model().labels.push_back(TRLabel{10, 20, QStringLiteral("L1")});
    IniFile out(file_name);
    a.save_graph_settings(out, QStringLiteral("Main"));
    out.save();
    TRGraph b;
    // The title and the label list both come back from the file.
    b.load_graph_settings(IniFile(file_name), QStringLiteral("Main"));
    EXPECT_EQ(b.Title(), QStringLiteral("Boost"));
    ASSERT_EQ(b.model().labels.size(), 1u);
    EXPECT_EQ(b.model().labels[0].text, QStringLiteral("L1"));
}

} // namespace
