#pragma once
// Comma-delimited files of the spreadsheet.
//
// Written form: every cell followed by "," (so every line ends with a comma) and CR LF, header
// row included, UTF-8. A cell holding ',', '"', CR or LF is quoted (inner '"' doubled); every
// other cell is written as it stands, so files of plain cells stay byte for byte what earlier
// versions wrote and read.
//
// Read form: lines end with CR LF, LF or CR; fields are split at ","; a trailing comma adds no
// empty field and an empty line gives one empty field; a field that starts with '"' is a quoted
// cell and may hold commas, doubled quotes and line breaks. Anything else is taken literally.
// Lines may have different field counts; each row keeps its own.
//
// Limits of the reader (anything beyond is cut and said so in CsvReadResult::warning, so an
// import of a file that is not CSV costs bounded memory and time):
//   csv_max_file_bytes   only the first 64 MiB are read (cut at the last line end before it)
//   csv_max_cell_chars   longer cells keep their first 4096 characters
//   csv_max_columns      fields beyond 1024 in a line are dropped
//   csv_max_cells        reading stops after 2 million cells in all
// A file holding NUL bytes is binary: nothing is read (found is false and warning says why).
// Bytes that are not UTF-8 are read as Latin-1 (older files came from Windows code pages).

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <vector>

using CsvRows = std::vector<QStringList>;

inline constexpr qint64 csv_max_file_bytes = 64LL * 1024 * 1024;
inline constexpr int csv_max_cell_chars = 4096;
inline constexpr int csv_max_columns = 1024;
inline constexpr qint64 csv_max_cells = 2'000'000;

// One file line for cells: every cell followed by ","; a cell holding ',', '"', CR or LF is
// quoted as RFC 4180 says (inner '"' doubled); the line ends with CR LF.
QByteArray csv_line(const QStringList &cells);

// Writes every row atomically (QSaveFile): a failed write leaves the old file whole.
// Returns false and sets *error on failure (the window then shows "Invalid File Name").
bool write_csv_file(const QString &path, const CsvRows &rows, QString *error = nullptr);

struct CsvReadResult {
    bool found = false;   // false: the file does not exist, cannot be opened or is binary
                          // (import changes nothing; warning says why unless the file is missing)
    CsvRows rows;         // one entry per line; a trailing "," adds no empty field; "" line = one empty field
    QString warning;      // non-empty when the file was not clean CSV (binary, over-long line, too many
                          // columns or rows, invalid UTF-8): what was done about it, for a message box
};

// Reads both the plain format (split at ",") and RFC 4180 quoted cells. Bounded memory on any input.
CsvReadResult read_csv_file(const QString &path);

// The same over bytes already in memory (the reader's limits apply, except the file size).
CsvReadResult parse_csv(const QByteArray &bytes);
