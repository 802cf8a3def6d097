/*
 * Reads and writes comma-separated tables. Writing quotes a cell only when it must be quoted,
 * doubles any quotes inside it, ends every line with CRLF, and goes through QSaveFile so a failed
 * write does not replace the target. Reading caps the byte count, rejects NUL bytes, decodes UTF-8
 * with a Latin-1 fallback, skips a byte order mark, and hands the text to CsvParser, which caps
 * cells per field, fields per line and cells in total. Whatever was cut or guessed becomes one
 * warning sentence rather than an error, and the rows already read are still returned.
 */
#include "bench/csv_table.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

namespace {

// A cell is quoted exactly when it would otherwise split: 1.5 stays bare, while a,b is written as
// "a,b".
bool needs_quotes(const QString &cell)
{
    for (const QChar c : cell) {
        const char16_t u = c.unicode();
        if (u == u',' || u == u'"' || u == u'\r' || u == u'\n')
            return true;
    }
    return false;
}

bool is_line_end(QChar c)
{
    return c == u'\r' || c == u'\n';
}

// What the parser had to cut or guess, for the warning.
struct ParseNotes {
    bool long_cells = false;
    bool many_columns = false;
    bool many_cells = false;
    bool open_quote = false;
};

// Walks the decoded text once through a raw pointer. pos_ only moves forward, except when run()
// rewinds to the start of a record whose quote never closed. Once plain_quotes_ is set it stays
// set, so quote characters are ordinary text from then on.
class CsvParser {
public:
    CsvParser(const QChar *begin, const QChar *end) : pos_(begin), end_(end) {}

    void run(CsvRows &rows, ParseNotes &notes)
    {
        // Counts the cells kept across all rows. The check runs before each record, so the last
        // row read can take the total past csv_max_cells.
        qint64 cells = 0;
        while (pos_ < end_) {
            if (cells >= csv_max_cells) {
                notes.many_cells = true;
                return;
            }
            QStringList row;
            const QChar *record_start = pos_;
            // Snapshot the notes so that flags raised during a failed quoted read do not survive
            // the plain re-read.
            const ParseNotes before = notes;
            if (!plain_quotes_ && !read_record(row, notes)) {
                // A quote left open to the end of the file: quoting cannot be trusted from
                // here on, so this line and every later one are split plainly.
                notes = before;
                notes.open_quote = true;
                plain_quotes_ = true;
                pos_ = record_start;
                row.clear();
            }
            if (plain_quotes_)
                read_record(row, notes);
            cells += row.size();
            rows.push_back(std::move(row));
        }
    }

private:
    void add_cell(QStringList &row, QString &&cell, ParseNotes &notes)
    {
        // Surplus fields are dropped, not joined onto the last one; read_record still consumes the
        // rest of the line.
        if (row.size() >= csv_max_columns) {
            notes.many_columns = true;
            return;
        }
        row.push_back(std::move(cell));
    }

    // Treats CRLF, a lone CR or a lone LF as one line end. LF followed by CR counts as two line
    // ends and yields a row holding one empty cell.
    void skip_line_end()
    {
        if (pos_ < end_ && *pos_ == u'\r')
            ++pos_;
        if (pos_ < end_ && *pos_ == u'\n')
            ++pos_;
    }

    // Reads one line (a record) into row. False when a quoted cell is still open at the end
    // of the text; pos_ is then meaningless and the caller re-reads the record.
    bool read_record(QStringList &row, ParseNotes &notes)
    {
        for (;;) {
            QString cell;
            // A quote opens a quoted field only as the field's first character; a quote later in a
            // plain field is kept as text.
            if (!plain_quotes_ && pos_ < end_ && *pos_ == u'"') {
                ++pos_;
                bool closed = false;
                while (pos_ < end_) {
                    const QChar c = *pos_;
                    if (c == u'"') {
                        // A doubled quote inside quotes stands for one quote character: "a""b"
                        // reads a"b.
                        if (pos_ + 1 < end_ && pos_[1] == u'"') {
                            append_limited(cell, c, notes);
                            pos_ += 2;
                            continue;
                        }
                        ++pos_;
                        closed = true;
                        break;
                    }
                    append_limited(cell, c, notes);
                    ++pos_;
                }
                if (!closed)
                    return false;
                // Text after the closing quote is kept as it stands ("ab"c reads abc).
                while (pos_ < end_ && *pos_ != u',' && !is_line_end(*pos_))
                    append_limited(cell, *pos_++, notes);
            } else {
                const QChar *start = pos_;
                while (pos_ < end_ && *pos_ != u',' && !is_line_end(*pos_))
                    ++pos_;
                qsizetype length = pos_ - start;
                // Plain fields are cut in one step here; quoted fields are cut character by
                // character in append_limited.
                if (length > csv_max_cell_chars) {
                    notes.long_cells = true;
                    length = csv_max_cell_chars;
                }
                cell = QString(start, length);
            }
            add_cell(row, std::move(cell), notes);
            if (pos_ >= end_)
                return true;
            // After a comma the next field starts unless the line or the text ends there: a,b,
            // reads two fields, while a,,b reads three with the middle one empty.
            if (*pos_ == u',') {
                ++pos_;
                // A comma with nothing after it on the line adds no empty field.
                if (pos_ >= end_)
                    return true;
                if (is_line_end(*pos_)) {
                    skip_line_end();
                    return true;
                }
                continue;
            }
            // pos_ now sits at a line end, because both field loops stop only at a comma, a line
            // end or the end of the text.
            skip_line_end();
            return true;
        }
    }

    // Keeps the first csv_max_cell_chars characters of a cell and flags any that are dropped.
    static void append_limited(QString &cell, QChar c, ParseNotes &notes)
    {
        if (cell.size() < csv_max_cell_chars)
            cell.append(c);
        else
            notes.long_cells = true;
    }

    const QChar *pos_;
    const QChar *end_;
    bool plain_quotes_ = false;
};

// Keeps the first csv_max_file_bytes of bytes, ending at the last line end inside them
// when there is one (so no line is read half).
QByteArray cut_to_limit(const QByteArray &bytes)
{
    QByteArray kept = bytes.left(csv_max_file_bytes);
    const qsizetype last_lf = kept.lastIndexOf('\n');
    const qsizetype last_cr = kept.lastIndexOf('\r');
    // Either line-end character counts. A CRLF split by the limit keeps its CR and loses the LF.
    const qsizetype last = std::max(last_lf, last_cr);
    if (last >= 0)
        kept.truncate(last + 1);
    return kept;
}

CsvReadResult parse_bytes(const QByteArray &bytes, QStringList notes_text, const QString &subject)
{
    CsvReadResult result;
    // NUL bytes mark a binary file; found stays false, so the caller gets no rows, only the
    // warning.
    if (bytes.contains('\0')) {
        result.warning = subject + QStringLiteral(" is not a text file (it holds NUL bytes); nothing was imported.");
        return result;
    }
    result.found = true;

    // The whole buffer is decoded at once, so a single invalid sequence switches the entire text
    // to Latin-1, which maps every byte to a character and cannot fail.
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError()) {
        text = QString::fromLatin1(bytes);
        notes_text << QStringLiteral("the text is not UTF-8 and was read as Latin-1");
    }
    qsizetype start = 0;
    if (text.startsWith(QChar(0xFEFF)))
        start = 1; // byte order mark written by some spreadsheet programs

    ParseNotes notes;
    // The parser points into text, a local that outlives run().
    CsvParser parser(text.constData() + start, text.constData() + text.size());
    parser.run(result.rows, notes);

    if (notes.open_quote)
        notes_text << QStringLiteral("a quote was never closed; the lines from there on were split at every comma");
    if (notes.long_cells)
        notes_text << QStringLiteral("cells longer than %1 characters were cut").arg(csv_max_cell_chars);
    if (notes.many_columns)
        notes_text << QStringLiteral("lines with more than %1 fields were cut").arg(csv_max_columns);
    if (notes.many_cells)
        notes_text << QStringLiteral("reading stopped after %1 rows (%2 cells)")
                          .arg(result.rows.size())
                          .arg(csv_max_cells);
    // For example, one open quote gives "data.csv is not clean CSV: a quote was never closed; the
    // lines from there on were split at every comma."
    if (!notes_text.isEmpty())
        result.warning = subject + QStringLiteral(" is not clean CSV: ") + notes_text.join(QStringLiteral("; ")) +
                         QStringLiteral(".");
    return result;
}

} // namespace

QByteArray csv_line(const QStringList &cells)
{
    QByteArray line;
    for (const QString &cell : cells) {
        if (needs_quotes(cell)) {
            QString quoted = cell;
            quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
            line += '"';
            line += quoted.toUtf8();
            line += '"';
        } else {
            line += cell.toUtf8();
        }
        line += ',';
    }
    line += "\r\n";
    return line;
}

bool write_csv_file(const QString &path, const CsvRows &rows, QString *error)
{
    QSaveFile file(path);
    auto fail = [&](const QString &why) {
        if (error)
            *error = QStringLiteral("Unable to write to %1: %2").arg(path, why);
        file.cancelWriting();
        return false;
    };
    // An empty path is refused before opening; fail also cancels the save, so the target file is
    // left as it was.
    if (path.isEmpty())
        return fail(QStringLiteral("no file name"));
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    for (const QStringList &row : rows) {
        const QByteArray line = csv_line(row);
        // A short write counts as a failure, and the rows written so far are discarded with the
        // cancelled save.
        if (file.write(line) != line.size())
            return fail(file.errorString());
    }
    // Only commit puts the new content in place of the file at path; if it fails, the error names
    // the file.
    if (!file.commit()) {
        if (error)
            *error = QStringLiteral("Unable to write to %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}

CsvReadResult parse_csv(const QByteArray &bytes)
{
    return parse_bytes(bytes, {}, QStringLiteral("The text"));
}

CsvReadResult read_csv_file(const QString &path)
{
    CsvReadResult result;
    const QFileInfo info(path);
    // A missing file returns found false with no warning, while a folder or an unreadable file
    // returns found false with one.
    if (!info.exists())
        return result;
    const QString name = info.fileName();
    if (info.isDir()) {
        result.warning = QStringLiteral("%1 is a folder, not a data file; nothing was imported.").arg(name);
        return result;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        result.warning = QStringLiteral("Cannot read %1: %2").arg(name, file.errorString());
        return result;
    }
    // One byte more than the limit tells whether the file goes on beyond it.
    QByteArray bytes = file.read(csv_max_file_bytes + 1);
    QStringList notes;
    // An integer MiB count is shown in the note; the limit check itself uses the extra byte that
    // was read.
    if (bytes.size() > csv_max_file_bytes) {
        bytes = cut_to_limit(bytes);
        notes << QStringLiteral("only the first %1 MiB were read").arg(csv_max_file_bytes / (1024 * 1024));
    }
    return parse_bytes(bytes, notes, name);
}
