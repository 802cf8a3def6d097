#pragma once
// The cells of a TRStringGrid. Grid coordinates (col, row) include the fixed header row 0
// and header column 0; the view shows the fixed row and column as its headers, so the model's
// item (r, c) is grid cell (c + fixed_cols, r + fixed_rows).
//
// Cells are stored compactly for grids of 100 000 rows by 30 columns: one (offset, length)
// pair per cell, row-major, into a single UTF-8 text arena. An edited cell gets new arena
// space (or reuses its old space when the text fits); the arena is compacted when more than
// half of it is garbage.

#include <QAbstractTableModel>
#include <QStringList>
#include <cstdint>
#include <vector>

class TRStringGridModel : public QAbstractTableModel
{
    Q_OBJECT

  public:
    explicit TRStringGridModel(QObject *parent = nullptr);

    int col_count() const { return cols_; }
    int row_count() const { return rows_; }
    // Fixed header lines are 0 or 1 each (row 0 and column 0); default 1 and 1.
    int fixed_cols() const { return fixed_cols_; }
    int fixed_rows() const { return fixed_rows_; }

    void set_col_count(int cols);
    void set_row_count(int rows);
    void set_size(int cols, int rows);
    void set_fixed(int fixed_cols, int fixed_rows);

    QString cell(int col, int row) const;                 // empty outside the grid
    void set_cell(int col, int row, const QString &text); // ignored outside the grid
    // Writes texts into row from column 0 on (texts beyond the last column are dropped).
    void set_row(int row, const QStringList &texts);
    // Empties every cell, keeping the size.
    void clear_cells();

    // Model <-> grid coordinates.
    int grid_col(int model_column) const { return model_column + fixed_cols_; }
    int grid_row(int model_row) const { return model_row + fixed_rows_; }
    QModelIndex index_of(int col, int row) const; // invalid for fixed cells

    std::size_t arena_bytes() const { return arena_.size(); }

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

  signals:
    // A cell changed through the view's editor (not through set_cell).
    void cellEdited(int col, int row, const QString &text);

  private:
    struct Span {
        std::uint32_t offset = 0; // byte offset into arena_
        std::uint32_t length = 0; // UTF-8 bytes; 0 = empty cell
    };

    void store(Span &span, const QString &text);
    void store_bytes(Span &span, const char *bytes, std::size_t length);
    // Room for length bytes of span's new text (its old room when that is enough).
    char *reserve_bytes(Span &span, std::size_t length);
    void compact();
    void notify_changed(int col, int row);
    void relayout(int cols, int rows); // new size, cells kept where both sizes overlap

    int cols_ = 0;
    int rows_ = 0;
    int fixed_cols_ = 1;
    int fixed_rows_ = 1;
    std::vector<Span> spans_; // rows_ * cols_, row-major
    std::vector<char> arena_;
    std::size_t garbage_ = 0; // arena bytes no cell refers to any more
};
