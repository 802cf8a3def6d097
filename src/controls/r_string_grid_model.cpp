/*
 * Stores the grid's cells as (offset, length) spans into one byte arena and shows the non-fixed
 * cells as a Qt table model, with the fixed row 0 and column 0 served as header data. Each write
 * goes through store, which copies ASCII byte by byte or converts other text to UTF-8.
 * reserve_bytes then reuses the span's old room or appends to the arena, counting abandoned bytes
 * in garbage_. compact rebuilds the arena from the live spans, and every change ends in
 * dataChanged, headerDataChanged or a model reset.
 */
#include "controls/r_string_grid_model.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

TRStringGridModel::TRStringGridModel(QObject *parent) : QAbstractTableModel(parent) {}

void TRStringGridModel::set_col_count(int cols)
{
    set_size(cols, rows_);
}

void TRStringGridModel::set_row_count(int rows)
{
    set_size(cols_, rows);
}

void TRStringGridModel::set_size(int cols, int rows)
{
    cols = std::max(cols, 0);
    rows = std::max(rows, 0);
    if (cols == cols_ && rows == rows_)
        return;
    // Spans are row-major, so changing only the row count truncates or extends the vector without
    // moving any kept cell. For example, with cols_ 3 and rows going from 5 to 3, spans from index
    // 9 on are dropped; with one fixed row, model rows 2..3 are removed.
    if (cols == cols_) {
        // Only the row count changes: insert or remove model rows so the view keeps its state.
        const int old_model_rows = rowCount();
        // Model rows leave out the fixed header rows; the max keeps a grid with fewer rows than
        // fixed rows at zero model rows.
        const int new_model_rows = std::max(rows - fixed_rows_, 0);
        if (new_model_rows > old_model_rows)
            beginInsertRows(QModelIndex(), old_model_rows, new_model_rows - 1);
        else if (new_model_rows < old_model_rows)
            beginRemoveRows(QModelIndex(), new_model_rows, old_model_rows - 1);
        // The dropped spans still occupy arena bytes, so their lengths are counted as garbage for
        // the next compaction.
        if (rows < rows_) {
            for (auto it = spans_.begin() + std::size_t(rows) * cols_; it != spans_.end(); ++it)
                garbage_ += it->length;
        }
        spans_.resize(std::size_t(rows) * cols_);
        rows_ = rows;
        if (new_model_rows > old_model_rows)
            endInsertRows();
        else if (new_model_rows < old_model_rows)
            endRemoveRows();
        return;
    }
    // A column change moves every cell to a new index, so the view is reset rather than told about
    // inserts.
    beginResetModel();
    relayout(cols, rows);
    endResetModel();
}

void TRStringGridModel::relayout(int cols, int rows)
{
    // Cell (c, r) moves from r*cols_+c to r*cols+c. For example, going from 3x2 to 2x2, cell (2,0)
    // becomes garbage and cell (0,1) moves from index 3 to index 2.
    std::vector<Span> spans(std::size_t(rows) * cols);
    for (int r = 0; r < rows_; ++r) {
        for (int c = 0; c < cols_; ++c) {
            const Span &old = spans_[std::size_t(r) * cols_ + c];
            if (r < rows && c < cols)
                spans[std::size_t(r) * cols + c] = old;
            else
                garbage_ += old.length;
        }
    }
    spans_.swap(spans);
    cols_ = cols;
    rows_ = rows;
}

void TRStringGridModel::set_fixed(int fixed_cols, int fixed_rows)
{
    // Changing the fixed counts shifts every model index by one, so only a reset keeps the view
    // consistent.
    beginResetModel();
    fixed_cols_ = std::clamp(fixed_cols, 0, 1);
    fixed_rows_ = std::clamp(fixed_rows, 0, 1);
    endResetModel();
}

QString TRStringGridModel::cell(int col, int row) const
{
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_)
        return {};
    const Span &span = spans_[std::size_t(row) * cols_ + col];
    // An empty span is returned without reading the arena, which may itself be empty.
    if (span.length == 0)
        return {};
    return QString::fromUtf8(arena_.data() + span.offset, qsizetype(span.length));
}

void TRStringGridModel::store(Span &span, const QString &text)
{
    // Recorded data is plain ASCII: copy it byte by byte without a temporary; anything else
    // goes through UTF-8.
    const qsizetype size = text.size();
    const QChar *chars = text.constData();
    bool ascii = true;
    for (qsizetype i = 0; i < size && ascii; ++i)
        ascii = chars[i].unicode() < 0x80;
    if (!ascii) {
        const QByteArray utf8 = text.toUtf8();
        store_bytes(span, utf8.constData(), std::size_t(utf8.size()));
        return;
    }
    // ASCII characters are one UTF-8 byte each, so the character count is the byte count.
    char *target = reserve_bytes(span, std::size_t(size));
    for (qsizetype i = 0; i < size; ++i)
        target[i] = char(chars[i].unicode());
}

void TRStringGridModel::store_bytes(Span &span, const char *bytes, std::size_t length)
{
    char *target = reserve_bytes(span, length);
    // With zero length the target can point into an empty arena, so memcpy is skipped.
    if (length > 0)
        std::memcpy(target, bytes, length);
}

char *TRStringGridModel::reserve_bytes(Span &span, std::size_t length)
{
    // Shrinking text in place turns its tail into garbage; an empty cell's offset is reset to 0.
    if (length <= span.length) {
        // The new text fits where the old one was.
        garbage_ += span.length - length;
        span.length = std::uint32_t(length);
        if (length == 0)
            span.offset = 0;
        return arena_.data() + span.offset;
    }
    // The old room is released before any compaction, so compact does not copy text about to be
    // replaced.
    garbage_ += span.length;
    span = Span{};
    // Compaction needs both more than half garbage and an arena over 1 MiB; for example, 1.6 MiB
    // of garbage in a 3 MiB arena triggers it.
    if (garbage_ > arena_.size() / 2 && arena_.size() > (1u << 20))
        compact();
    // Offsets are 32-bit, so an append that would pass that limit first compacts and throws only
    // if that is not enough.
    if (arena_.size() + length > std::numeric_limits<std::uint32_t>::max()) {
        compact();
        if (arena_.size() + length > std::numeric_limits<std::uint32_t>::max())
            throw std::length_error("grid text exceeds 4 GB");
    }
    span.offset = std::uint32_t(arena_.size());
    span.length = std::uint32_t(length);
    arena_.resize(arena_.size() + length);
    return arena_.data() + span.offset;
}

void TRStringGridModel::compact()
{
    std::vector<char> arena;
    // min keeps the reservation from underflowing if garbage_ ever exceeds the arena size.
    arena.reserve(arena_.size() - std::min(garbage_, arena_.size()));
    for (Span &span : spans_) {
        if (span.length == 0)
            continue;
        const auto offset = std::uint32_t(arena.size());
        arena.insert(arena.end(), arena_.begin() + span.offset, arena_.begin() + span.offset + span.length);
        span.offset = offset;
    }
    arena_.swap(arena);
    garbage_ = 0;
}

void TRStringGridModel::set_cell(int col, int row, const QString &text)
{
    if (col < 0 || row < 0 || col >= cols_ || row >= rows_)
        return;
    store(spans_[std::size_t(row) * cols_ + col], text);
    notify_changed(col, row);
}

void TRStringGridModel::set_row(int row, const QStringList &texts)
{
    if (row < 0 || row >= rows_)
        return;
    const int n = std::min(int(texts.size()), cols_);
    for (int c = 0; c < n; ++c)
        store(spans_[std::size_t(row) * cols_ + c], texts[c]);
    if (n == 0)
        return;
    // A write to the fixed row changes the column headers, so one signal covers all of them.
    if (row < fixed_rows_) {
        emit headerDataChanged(Qt::Horizontal, 0, std::max(columnCount() - 1, 0));
        return;
    }
    if (fixed_cols_ > 0)
        notify_changed(0, row);
    // With n 5 and one fixed column, grid columns 1..4 (model columns 0..3) are reported changed.
    if (n > fixed_cols_)
        emit dataChanged(index_of(fixed_cols_, row), index_of(n - 1, row), {Qt::DisplayRole, Qt::EditRole});
}

void TRStringGridModel::clear_cells()
{
    beginResetModel();
    std::fill(spans_.begin(), spans_.end(), Span{});
    arena_.clear();
    // shrink_to_fit returns the arena's memory rather than keeping its capacity.
    arena_.shrink_to_fit();
    garbage_ = 0;
    endResetModel();
}

void TRStringGridModel::notify_changed(int col, int row)
{
    const bool fixed_col = col < fixed_cols_;
    const bool fixed_row = row < fixed_rows_;
    if (fixed_col && fixed_row)
        return; // the corner is not shown by the view
    if (fixed_row)
        emit headerDataChanged(Qt::Horizontal, col - fixed_cols_, col - fixed_cols_);
    else if (fixed_col)
        emit headerDataChanged(Qt::Vertical, row - fixed_rows_, row - fixed_rows_);
    else {
        const QModelIndex at = index_of(col, row);
        emit dataChanged(at, at, {Qt::DisplayRole, Qt::EditRole});
    }
}

QModelIndex TRStringGridModel::index_of(int col, int row) const
{
    if (col < fixed_cols_ || row < fixed_rows_ || col >= cols_ || row >= rows_)
        return {};
    return index(row - fixed_rows_, col - fixed_cols_);
}

int TRStringGridModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : std::max(rows_ - fixed_rows_, 0);
}

int TRStringGridModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : std::max(cols_ - fixed_cols_, 0);
}

QVariant TRStringGridModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || (role != Qt::DisplayRole && role != Qt::EditRole))
        return {};
    return cell(grid_col(index.column()), grid_row(index.row()));
}

bool TRStringGridModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    const int col = grid_col(index.column());
    const int row = grid_row(index.row());
    const QString text = value.toString();
    set_cell(col, row, text);
    // set_cell has already emitted dataChanged; cellEdited is raised only here, for edits made
    // through the view.
    emit cellEdited(col, row, text);
    return true;
}

QVariant TRStringGridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    if (orientation == Qt::Horizontal)
        return fixed_rows_ > 0 ? cell(grid_col(section), 0) : QString();
    return fixed_cols_ > 0 ? cell(0, grid_row(section)) : QString();
}

Qt::ItemFlags TRStringGridModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}
