// Imported data: the file reader and the in-memory reader agree; curve numbers are checked
// as an import does; deleting a curve keeps the rows sound; a clean file writes and reads
// back to the same rows.
#include "bench/csv_table.h"
#include "bench/sweep_record.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const CsvReadResult memory = parse_csv(bytes);
    const CsvReadResult file = read_csv_file(fuzz::write_file(QStringLiteral("fuzz.csv"), bytes));
    fuzz::require(memory.found == file.found && memory.rows == file.rows
                  && memory.warning.isEmpty() == file.warning.isEmpty()); // the file's warning names it
    if (!memory.found)
        return 0;
    qint64 cells = 0;
    for (const QStringList &row : memory.rows) {
        fuzz::require(row.size() <= csv_max_columns);
        for (const QString &cell : row)
            fuzz::require(cell.size() <= csv_max_cell_chars);
        cells += row.size();
    }
    fuzz::require(cells <= csv_max_cells);

    // What an import does with the rows below the header.
    std::vector<QStringList> rows(memory.rows.begin() + std::min<std::size_t>(1, memory.rows.size()), memory.rows.end());
    if (check_curve_numbers(rows, 2).isEmpty()) {
        for (const QStringList &row : rows) {
            const int curve = read_curve_number(row.value(0));
            fuzz::require(curve >= 0 && curve <= max_curve_number);
        }
        std::vector<QStringList> deleted = rows;
        const int first_curve = rows.empty() ? 1 : read_curve_number(rows.front().value(0));
        const int removed = delete_curve_rows(deleted, first_curve);
        fuzz::require(removed >= 0 && deleted.size() + std::size_t(removed) == rows.size());
        (void)delete_curve_rows(deleted, 1);
    }

    // A clean file round-trips through the writer.
    if (memory.warning.isEmpty()) {
        const QString out = fuzz::work_dir() + QStringLiteral("/written.csv");
        if (write_csv_file(out, memory.rows)) {
            const CsvReadResult back = read_csv_file(out);
            fuzz::require(back.found && back.rows == memory.rows);
        }
    }
    return 0;
}
