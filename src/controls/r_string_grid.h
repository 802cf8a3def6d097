#pragma once
// TRStringGrid: the spreadsheet of recorded data. Cells are addressed (col, row) with the
// fixed header row 0 and header column 0, shown as the view's headers. Cells are read-only
// until a double click; clicking a column header, a row header or the corner selects that
// column, row or everything (Shift extends from the earlier anchor); copy_selection puts the
// selection on the clipboard as tab-separated cells with a carriage return after each row.

#include <QPointer>
#include <QTableView>

#include <vector>

class TRStringGridModel;
class QAbstractButton;
class QLineEdit;

// A selection rectangle in grid coordinates, inclusive; left < 0 means no selection.
struct TGridRect {
    int left = -1;
    int top = -1;
    int right = -1;
    int bottom = -1;
    bool valid() const { return left >= 0 && top >= 0 && right >= left && bottom >= top; }
    bool operator==(const TGridRect &) const = default;
};

class TRStringGrid : public QTableView
{
    Q_OBJECT
    Q_PROPERTY(bool data_changed READ data_changed WRITE set_data_changed)

  public:
    explicit TRStringGrid(QWidget *parent = nullptr);
    ~TRStringGrid() override;

    TRStringGridModel *grid_model() const { return model_; }

    int ColCount() const;
    int RowCount() const;
    void set_ColCount(int cols);
    void set_RowCount(int rows);
    int FixedCols() const;
    int FixedRows() const;
    void set_fixed(int fixed_cols, int fixed_rows); // 0 or 1 each

    QString Cells(int col, int row) const;
    void set_Cells(int col, int row, const QString &text);
    void set_row_texts(int row, const QStringList &texts);
    int ColWidths(int col) const;
    void set_ColWidths(int col, int width);
    // The width a column needs to show text whole (text, cell margins and grid line).
    int width_for_text(const QString &text) const;

    // The current cell in grid coordinates (-1 when there is none).
    int Col() const;
    int Row() const;
    void set_current(int col, int row);

    TGridRect Selection() const;
    void set_Selection(const TGridRect &rect);

    // Selects every data cell and marks the selection as whole columns and whole rows.
    void select_all();
    // Puts the selection on the clipboard as plain text (selection_text()).
    void copy_selection();
    // The selection as tab-separated cells, each row ended by a single carriage return; the
    // headers come along when the selection was made by header clicks or select_all.
    QString selection_text() const;

    bool data_changed() const { return data_changed_; }
    void set_data_changed(bool changed) { data_changed_ = changed; }
    bool editing() const { return editing_; }
    bool editor_open() const { return state() == QAbstractItemView::EditingState; }
    bool whole_columns() const { return whole_cols_; }
    bool whole_rows() const { return whole_rows_; }

  signals:
    // The user ended an edit with Enter.
    void endEdit();
    // The current cell moved to (col, row) from (previous_col, previous_row).
    void selectCell(int col, int row, int previous_col, int previous_row);
    // The user's edit stored text in cell (col, row).
    void setEditText(int col, int row, const QString &text);
    // The keyboard focus left the grid (and its editors).
    void exit();

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint) override;

  private:
    friend class TRStringGridDelegate;

    void end_editing();
    bool header_press(Qt::Orientation orientation, QMouseEvent *event);
    void corner_press();
    void paint_corner();
    void select_rect(int anchor_col, int anchor_row, int end_col, int end_row, bool move_anchor);
    void open_header_editor(Qt::Orientation orientation, int section);
    void close_header_editor(bool commit);
    void focus_changed(QWidget *old, QWidget *now);
    // Widens column col (never narrows it) so that text shows whole. Texts no longer than
    // the longest value measured in that column are skipped: digits share one width, and a
    // long recording must not measure every cell.
    void widen_for(int col, int row, const QString &text);

    TRStringGridModel *model_;
    bool editing_ = false;          // the editing option: on only while a cell is edited
    bool data_changed_ = false;     // set when the user starts editing; the owner clears it
    bool whole_cols_ = false;       // the selection was made by a column header or covers all
    bool whole_rows_ = false;       // the selection was made by a row header or covers all
    bool header_selecting_ = false; // a header click or select_all is changing the selection
    int anchor_col_ = 1;            // selection anchor for Shift + header click
    int anchor_row_ = 1;
    QPointer<QWidget> cell_editor_;
    QAbstractButton *corner_ = nullptr; // the view's corner button, showing cell (0, 0)
    QLineEdit *header_editor_ = nullptr;
    int header_editor_col_ = -1;
    int header_editor_row_ = -1;
    std::vector<int> measured_length_; // per column: the longest text measured (characters)
};
