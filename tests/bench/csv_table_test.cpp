// Comma-delimited files: the written bytes, reading both the plain and the quoted form, a
// round trip, Python's csv module as an independent reader, hostile files and failed writes.
#include "bench/csv_table.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

namespace {

// Returns an empty array when the file cannot be opened, so a later comparison against expected
// bytes fails with a readable difference instead of stopping the test.
QByteArray read_all(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

// The ASSERT macros here return only from this helper, not from the calling test, so a failed
// write shows as a failure while the caller goes on with whatever file is there.
void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // Truncate makes the file hold exactly these bytes even when a file of that name already
    // existed.
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(f.write(bytes), bytes.size());
}

// Renders rows for failure messages as bracketed cells joined by '|', e.g. {{"a","b"},{"c"}} gives
// "[a|b][c]".
std::string show(const CsvRows &rows)
{
    std::string text;
    for (const QStringList &row : rows)
    {
        text += '[';
        text += row.join("|").toStdString();
        text += ']';
    }
    return text;
}

// The header and a data row of one meter with no formulas, as a sweep writes them.
const QStringList example_header = {"Sweep", "Internal Load (A)", "Efficiency (%)", "Power Loss (W)",
                                    "V1", "I1", "V2", "I2"};
// example_row matches example_header column by column, and the round-trip test compares both
// against the literal bytes of a file in the existing format.
const QStringList example_row = {"1", "1.000E-3", "87.3", "1.452E-3", "12.0000", "1.234E-3", "11.9990", "9.870E-4"};

} // namespace

// Every cell, the last one too, is followed by a comma, and each line ends in CR LF. A cell gets
// quotes only when it holds a comma, a quote, CR or LF, and a quote inside a cell is doubled.
TEST(CsvLine, WritesEachCellFollowedByACommaAndQuotesOnlyWhereNeeded)
{
    struct Case {
        QStringList cells;
        QByteArray line;
        const char *why;
    };
    // Worked example: the cell say "hi" is wrapped in quotes with each inner quote doubled, giving
    // "say ""hi""", and then the comma and CR LF follow; leading and trailing blanks alone stay
    // unquoted.
    const Case cases[] = {
        {example_header, "Sweep,Internal Load (A),Efficiency (%),Power Loss (W),V1,I1,V2,I2,\r\n",
         "plain header: byte for byte the existing format"},
        {example_row, "1,1.000E-3,87.3,1.452E-3,12.0000,1.234E-3,11.9990,9.870E-4,\r\n", "plain data row"},
        {{}, "\r\n", "no cells: only the line end"},
        {{""}, ",\r\n", "one empty cell"},
        {{"a", "", "b"}, "a,,b,\r\n", "empty cell in the middle"},
        {{" padded "}, " padded ,\r\n", "blanks are no reason to quote"},
        {{"a,b"}, "\"a,b\",\r\n", "comma"},
        {{"say \"hi\""}, "\"say \"\"hi\"\"\",\r\n", "quotes doubled"},
        {{"\""}, "\"\"\"\",\r\n", "a lone quote"},
        {{"two\r\nlines", "x"}, "\"two\r\nlines\",x,\r\n", "CR LF inside"},
        {{"lf\nonly"}, "\"lf\nonly\",\r\n", "LF inside"},
        {{"cr\ronly"}, "\"cr\ronly\",\r\n", "CR inside"},
        {{"Temp (\u00b0C)", "\u00b5A"}, "Temp (\xc2\xb0" "C),\xc2\xb5" "A,\r\n", "UTF-8"},
    };
    // EXPECT rather than ASSERT, so one failing case still lets every later case report, each
    // labelled by its why text.
    for (const Case &c : cases)
        EXPECT_EQ(csv_line(c.cells), c.line) << c.why;
}

// The reader must take its own output and also files without the trailing comma or with any line
// end, including the last line of a file with no line end at all.
TEST(CsvRead, ReadsThePlainAndTheQuotedForm)
{
    struct Case {
        QByteArray text;
        CsvRows rows;
        const char *why;
    };
    // Only one trailing comma per line is dropped, so "a,,b,,\r\n" keeps the empty field before
    // the last comma and gives {a,"",b,""}. An empty line and a lone comma both give one empty
    // field. A quote opens a quoted cell only at the start of a cell, and text after the closing
    // quote is appended to that cell.
    const Case cases[] = {
        {"a,b,\r\n", {{"a", "b"}}, "a trailing comma adds no empty field"},
        {"a,b\r\n", {{"a", "b"}}, "no trailing comma"},
        {"a,b", {{"a", "b"}}, "no line end after the last line"},
        {"\r\n", {{""}}, "an empty line is one empty field"},
        {",\r\n", {{""}}, "a lone comma is one empty field"},
        {"a,\r\n\r\nb,\r\n", {{"a"}, {""}, {"b"}}, "empty line between rows"},
        {"a,,b,,\r\n", {{"a", "", "b", ""}}, "empty fields kept, only the last comma dropped"},
        {"a\nb\rc\r\n", {{"a"}, {"b"}, {"c"}}, "LF, CR and CR LF line ends"},
        {"", {}, "empty file: no rows"},
        {"\"x,y\",z,\r\n", {{"x,y", "z"}}, "quoted comma"},
        {"\"l1\r\nl2\",n,\r\nnext,\r\n", {{"l1\r\nl2", "n"}, {"next"}}, "line break inside quotes"},
        {"\"a\"\"b\",\r\n", {{"a\"b"}}, "doubled quote"},
        {"\"\",\r\n", {{""}}, "quoted empty cell"},
        {"5\" display,\r\n", {{"5\" display"}}, "a quote inside a plain cell is literal"},
        {"\"ab\"c,d\r\n", {{"abc", "d"}}, "text after the closing quote is kept"},
        {"\xef\xbb\xbf" "a,b,\r\n", {{"a", "b"}}, "byte order mark dropped"},
        {"a,b,c,\r\nd,\r\n", {{"a", "b", "c"}, {"d"}}, "ragged rows keep their own length"},
    };
    // Every case here is well formed, so each must be found, come back cell for cell, and carry no
    // warning.
    for (const Case &c : cases) {
        const CsvReadResult r = parse_csv(c.text);
        EXPECT_TRUE(r.found) << c.why;
        EXPECT_EQ(r.rows, c.rows) << c.why << ": " << show(r.rows);
        EXPECT_TRUE(r.warning.isEmpty()) << c.why << ": " << r.warning.toStdString();
    }
}

// The unclosed quote stays as a literal character of the cell "\"open", and the lines after it are
// split as plain text again. They are not swallowed into one long cell, and the warning mentions
// the quote.
TEST(CsvRead, AQuoteLeftOpenSplitsTheRestPlainlyAndSaysSo)
{
    const CsvReadResult r = parse_csv("h1,h2,\r\na,\"open\r\nb,c,\r\n");
    EXPECT_EQ(r.rows, (CsvRows{{"h1", "h2"}, {"a", "\"open"}, {"b", "c"}})) << show(r.rows);
    EXPECT_TRUE(r.warning.contains("quote")) << r.warning.toStdString();
}

TEST(CsvFile, RoundTripIsCellForCellAndThePlainFormatStaysByteForByte)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("run.csv");

    // Files of the existing format come back unchanged through read and write.
    const QByteArray existing = "Sweep,Internal Load (A),Efficiency (%),Power Loss (W),V1,I1,V2,I2,\r\n"
                                "1,1.000E-3,87.3,1.452E-3,12.0000,1.234E-3,11.9990,9.870E-4,\r\n";
    // Written with write_bytes rather than write_csv_file, so the expected bytes do not depend on
    // the code under test.
    write_bytes(path, existing);
    const CsvReadResult old_file = read_csv_file(path);
    ASSERT_TRUE(old_file.found);
    EXPECT_EQ(old_file.rows, (CsvRows{example_header, example_row}));
    // Writing back the rows just read must reproduce the file byte for byte, so opening and saving
    // an existing file leaves it unchanged.
    ASSERT_TRUE(write_csv_file(path, old_file.rows));
    EXPECT_EQ(read_all(path), existing);

    // These rows cover each quoting rule together with text outside ASCII. The last row ends in an
    // empty cell: it is written as two commas before CR LF, and reading drops only the final one,
    // so the empty cell survives.
    const CsvRows rows = {
        {"Sweep", "Load, \"set\" (A)", "Efficiency (%)", "Vin"},
        {"1", "1.000E-3", "", "12.0000"},
        {"2", "multi\r\nline", "\u00b0C \u00b5 \u4e2d", "\"quoted\""},
        {"3", ",", "\"", ""},
    };
    QString error;
    ASSERT_TRUE(write_csv_file(path, rows, &error)) << error.toStdString();
    const CsvReadResult back = read_csv_file(path);
    ASSERT_TRUE(back.found);
    EXPECT_TRUE(back.warning.isEmpty()) << back.warning.toStdString();
    EXPECT_EQ(back.rows, rows) << show(back.rows);
}

TEST(CsvFile, PythonsCsvModuleReadsTheSameCells)
{
    const QString python = QStandardPaths::findExecutable("python3");
    // The test is skipped rather than failed where no python3 is on the PATH, since the reader it
    // checks against is then absent.
    if (python.isEmpty())
        GTEST_SKIP() << "python3 is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("run.csv");
    const CsvRows rows = {
        {"Sweep", "Load, \"set\" (A)", "Efficiency (%)", "V1", "I1"},
        example_row.mid(0, 5),
        {"2", "two\r\nlines", "a\"b", "", "\u00b0C \u00b5 \u4e2d"},
    };
    ASSERT_TRUE(write_csv_file(path, rows));

    QProcess py;
    // newline='' leaves line ends to the csv module, so CR LF inside a quoted cell stays part of
    // the cell; the encoding is given explicitly so it does not depend on the locale.
    py.start(python, {"-c", "import csv, json, sys\n"
                            "with open(sys.argv[1], newline='', encoding='utf-8') as f:\n"
                            "    print(json.dumps(list(csv.reader(f))))\n",
                      path});
    // Bounds a hung interpreter at 30 seconds; the exit code check then shows Python's error
    // output.
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    // The script prints one JSON array holding one array of strings per row, in file order.
    const QJsonArray lines = QJsonDocument::fromJson(py.readAllStandardOutput()).array();
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(rows.size()));
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QStringList cells;
        for (const QJsonValue &v : lines[i].toArray())
            cells << v.toString();
        // Every line ends with a comma, which a standard reader takes as one more, empty field.
        ASSERT_FALSE(cells.isEmpty());
        // takeLast removes that extra empty field, so the cells left must equal the row written.
        EXPECT_EQ(cells.takeLast(), QString()) << i;
        EXPECT_EQ(cells, rows[size_t(i)]) << i << ": " << cells.join("|").toStdString();
    }
}

// Each file here is malformed or far too large, and reading must end with a bounded table and a
// warning rather than failing or using unbounded memory.
TEST(CsvFile, HostileFilesGiveAWarningAndBoundedTables)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());

    // Missing file: nothing found, nothing to say.
    const CsvReadResult missing = read_csv_file(dir.filePath("none.csv"));
    // A missing file is an ordinary case: not found, and no warning at all.
    EXPECT_FALSE(missing.found);
    EXPECT_TRUE(missing.warning.isEmpty());

    // A folder given as the file.
    const CsvReadResult folder = read_csv_file(dir.path());
    // A folder path exists but cannot be read as a file, so it gives not found together with a
    // warning.
    EXPECT_FALSE(folder.found);
    EXPECT_FALSE(folder.warning.isEmpty());

    // Binary: refused whole, so an import changes nothing.
    QByteArray binary(4096, '\0');
    for (int i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 37) & 0xff);
    // This file is not text, and it must be refused entirely (not found, no rows) with a warning
    // that names the file.
    write_bytes(dir.filePath("picture.csv"), binary);
    const CsvReadResult bin = read_csv_file(dir.filePath("picture.csv"));
    EXPECT_FALSE(bin.found);
    EXPECT_TRUE(bin.rows.empty());
    EXPECT_TRUE(bin.warning.contains("picture.csv")) << bin.warning.toStdString();

    // One line of 10 MB: one cell of the first 4096 characters.
    write_bytes(dir.filePath("long.csv"), QByteArray(10 * 1000 * 1000, 'x') + ",\r\nnext,\r\n");
    // The cell is cut to 4096 characters and the rest of that line is skipped up to its line end,
    // so "next" still parses as its own second row. The warning names the limit.
    const CsvReadResult long_line = read_csv_file(dir.filePath("long.csv"));
    ASSERT_TRUE(long_line.found);
    ASSERT_EQ(long_line.rows.size(), 2u);
    EXPECT_EQ(long_line.rows[0], QStringList{QString(4096, 'x')});
    EXPECT_EQ(long_line.rows[1], QStringList{"next"});
    EXPECT_TRUE(long_line.warning.contains("4096")) << long_line.warning.toStdString();

    // The same inside quotes.
    write_bytes(dir.filePath("long_quoted.csv"), "\"" + QByteArray(100000, 'y') + "\",z,\r\n");
    // The same 4096-character cut applies inside quotes, and reading resumes after the closing
    // quote, so "z" is still the second cell.
    const CsvReadResult long_quoted = read_csv_file(dir.filePath("long_quoted.csv"));
    ASSERT_EQ(long_quoted.rows.size(), 1u);
    EXPECT_EQ(long_quoted.rows[0], (QStringList{QString(4096, 'y'), "z"}));
    EXPECT_FALSE(long_quoted.warning.isEmpty());

    // 100 000 columns: the first 1024 kept.
    QByteArray wide;
    // The first line holds cells "0" to "99999"; only the first 1024 are kept, so the last kept
    // cell is "1023", and the short second line is untouched.
    for (int i = 0; i < 100000; ++i)
        wide += QByteArray::number(i) + ',';
    write_bytes(dir.filePath("wide.csv"), wide + "\r\n1,2,\r\n");
    const CsvReadResult many = read_csv_file(dir.filePath("wide.csv"));
    ASSERT_EQ(many.rows.size(), 2u);
    ASSERT_EQ(many.rows[0].size(), 1024);
    EXPECT_EQ(many.rows[0].last(), "1023");
    EXPECT_EQ(many.rows[1], (QStringList{"1", "2"}));
    EXPECT_TRUE(many.warning.contains("1024")) << many.warning.toStdString();

    // Not UTF-8 (a Windows code page): read as Latin-1, with a word about it.
    write_bytes(dir.filePath("ansi.csv"), "Sweep,Temp (\xb0" "C),\r\n1,25,\r\n");
    // The file fails UTF-8 decoding, so it is read as Latin-1, where each byte is one character;
    // the expected row shows the result, and the warning mentions UTF-8.
    const CsvReadResult ansi = read_csv_file(dir.filePath("ansi.csv"));
    ASSERT_TRUE(ansi.found);
    EXPECT_EQ(ansi.rows, (CsvRows{{"Sweep", "Temp (\u00b0C)"}, {"1", "25"}}));
    EXPECT_TRUE(ansi.warning.contains("UTF-8")) << ansi.warning.toStdString();

    // More cells than the limit: reading stops at the row that reaches it.
    QByteArray row;
    for (int i = 0; i < 1000; ++i)
        row += "1,";
    row += "\r\n";
    QByteArray cells;
    // 2100 rows of 1000 cells make 2.1 million cells. The limit is reached at row 2000, so rows
    // 2001 to 2100 are dropped and the warning gives the row count.
    for (int i = 0; i < 2100; ++i)
        cells += row;
    write_bytes(dir.filePath("cells.csv"), cells);
    const CsvReadResult full = read_csv_file(dir.filePath("cells.csv"));
    EXPECT_EQ(full.rows.size(), 2000u); // 2000 rows of 1000 cells reach 2 million
    EXPECT_TRUE(full.warning.contains("2000 rows")) << full.warning.toStdString();
}

// The file is written a line at a time so the test itself never holds 68 MB in memory.
TEST(CsvFile, OnlyTheFirst64MiBAreRead)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("huge.csv");
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        const QByteArray line = QByteArray(4000, 'v') + ",\r\n"; // 4003 bytes
        for (int i = 0; i < 17000; ++i) // 68 051 000 bytes, beyond 64 MiB = 67 108 864
            ASSERT_EQ(f.write(line), line.size());
    }
    const CsvReadResult r = read_csv_file(path);
    // A file cut at the size limit still counts as found, with the rows read so far.
    ASSERT_TRUE(r.found);
    // 67 108 864 / 4003 = 16 764.6: the whole lines inside the limit, none cut in half.
    ASSERT_EQ(r.rows.size(), 16764u);
    // The last row kept is a whole 4000-character cell, so the byte cut at 64 MiB falls back to
    // the last complete line.
    EXPECT_EQ(r.rows.back(), QStringList{QString(4000, 'v')});
    EXPECT_TRUE(r.warning.contains("64 MiB")) << r.warning.toStdString();
}

// The write must fail as a whole, leaving the earlier file and no stray files in the folder.
TEST(CsvFile, AFailedWriteKeepsTheOldFileWhole)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("run.csv");
    const QByteArray old_bytes = "Sweep,V1,\r\n1,12.0000,\r\n";
    write_bytes(path, old_bytes);

    // Each data row is about 30 bytes, so 20000 of them come to roughly 600 kB, far past the 64
    // KiB limit set below.
    CsvRows big = {{"Sweep", "V1"}};
    for (int i = 0; i < 20000; ++i)
        big.push_back({QString::number(i), "12.0000", "11.9990", "9.870E-4"});

    // The disk fills up in the middle of the write (a file size limit stands in for it, and
    // works for root too).
    {
        // The current limits are saved so they can be restored exactly once the write has failed.
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        // By default SIGXFSZ ends the process when a write passes the file size limit; ignoring it
        // makes the write call fail with an error instead, which the writer must notice.
        const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = saved;
        small.rlim_cur = 64 * 1024;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        QString error;
        const bool written = write_csv_file(path, big, &error);
        // The limit and the handler are restored right after the call, before any check, so the
        // test's later file writes are not limited.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, old_handler);
        EXPECT_FALSE(written);
        EXPECT_TRUE(error.contains(path)) << error.toStdString();
        // The old bytes must be intact, so the writer cannot have truncated or overwritten the
        // target before the new content was complete.
        EXPECT_EQ(read_all(path), old_bytes);
    }

    // A folder that does not exist.
    QString error;
    EXPECT_FALSE(write_csv_file(dir.filePath("no/such/folder/run.csv"), big, &error));
    EXPECT_FALSE(error.isEmpty());

    // A read-only folder (root may write anyway; then there is nothing to show).
    const QString locked = dir.filePath("locked");
    ASSERT_TRUE(QDir().mkpath(locked));
    const QString locked_file = locked + "/run.csv";
    write_bytes(locked_file, old_bytes);
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::ExeOwner);
    // The access check skips this part where write permission is still granted, as it is for root,
    // since the write would then succeed.
    if (::access(locked.toLocal8Bit().constData(), W_OK) != 0) {
        EXPECT_FALSE(write_csv_file(locked_file, big, &error));
        EXPECT_EQ(read_all(locked_file), old_bytes);
    }
    // Write permission is given back so that QTemporaryDir can delete the folder; the final check
    // then expects only run.csv to remain.
    QFile::setPermissions(locked, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    // No temporary files left behind by the failed writes.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"run.csv"});
}
