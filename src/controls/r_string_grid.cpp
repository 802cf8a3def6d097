/*
 * Shows a string grid on a QTableView whose fixed rows and columns are drawn by the table's
 * headers and corner button, with grid coordinates that count those fixed cells. An event filter
 * takes the header and corner presses to select whole columns, rows or everything, keeping an
 * anchor for Shift extension and the whole_cols_/whole_rows_ flags that let selection_text include
 * header cells. Editing starts only by double click; the delegate records the open editor so
 * end_editing can commit and close it before a press. Header cells get their own QLineEdit, and
 * columns widen as longer texts are written.
 */
#include "controls/r_string_grid.h"

#include "controls/r_string_grid_model.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QStylePainter>
#include <QStyledItemDelegate>
#include <algorithm>

// Remembers the cell editor the view opens, so a mouse press can close it first.
class TRStringGridDelegate : public QStyledItemDelegate
{
  public:
    // Parented to the grid, so the grid owns and deletes it.
    explicit TRStringGridDelegate(TRStringGrid *grid) : QStyledItemDelegate(grid), grid_(grid) {}

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option,
                          const QModelIndex &index) const override
    {
        QWidget *editor = QStyledItemDelegate::createEditor(parent, option, index);
        // Only the latest editor is remembered; closeEditor and end_editing clear it again.
        grid_->cell_editor_ = editor;
        return editor;
    }

  private:
    TRStringGrid *grid_;
};

TRStringGrid::TRStringGrid(QWidget *parent) : QTableView(parent), model_(new TRStringGridModel(this))
{
    setModel(model_);
    setItemDelegate(new TRStringGridDelegate(this));
    setEditTriggers(QAbstractItemView::NoEditTriggers); // editing starts only by double click
    // Contiguous selection keeps the selection a single rectangle in most cases, the form
    // Selection() reports.
    setSelectionMode(QAbstractItemView::ContiguousSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setWordWrap(false);

    // Uniform rows and no content-based sizing, so 100 000 rows stay cheap to lay out.
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Row height is the font height plus 6 pixels, the same for every row.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    horizontalHeader()->setDefaultSectionSize(64);

    // Header presses are ours (column, row and corner selection); the headers keep resizing.
    for (QHeaderView *header : {horizontalHeader(), verticalHeader()}) {
        // With sections not clickable the header's own selection does not run; header_press
        // selects instead.
        header->setSectionsClickable(false);
        header->viewport()->installEventFilter(this);
    }
    // The corner is found as a button child of the view; when none is found, corner painting and
    // corner presses are skipped.
    corner_ = findChild<QAbstractButton *>();
    if (corner_)
        corner_->installEventFilter(this);

    // The model's cellEdited is sent on as this grid's setEditText, the signal close_header_editor
    // also emits for header cells.
    connect(model_, &TRStringGridModel::cellEdited, this, &TRStringGrid::setEditText);
    connect(qApp, &QApplication::focusChanged, this, &TRStringGrid::focus_changed);
    // A selection change made outside select_rect drops the whole-column/row flags; select_rect
    // raises header_selecting_ so its own change keeps them.
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        if (!header_selecting_)
            whole_cols_ = whole_rows_ = false;
    });
}

// The application's focus signal must not reach this grid once it is no longer one: the
// widget's own destructor moves the focus away and would call the slot on a half-destroyed grid.
TRStringGrid::~TRStringGrid() { disconnect(qApp, &QApplication::focusChanged, this, nullptr); }

int TRStringGrid::ColCount() const
{
    return model_->col_count();
}
int TRStringGrid::RowCount() const
{
    return model_->row_count();
}
void TRStringGrid::set_ColCount(int cols)
{
    model_->set_col_count(cols);
}
void TRStringGrid::set_RowCount(int rows)
{
    model_->set_row_count(rows);
}
int TRStringGrid::FixedCols() const
{
    return model_->fixed_cols();
}
int TRStringGrid::FixedRows() const
{
    return model_->fixed_rows();
}

void TRStringGrid::set_fixed(int fixed_cols, int fixed_rows)
{
    model_->set_fixed(fixed_cols, fixed_rows);
    // The horizontal header stands for the fixed rows and the vertical one for the fixed columns,
    // so each is hidden when its count is 0.
    horizontalHeader()->setVisible(model_->fixed_rows() > 0);
    verticalHeader()->setVisible(model_->fixed_cols() > 0);
}

QString TRStringGrid::Cells(int col, int row) const
{
    return model_->cell(col, row);
}
void TRStringGrid::set_Cells(int col, int row, const QString &text)
{
    model_->set_cell(col, row, text);
    widen_for(col, row, text);
    // The corner paints cell (0, 0), so a write to a fixed cell repaints it.
    if (corner_ && col < FixedCols() && row < FixedRows())
        corner_->update();
}
void TRStringGrid::set_row_texts(int row, const QStringList &texts)
{
    model_->set_row(row, texts);
    for (int col = 0; col < int(texts.size()) && col < ColCount(); ++col)
        widen_for(col, row, texts[col]);
    if (corner_ && row < FixedRows())
        corner_->update();
}

int TRStringGrid::ColWidths(int col) const
{
    // Every fixed column shares the vertical header's width, so any col below FixedCols() reports
    // the same width; data columns convert with col - FixedCols().
    if (col < FixedCols())
        return verticalHeader()->width();
    return columnWidth(col - FixedCols());
}

void TRStringGrid::set_ColWidths(int col, int width)
{
    // For a fixed column the whole vertical header gets this width, fixed.
    if (col < FixedCols())
        verticalHeader()->setFixedWidth(width);
    else
        setColumnWidth(col - FixedCols(), width);
    // A column set to a width measures its next texts again.
    if (col >= 0 && col < int(measured_length_.size()))
        measured_length_[col] = 0;
}

int TRStringGrid::width_for_text(const QString &text) const
{
    // The width is the text advance, plus the focus-frame margin plus 1 on each side, plus 2, plus
    // half a '0'; e.g. a metric of 2, a 50-pixel text and an 8-pixel '0' give 50 + 6 + 2 + 4 = 62.
    const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    // Half a digit of slack: a text as long as one measured may hold wider characters.
    return fontMetrics().horizontalAdvance(text) + 2 * margin + 2 + fontMetrics().horizontalAdvance(QLatin1Char('0')) / 2;
}

void TRStringGrid::widen_for(int col, int row, const QString &text)
{
    // An empty text or a negative column never widens anything.
    if (text.isEmpty() || col < 0)
        return;
    if (col >= int(measured_length_.size()))
        measured_length_.resize(col + 1, 0);
    if (row >= FixedRows()) { // headers are always measured: letters and digits differ in width
        // A data text is measured only when it has more characters than the longest seen in its
        // column, so writing same-length texts costs no font measuring; e.g. after "123", a "45"
        // returns here.
        if (int(text.size()) <= measured_length_[col])
            return;
        measured_length_[col] = int(text.size());
    }
    const int needed = width_for_text(text);
    // Widths only grow here; a shorter text never narrows a column.
    if (col < FixedCols()) {
        // The vertical header is fixed wider only when both its minimum width and its size hint
        // fall short of the need.
        if (std::max(verticalHeader()->minimumWidth(), verticalHeader()->sizeHint().width()) < needed)
            verticalHeader()->setFixedWidth(needed);
    } else if (columnWidth(col - FixedCols()) < needed) {
        setColumnWidth(col - FixedCols(), needed);
    }
}

int TRStringGrid::Col() const
{
    const QModelIndex at = currentIndex();
    // -1 when there is no current cell.
    return at.isValid() ? model_->grid_col(at.column()) : -1;
}

int TRStringGrid::Row() const
{
    const QModelIndex at = currentIndex();
    return at.isValid() ? model_->grid_row(at.row()) : -1;
}

void TRStringGrid::set_current(int col, int row)
{
    const QModelIndex at = model_->index_of(col, row);
    if (at.isValid())
        setCurrentIndex(at);
}

// Merges all selection ranges into their bounding rectangle in grid coordinates; with no selection
// it falls back to the current cell, and with neither it returns a default-constructed TGridRect.
TGridRect TRStringGrid::Selection() const
{
    TGridRect rect;
    const QItemSelection selection = selectionModel()->selection();
    for (const QItemSelectionRange &range : selection) {
        if (!range.isValid())
            continue;
        const TGridRect part{model_->grid_col(range.left()), model_->grid_row(range.top()),
                             model_->grid_col(range.right()), model_->grid_row(range.bottom())};
        if (!rect.valid()) {
            rect = part;
            continue;
        }
        rect.left = std::min(rect.left, part.left);
        rect.top = std::min(rect.top, part.top);
        rect.right = std::max(rect.right, part.right);
        rect.bottom = std::max(rect.bottom, part.bottom);
    }
    if (!rect.valid() && currentIndex().isValid())
        rect = TGridRect{Col(), Row(), Col(), Row()}; // like any grid: the current cell
    return rect;
}

void TRStringGrid::set_Selection(const TGridRect &rect)
{
    const QModelIndex from = model_->index_of(rect.left, rect.top);
    const QModelIndex to = model_->index_of(rect.right, rect.bottom);
    if (!from.isValid() || !to.isValid()) {
        selectionModel()->clearSelection();
        return;
    }
    // NoUpdate moves the current index without touching the selection; ClearAndSelect then
    // replaces the whole selection.
    selectionModel()->setCurrentIndex(from, QItemSelectionModel::NoUpdate);
    selectionModel()->select(QItemSelection(from, to), QItemSelectionModel::ClearAndSelect);
}

void TRStringGrid::select_rect(int anchor_col, int anchor_row, int end_col, int end_row, bool move_anchor)
{
    // Raised for the duration so the selectionChanged handler keeps the whole-column/row flags set
    // by the caller.
    header_selecting_ = true;
    const QModelIndex anchor = model_->index_of(anchor_col, anchor_row);
    const QModelIndex end = model_->index_of(end_col, end_row);
    if (anchor.isValid() && end.isValid()) {
        if (move_anchor) // the current cell moves with the anchor; an extension leaves it
            selectionModel()->setCurrentIndex(anchor, QItemSelectionModel::NoUpdate);
        selectionModel()->select(QItemSelection(anchor, end), QItemSelectionModel::ClearAndSelect);
    } else {
        selectionModel()->clearSelection(); // no data cells to select
    }
    // The anchor is stored even when no cells could be selected, so a later Shift extension still
    // starts from it.
    anchor_col_ = anchor_col;
    anchor_row_ = anchor_row;
    header_selecting_ = false;
}

void TRStringGrid::select_all()
{
    end_editing();
    whole_cols_ = whole_rows_ = true;
    // From the first data cell to the last, the same rectangle corner_press selects.
    select_rect(FixedCols(), FixedRows(), ColCount() - 1, RowCount() - 1, true);
}

QString TRStringGrid::selection_text() const
{
    const TGridRect rect = Selection();
    if (!rect.valid())
        return {};
    // A whole-row selection starts at column 0 and a whole-column one at row 0, so the header
    // cells are copied along; select_all sets both, which also takes cell (0, 0).
    const int first_col = whole_rows_ ? 0 : rect.left;
    const int first_row = whole_cols_ ? 0 : rect.top;
    QString text;
    for (int row = first_row; row <= rect.bottom; ++row) {
        for (int col = first_col; col <= rect.right; ++col) {
            if (col > first_col)
                text += QLatin1Char('\t');
            text += model_->cell(col, row);
        }
        // Cells are separated by tabs and every row, the last included, ends with '\r'; a 2x2
        // selection gives "a\tb\rc\td\r".
        text += QLatin1Char('\r');
    }
    return text;
}

void TRStringGrid::copy_selection()
{
    QGuiApplication::clipboard()->setText(selection_text());
}

void TRStringGrid::end_editing()
{
    // A header edit is committed first, then an open cell editor.
    close_header_editor(true);
    if (cell_editor_) {
        QWidget *editor = cell_editor_;
        cell_editor_ = nullptr;
        commitData(editor);
        // The base closeEditor is called directly, so this path never emits endEdit; the editor
        // pointer was cleared first so the override is not confused by it.
        QTableView::closeEditor(editor, QAbstractItemDelegate::NoHint);
    }
    editing_ = false;
}

void TRStringGrid::closeEditor(QWidget *editor, QAbstractItemDelegate::EndEditHint hint)
{
    // Reached when the delegate or view closes an editor on its own, e.g. on Enter or Escape.
    if (editor == cell_editor_)
        cell_editor_ = nullptr;
    // The delegate ends an edit with Enter as "submit": the cell already holds the new text.
    const bool ended_by_enter = hint == QAbstractItemDelegate::SubmitModelCache;
    if (ended_by_enter)
        emit endEdit();
    editing_ = false;
    QTableView::closeEditor(editor, hint);
}

void TRStringGrid::mousePressEvent(QMouseEvent *event)
{
    // A left press commits the open edit before the current cell can move away from it.
    if (event->button() == Qt::LeftButton)
        end_editing();
    // The flags describe a header or select-all selection; a press on the cells ends it even
    // when the selection it makes is the same one (a one-cell column, say).
    whole_cols_ = whole_rows_ = false;
    QTableView::mousePressEvent(event);
    // A Shift press extends the selection, so the anchor stays where it was.
    if (event->button() == Qt::LeftButton && currentIndex().isValid() &&
        !(event->modifiers() & Qt::ShiftModifier)) {
        anchor_col_ = Col();
        anchor_row_ = Row();
    }
}

void TRStringGrid::mouseDoubleClickEvent(QMouseEvent *event)
{
    const QModelIndex at = indexAt(event->position().toPoint());
    if (event->button() != Qt::LeftButton || !at.isValid()) {
        QTableView::mouseDoubleClickEvent(event);
        return;
    }
    // Editing flags are set before the editor opens, so they hold while it is shown.
    editing_ = true;
    data_changed_ = true;
    setCurrentIndex(at);
    // AllEditTriggers opens the editor even though the view's edit triggers are NoEditTriggers.
    edit(at, QAbstractItemView::AllEditTriggers, event);
}

void TRStringGrid::keyPressEvent(QKeyEvent *event)
{
    // Enter outside an editor ends any edit, emits endEdit and is still passed to the base for
    // moving the current cell.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter in the cell editor comes back here unhandled; the delegate ends that edit.
        if (state() == QAbstractItemView::EditingState)
            return;
        emit endEdit();
        end_editing();
    }
    QTableView::keyPressEvent(event);
    // Moving the current cell without Shift moves the anchor with it, as a click does, so a
    // later Shift+header click extends from where the keyboard left the cursor.
    if (!(event->modifiers() & Qt::ShiftModifier) && currentIndex().isValid()) {
        anchor_col_ = Col();
        anchor_row_ = Row();
    }
}

void TRStringGrid::currentChanged(const QModelIndex &current, const QModelIndex &previous)
{
    // Only a valid new cell is reported, in grid coordinates, with -1 for a missing previous cell.
    QTableView::currentChanged(current, previous);
    if (!current.isValid())
        return;
    const int previous_col = previous.isValid() ? model_->grid_col(previous.column()) : -1;
    const int previous_row = previous.isValid() ? model_->grid_row(previous.row()) : -1;
    emit selectCell(model_->grid_col(current.column()), model_->grid_row(current.row()), previous_col,
                    previous_row);
}

bool TRStringGrid::eventFilter(QObject *watched, QEvent *event)
{
    const bool horizontal = watched == horizontalHeader()->viewport();
    const bool vertical = watched == verticalHeader()->viewport();
    // Escape drops the header edit and Enter commits it; both are consumed so the line edit does
    // not act on them too.
    if (header_editor_ && watched == header_editor_ && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Escape) {
            close_header_editor(false);
            return true;
        }
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            emit endEdit();
            close_header_editor(true);
            return true;
        }
    }
    if (header_editor_ && watched == header_editor_ && event->type() == QEvent::FocusOut) {
        close_header_editor(true);
        // false so the line edit still receives its focus-out.
        return false;
    }
    if (corner_ && watched == corner_) {
        if (event->type() == QEvent::Paint) {
            paint_corner();
            return true;
        }
        if (event->type() == QEvent::MouseButtonPress &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton) {
            // A left press on the corner commits any edit, then selects everything with both flags
            // set.
            end_editing();
            corner_press();
        }
        // The corner's own click (select all without the flags) is replaced by ours.
        return event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
               event->type() == QEvent::MouseButtonDblClick;
    }
    if (!horizontal && !vertical)
        return QTableView::eventFilter(watched, event);
    const Qt::Orientation orientation = horizontal ? Qt::Horizontal : Qt::Vertical;
    // Headers see every kind of event (paint, hover, wheel...): only a press or a double
    // click is a mouse event.
    if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
        return QTableView::eventFilter(watched, event);
    auto *mouse = static_cast<QMouseEvent *>(event);
    // header_press returns false, so the header still gets the press for resizing.
    if (event->type() == QEvent::MouseButtonPress && mouse->button() == Qt::LeftButton)
        return header_press(orientation, mouse);
    if (event->type() == QEvent::MouseButtonDblClick && mouse->button() == Qt::LeftButton) {
        QHeaderView *header = horizontal ? horizontalHeader() : verticalHeader();
        const int along = horizontal ? mouse->position().toPoint().x() : mouse->position().toPoint().y();
        // A double click on a section opens the header editor; one outside any section goes to the
        // base.
        const int section = header->logicalIndexAt(along);
        if (section >= 0) {
            open_header_editor(orientation, section);
            return true;
        }
    }
    return QTableView::eventFilter(watched, event);
}

bool TRStringGrid::header_press(Qt::Orientation orientation, QMouseEvent *event)
{
    QHeaderView *header = orientation == Qt::Horizontal ? horizontalHeader() : verticalHeader();
    const QPoint pos = event->position().toPoint();
    const int along = orientation == Qt::Horizontal ? pos.x() : pos.y();
    const int section = header->logicalIndexAt(along);
    // Any edit ends even when the press hits no section.
    end_editing();
    if (section < 0)
        return false;
    // A press on a section's edge resizes it: leave it to the header.
    const int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, header);
    const int start = header->sectionViewportPosition(section);
    const int end = start + header->sectionSize(section);
    // Within grip pixels of the leading edge (except on the first visual section) or of the
    // trailing edge the press resizes; e.g. grip 4 and a section from 100 to 164: presses at
    // 100..103 and 160..164 are resizes.
    if ((along - start < grip && header->visualIndex(section) > 0) || end - along <= grip)
        return false;

    const bool extend = event->modifiers() & Qt::ShiftModifier;
    whole_cols_ = whole_rows_ = false;
    if (orientation == Qt::Horizontal) {
        const int col = model_->grid_col(section);
        whole_cols_ = true;
        const int anchor_col = extend ? anchor_col_ : col;
        // With Shift the rectangle grows from the stored anchor; without it the anchor is the
        // clicked column at the first data row.
        const int anchor_row = extend ? anchor_row_ : FixedRows();
        // Without Shift the current cell moves to the new anchor; with Shift it stays.
        select_rect(anchor_col, anchor_row, col, RowCount() - 1, !extend);
    } else {
        const int row = model_->grid_row(section);
        whole_rows_ = true;
        const int anchor_col = extend ? anchor_col_ : FixedCols();
        const int anchor_row = extend ? anchor_row_ : row;
        select_rect(anchor_col, anchor_row, ColCount() - 1, row, !extend);
    }
    return false; // the header's own handling (resize, move) goes on
}

// The corner shows cell (0, 0) like any header cell.
void TRStringGrid::paint_corner()
{
    // Drawn as a lone raised header section, using the corner button's own state and size.
    QStyleOptionHeader option;
    option.initFrom(corner_);
    option.rect = corner_->rect();
    option.text = Cells(0, 0);
    option.textAlignment = Qt::AlignCenter;
    option.position = QStyleOptionHeader::OnlyOneSection;
    option.state |= QStyle::State_Raised;
    QStylePainter painter(corner_);
    painter.drawControl(QStyle::CE_Header, option);
}

void TRStringGrid::corner_press()
{
    whole_cols_ = whole_rows_ = true;
    select_rect(FixedCols(), FixedRows(), ColCount() - 1, RowCount() - 1, true);
}

// Header cells (row 0, column 0) are edited in place on a double click, like data cells.
void TRStringGrid::open_header_editor(Qt::Orientation orientation, int section)
{
    end_editing();
    QHeaderView *header = orientation == Qt::Horizontal ? horizontalHeader() : verticalHeader();
    // A column header edits row 0 and a row header edits column 0, whatever the fixed counts are.
    header_editor_col_ = orientation == Qt::Horizontal ? model_->grid_col(section) : 0;
    header_editor_row_ = orientation == Qt::Horizontal ? 0 : model_->grid_row(section);
    // Parented to the header's viewport, so sectionViewportPosition gives its place directly.
    header_editor_ = new QLineEdit(header->viewport());
    header_editor_->setObjectName("header_editor");
    header_editor_->setText(Cells(header_editor_col_, header_editor_row_));
    const int start = header->sectionViewportPosition(section);
    if (orientation == Qt::Horizontal)
        header_editor_->setGeometry(start, 0, header->sectionSize(section), header->height());
    else
        header_editor_->setGeometry(0, start, header->width(), header->sectionSize(section));
    // The grid watches the editor for Escape, Enter and losing focus.
    header_editor_->installEventFilter(this);
    header_editor_->show();
    header_editor_->setFocus();
    header_editor_->selectAll();
    editing_ = true;
    data_changed_ = true;
}

void TRStringGrid::close_header_editor(bool commit)
{
    if (!header_editor_)
        return;
    QLineEdit *editor = header_editor_;
    header_editor_ = nullptr; // first, so the focus change below does not come back here
    // Only a changed text is written and announced; set_Cells also widens the column and repaints
    // the corner.
    if (commit && editor->text() != Cells(header_editor_col_, header_editor_row_)) {
        set_Cells(header_editor_col_, header_editor_row_, editor->text());
        emit setEditText(header_editor_col_, header_editor_row_, editor->text());
    }
    editor->removeEventFilter(this);
    editor->hide();
    // Deleted later, as this can run inside the editor's own event through eventFilter, where
    // deleting it at once would destroy the object still being dispatched to.
    editor->deleteLater();
    editing_ = false;
    // Focus returns to the grid so keys go on moving the cells.
    setFocus();
}

void TRStringGrid::focus_changed(QWidget *old, QWidget *now)
{
    // The header editor lives inside the grid, so moving focus to it does not count as leaving;
    // exit fires only when focus leaves the grid and all its children.
    const auto inside = [this](QWidget *w) { return w && (w == this || isAncestorOf(w)); };
    if (inside(old) && !inside(now))
        emit exit();
}
