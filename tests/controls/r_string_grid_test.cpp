/*
 * Exercises TRStringGrid through real Qt mouse and key events on a shown widget, and
 * TRStringGridModel directly. The GridTest fixture fills a 5-by-4 grid whose row 0 and column 0
 * act as headers. Its helpers turn grid (col, row) coordinates into header-section or viewport
 * points, so each click lands where a user's would. Clipboard and selection_text results are
 * compared as tab-separated cells, with each row ending in a carriage return; whole-column and
 * whole-row selections also carry the header cells. The model tests check the compact cell store
 * against a plain vector, and check how row 0 and column 0 become header data.
 */
#include "controls/r_string_grid.h"
#include "controls/r_string_grid_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>
#include <random>

namespace
{

// A 5-column grid: header row "#", "A".."D"; column 0 numbers the rows; cells "<col><row>".
class GridTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        grid.resize(600, 300);
        grid.set_ColCount(5);
        grid.set_RowCount(4);
        grid.set_row_texts(0, {"#", "A", "B", "C", "D"});
        for (int row = 1; row < 4; ++row)
            grid.set_row_texts(row, {QString::number(row), QString("a%1").arg(row), QString("b%1").arg(row),
                                     QString("c%1").arg(row), QString("d%1").arg(row)});
        grid.show();
        // The helpers read header and cell geometry, which needs a laid-out, exposed window, so
        // the test stops here if the window never appears.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
    }

    void click_column_header(int col, Qt::KeyboardModifiers mods = {})
    {
        QHeaderView *header = grid.horizontalHeader();
        // Header sections count from the first non-fixed column: with one fixed column, grid
        // column 3 is section 2.
        const int section = col - grid.FixedCols();
        // The point is the middle of the section in the header viewport's own coordinates, which
        // is where QTest::mouseClick expects it.
        const QPoint at(header->sectionViewportPosition(section) + header->sectionSize(section) / 2,
                        header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, mods, at);
    }

    void click_row_header(int row, Qt::KeyboardModifiers mods = {})
    {
        QHeaderView *header = grid.verticalHeader();
        // Rows map the same way: with one fixed row, grid row 2 is section 1.
        const int section = row - grid.FixedRows();
        const QPoint at(header->width() / 2,
                        header->sectionViewportPosition(section) + header->sectionSize(section) / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, mods, at);
    }

    QPoint cell_centre(int col, int row)
    {
        // index_of turns grid coordinates into a model index; visualRect gives that cell's
        // rectangle in viewport coordinates.
        return grid.visualRect(grid.grid_model()->index_of(col, row)).center();
    }

    TRStringGrid grid;
};

TEST_F(GridTest, SingleClickNeverEditsDoubleClickEditsAndEnterEnds)
{
    QSignalSpy end_edit(&grid, &TRStringGrid::endEdit);
    QSignalSpy set_edit(&grid, &TRStringGrid::setEditText);
    // A single click followed by typing must neither open an editor, nor change the cell, nor set
    // data_changed.
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell_centre(2, 2));
    QTest::keyClicks(grid.viewport(), "zz");
    EXPECT_FALSE(grid.editor_open());
    EXPECT_FALSE(grid.data_changed());
    EXPECT_EQ(grid.Cells(2, 2), "b2");

    // data_changed turns on as soon as the editor opens, before any text is typed.
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell_centre(2, 2));
    EXPECT_TRUE(grid.editor_open());
    EXPECT_TRUE(grid.editing());
    EXPECT_TRUE(grid.data_changed());

    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    // Selecting the existing "b2" makes the typed text replace it rather than join it.
    editor->selectAll();
    QTest::keyClicks(editor, "1.25");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents(); // the delegate commits on the next turn of the loop
    EXPECT_EQ(grid.Cells(2, 2), "1.25");
    EXPECT_EQ(end_edit.count(), 1);
    ASSERT_EQ(set_edit.count(), 1);
    // setEditText reports the edited cell; both of its first two arguments are 2 here, matching
    // cell (2, 2).
    EXPECT_EQ(set_edit.at(0).at(0).toInt(), 2);
    EXPECT_EQ(set_edit.at(0).at(1).toInt(), 2);
    EXPECT_FALSE(grid.editing());
    EXPECT_FALSE(grid.editor_open());
    EXPECT_TRUE(grid.data_changed()) << "stays set until the owner clears it";
}

TEST_F(GridTest, PressElsewhereClosesTheEditorKeepingTheText)
{
    QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, cell_centre(1, 1));
    auto *editor = qobject_cast<QLineEdit *>(QApplication::focusWidget());
    ASSERT_NE(editor, nullptr);
    editor->setText("x");
    // A press on another cell commits the open editor: cell (1, 1) keeps "x" rather than going
    // back to "a1".
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, cell_centre(3, 3));
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, cell_centre(3, 3));
    EXPECT_FALSE(grid.editing());
    EXPECT_EQ(grid.Cells(1, 1), "x");
}

TEST_F(GridTest, ColumnHeaderSelectsTheColumnAndCopiesItWithItsHeader)
{
    // The header section of column 3 selects every data row, 1 to 3, and marks the selection as
    // whole columns.
    click_column_header(3);
    EXPECT_EQ(grid.Selection(), (TGridRect{3, 1, 3, 3}));
    EXPECT_TRUE(grid.whole_columns());
    grid.copy_selection();
    // A whole-column copy starts with the header cell "C"; each row, here a single cell, ends with
    // \r.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "C\rc1\rc2\rc3\r");
}

// The headers' viewports receive every kind of event; only presses and double clicks may be
// read as mouse events (the sanitizer build fails on a cast of anything else).
TEST_F(GridTest, HeadersTakeEventsOfEveryKindAndStillSelectOnAPress)
{
    // Both headers get the same run of non-mouse events.
    for (QWidget *viewport : {grid.horizontalHeader()->viewport(), grid.verticalHeader()->viewport()}) {
        QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
        QHoverEvent hover(QEvent::HoverMove, QPointF(5, 5), QPointF(5, 5), QPointF(4, 4));
        QWheelEvent wheel(QPointF(5, 5), QPointF(5, 5), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QEvent leave(QEvent::Leave);
        QFocusEvent focus(QEvent::FocusIn);
        for (QEvent *event : std::initializer_list<QEvent *>{&key, &hover, &wheel, &leave, &focus})
            QCoreApplication::sendEvent(viewport, event);
        // repaint sends a paint event through the same viewport at once.
        viewport->repaint();
    }
    // None of these events may start a column selection, yet a real press afterwards still must.
    EXPECT_FALSE(grid.whole_columns());
    click_column_header(2);
    EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 2, 3}));
}

TEST_F(GridTest, ShiftColumnHeaderExtendsFromTheEarlierAnchor)
{
    click_column_header(2);
    click_column_header(4, Qt::ShiftModifier);
    // Shift extends from the anchor column 2 to column 4, covering all data rows 1 to 3.
    EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 4, 3}));
    // Whole columns bring the header row "B C D" first, followed by each data row.
    EXPECT_EQ(grid.selection_text(), "B\tC\tD\rb1\tc1\td1\rb2\tc2\td2\rb3\tc3\td3\r");
}

TEST_F(GridTest, ShiftHeaderClickExtendsFromWhereTheKeyboardLeftTheCursor)
{
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell_centre(1, 2));
    // Two Right keys move the cursor from column 1 to column 3 on row 2.
    QTest::keyClick(grid.viewport(), Qt::Key_Right);
    QTest::keyClick(grid.viewport(), Qt::Key_Right);
    ASSERT_EQ(grid.Col(), 3);
    click_column_header(4, Qt::ShiftModifier);
    // The anchor is the keyboard cursor (3, 2), so the rectangle starts at row 2, not row 1, and
    // reaches column 4 and the last row, 3.
    EXPECT_EQ(grid.Selection(), (TGridRect{3, 2, 4, 3}));
}

TEST_F(GridTest, APressOnTheCellsEndsAHeaderSelectionEvenWhenTheSelectionStaysTheSame)
{
    // With rows 0 and 1 only, column 3's header selection {3,1,3,1} equals a click on cell (3, 1),
    // so only the flag can tell the two apart.
    grid.set_RowCount(2); // one data row: the column header selects a single cell
    click_column_header(3);
    ASSERT_TRUE(grid.whole_columns());
    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell_centre(3, 1));
    EXPECT_EQ(grid.Selection(), (TGridRect{3, 1, 3, 1}));
    EXPECT_FALSE(grid.whole_columns());
    grid.copy_selection();
    // The press cleared whole_columns, so the copy leaves out the header "C".
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "c1\r"); // no header row
}

TEST_F(GridTest, RowHeaderSelectsTheRowWithItsHeaderCell)
{
    click_row_header(2);
    // The row header selects columns 1 to 4 of row 2, but the text also takes column 0's "2" as
    // that row's header cell.
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 2, 4, 2}));
    EXPECT_EQ(grid.selection_text(), "2\ta2\tb2\tc2\td2\r");
    // Shift extends the selection to row 3; each row carries its header cell.
    click_row_header(3, Qt::ShiftModifier);
    EXPECT_EQ(grid.selection_text(), "2\ta2\tb2\tc2\td2\r3\ta3\tb3\tc3\td3\r");
}

TEST_F(GridTest, CornerAndSelectAllCopyTheWholeTable)
{
    const QString whole = "#\tA\tB\tC\tD\r1\ta1\tb1\tc1\td1\r2\ta2\tb2\tc2\td2\r3\ta3\tb3\tc3\td3\r";
    // findChild returns the first QAbstractButton child, which the test takes to be the corner
    // button.
    auto *corner = grid.findChild<QAbstractButton *>();
    ASSERT_NE(corner, nullptr);
    QTest::mouseClick(corner, Qt::LeftButton);
    EXPECT_EQ(grid.Selection(), (TGridRect{1, 1, 4, 3}));
    // The corner selects all data cells {1,1,4,3}, and the copied text includes row 0 and column 0
    // as well.
    EXPECT_EQ(grid.selection_text(), whole);

    QTest::mouseClick(grid.viewport(), Qt::LeftButton, {}, cell_centre(1, 1));
    EXPECT_FALSE(grid.whole_columns());
    // select_all after a plain cell selection gives the same text as the corner, headers included.
    grid.select_all();
    grid.copy_selection();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), whole);
}

TEST_F(GridTest, DraggedSelectionCopiesJustItsCells)
{
    click_column_header(1); // sets the flags, which the next press must clear
    QTest::mousePress(grid.viewport(), Qt::LeftButton, {}, cell_centre(2, 1));
    // QTest has no drag, so a move with the left button held is built and sent by hand between the
    // press and the release.
    QMouseEvent move(QEvent::MouseMove, cell_centre(3, 2), grid.viewport()->mapToGlobal(cell_centre(3, 2)),
                     Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(grid.viewport(), &move);
    QTest::mouseRelease(grid.viewport(), Qt::LeftButton, {}, cell_centre(3, 2));
    EXPECT_EQ(grid.Selection(), (TGridRect{2, 1, 3, 2}));
    // A dragged selection has no header cells, just the 2-by-2 block.
    EXPECT_EQ(grid.selection_text(), "b1\tc1\rb2\tc2\r");
}

TEST_F(GridTest, HeaderCellIsEditedInPlaceOnDoubleClick)
{
    QSignalSpy end_edit(&grid, &TRStringGrid::endEdit);
    QHeaderView *header = grid.horizontalHeader();
    // Section 0 of the horizontal header is grid column 1, whose header text lives in row 0.
    const QPoint at(header->sectionViewportPosition(0) + header->sectionSize(0) / 2, header->height() / 2);
    QTest::mouseDClick(header->viewport(), Qt::LeftButton, {}, at);
    auto *editor = grid.findChild<QLineEdit *>("header_editor");
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(grid.data_changed());
    QTest::keyClicks(editor, "Vin");
    QTest::keyClick(editor, Qt::Key_Return);
    // Return commits into Cells(1, 0), and the model's header data for section 0 follows it.
    EXPECT_EQ(grid.Cells(1, 0), "Vin");
    EXPECT_EQ(grid.model()->headerData(0, Qt::Horizontal).toString(), "Vin");
    EXPECT_EQ(end_edit.count(), 1);
}

// The compact cell store against a plain reference through resizes, edits and compaction.
TEST(GridModel, KeepsEveryCellThroughResizesEditsAndCompaction)
{
    TRStringGridModel model;
    std::vector<std::vector<QString>> reference; // [row][col]
    auto resize_reference = [&](int cols, int rows) {
        reference.resize(rows);
        for (auto &row : reference)
            row.resize(cols);
    };
    model.set_size(6, 50);
    resize_reference(6, 50);
    // The fixed seed 7 makes every run write the same sequence.
    std::mt19937 random(7);
    for (int step = 0; step < 40000; ++step) {
        const int cols = model.col_count(), rows = model.row_count();
        // Steps 4999, 9999 and so on reshape 8 times, to 3..8 columns and 20..79 rows;
        // resize_reference keeps the cells that fit the new shape, so the model must keep them
        // too.
        if (step % 5000 == 4999) { // occasionally change the shape
            const int new_cols = 3 + int(random() % 6), new_rows = 20 + int(random() % 60);
            model.set_size(new_cols, new_rows);
            resize_reference(new_cols, new_rows);
            continue;
        }
        const int col = int(random() % cols), row = int(random() % rows);
        // Texts of varying length, some empty, some non-ASCII, so both in-place and appended stores run.
        const int len = int(random() % 40);
        // A length of 0 gives a null QString; other texts repeat one letter chosen by the step.
        QString text = len == 0 ? QString() : QString(len, QChar(u'a' + step % 26));
        if (step % 7 == 0)
            text += QString::fromUtf8("µ°");
        model.set_cell(col, row, text);
        reference[row][col] = text;
    }
    for (int row = 0; row < model.row_count(); ++row)
        for (int col = 0; col < model.col_count(); ++col)
            ASSERT_EQ(model.cell(col, row), reference[row][col]) << col << "," << row;
    // 4u << 20 is 4 MiB, or 4,194,304 bytes.
    EXPECT_LT(model.arena_bytes(), 4u << 20) << "garbage is reclaimed";
}

TEST(GridModel, ShowsRowZeroAndColumnZeroAsHeaders)
{
    TRStringGridModel model;
    // A 3-by-3 store shows as 2-by-2 items, because row 0 and column 0 are headers.
    model.set_size(3, 3);
    model.set_row(0, {"n", "V1", "I1"});
    model.set_row(2, {"7", "1.5", "0.2"});
    EXPECT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.columnCount(), 2);
    // Horizontal header 1 is row 0, column 2 ("I1"); vertical header 1 is column 0 of row 2 ("7").
    EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "I1");
    EXPECT_EQ(model.headerData(1, Qt::Vertical).toString(), "7");
    // Item (row 1, column 0) is grid cell (1, 2).
    EXPECT_EQ(model.data(model.index(1, 0)).toString(), "1.5");
    EXPECT_EQ(model.index_of(2, 2), model.index(1, 1));
    EXPECT_FALSE(model.index_of(0, 1).isValid()) << "fixed cells are headers, not items";
    // Reads outside the store give an empty QString.
    EXPECT_EQ(model.cell(9, 9), QString());
}

} // namespace

// Recorded values and headers show whole: a column widens to its longest text (never
// narrows), the header column too.
TEST(GridColumnWidths, ColumnsShowTheirValuesWhole)
{
    TRStringGrid grid;
    grid.resize(900, 300);
    grid.set_ColCount(5);
    grid.set_RowCount(3);
    grid.set_row_texts(0, {"Sweep", "Internal Load (A)", "Efficiency (%)", "Power Loss (W)", "V1"});
    grid.set_row_texts(1, {"1", "0.00100000000000000", "85.3123456789", "-0.000123456789012", "4.99"});
    grid.set_Cells(0, 2, "10.12345");
    grid.set_Cells(4, 2, "-1.23456789012345E-5");
    grid.set_Cells(4, 1, "1"); // a shorter text later never narrows the column
    grid.show();
    // Processing events lets the shown grid lay out before the widths are read.
    QApplication::processEvents();
    const QFontMetrics metrics = grid.fontMetrics();
    // Each cell of columns 1 to 4, header row included, needs its text's advance plus 4 pixels.
    for (int row = 0; row < grid.RowCount(); ++row)
        for (int col = 1; col < grid.ColCount(); ++col)
            EXPECT_GE(grid.ColWidths(col), metrics.horizontalAdvance(grid.Cells(col, row)) + 4)
                << "column " << col << " row " << row << " \"" << grid.Cells(col, row).toStdString() << "\"";
    // Column 0 is drawn by the vertical header, so its width must cover the longest row label,
    // "10.12345".
    EXPECT_GE(grid.verticalHeader()->width(), metrics.horizontalAdvance(QStringLiteral("10.12345")) + 4);
    EXPECT_GE(grid.ColWidths(4), metrics.horizontalAdvance(QStringLiteral("-1.23456789012345E-5")) + 4);
}
