/*
 * Tests IniFile against files written into a temporary directory. It reads sections and keys
 * without regard to case and with typed defaults. It saves so that untouched lines, comments,
 * blanks, line endings and duplicates stay as they were. The fixture's write_file puts raw bytes
 * on disk and returns the path; contents reads a file back for a byte-exact comparison. Further
 * tests cover garbage and truncated input, names and values with line breaks, save failures
 * reported as FileWriteError, and UTF-16 files that are refused rather than overwritten.
 */
#include "core/ini_file.h"

#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

class IniFileTest : public ::testing::Test {
protected:
    // QTemporaryDir removes the directory and everything in it when the fixture is destroyed.
    QString path(const char *name) const { return dir_.filePath(QString::fromLatin1(name)); }

    QString write_file(const char *name, const QByteArray &bytes) const
    {
        const QString file_name = path(name);
        QFile file(file_name);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file_name;
    }

    static QByteArray contents(const QString &file_name)
    {
        QFile file(file_name);
        // "<missing>" makes a comparison fail readably when the file cannot be opened.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(IniFileTest, WritesKeepEveryOtherLineInPlace)
{
    const QString file = write_file("app.ini", "; bench settings\n"
                                               "[Main]\n"
                                               "sweep start value=0.001\n"
                                               "Sweep Log=1\n"
                                               "\n"
                                               "[PX2400-0001]\n"
                                               "; written by hand\n"
                                               "voltage1=1.5\n"
                                               "\n"
                                               "[Other]\n"
                                               "x=hello\n");
    IniFile ini(file);
    ini.write_integer(QStringLiteral("main"), QStringLiteral("sweep log"), 0);        // other case: keeps spelling
    ini.write_string(QStringLiteral("Main"), QStringLiteral("step units"), QStringLiteral("A")); // new key
    ini.write_float(QStringLiteral("PX2400-0001"), QStringLiteral("voltage2"), 2.5);
    ini.write_bool(QStringLiteral("PX2400-0002"), QStringLiteral("load enabled"), true); // new section
    ini.save();

    // The new key goes after the last key of [Main], before its blank line; the new section is
    // added at the end, after a blank line.
    EXPECT_EQ(contents(file).toStdString(), "; bench settings\n"
                                            "[Main]\n"
                                            "sweep start value=0.001\n"
                                            "Sweep Log=0\n"
                                            "step units=A\n"
                                            "\n"
                                            "[PX2400-0001]\n"
                                            "; written by hand\n"
                                            "voltage1=1.5\n"
                                            "voltage2=2.5\n"
                                            "\n"
                                            "[Other]\n"
                                            "x=hello\n"
                                            "\n"
                                            "[PX2400-0002]\n"
                                            "load enabled=1\n");
    const IniFile again(file);
    // Keys keep their stored spelling, while the section lookup ignores case ("MAIN").
    EXPECT_EQ(again.sections(), QStringList({"Main", "PX2400-0001", "Other", "PX2400-0002"}));
    EXPECT_EQ(again.keys(QStringLiteral("MAIN")), QStringList({"sweep start value", "Sweep Log", "step units"}));
}

TEST_F(IniFileTest, KeysNobodyChangedKeepTheirTextBlanksAndAll)
{
    const QString file = write_file("spaced.ini", "[Main]\n"
                                                  "  sweep start value = 0.001  \n"
                                                  "\tlabel =  V in \n"
                                                  "Sweep Log = 1\n");
    IniFile ini(file);
    ini.write_integer(QStringLiteral("Main"), QStringLiteral("sweep log"), 0);         // changed: rewritten
    ini.write_string(QStringLiteral("Main"), QStringLiteral("label"), QStringLiteral("V in")); // same value
    ini.save();
    // Untouched lines keep their blanks. The changed key is rewritten as name=value without
    // blanks, keeping the file's spelling "Sweep Log". Writing the value the file already holds
    // leaves that line as it was.
    EXPECT_EQ(contents(file).toStdString(), "[Main]\n"
                                            "  sweep start value = 0.001  \n"
                                            "\tlabel =  V in \n"
                                            "Sweep Log=0\n");
    // Reads trim the blanks around a value: "  V in " reads as "V in".
    EXPECT_EQ(IniFile(file).read_string(QStringLiteral("Main"), QStringLiteral("label"), QString()), "V in");
}

TEST_F(IniFileTest, TypedReadsGiveDefaultsForWhatIsMissingOrUnreadable)
{
    const QString file = write_file("typed.ini", "[S]\n"
                                                 "  Number =  42  \n"
                                                 "bad number=abc\n"
                                                 "real=2.5e-3\n"
                                                 "comma real=0,5\n"
                                                 "two commas=1,000,5\n"
                                                 "flag=2\n"
                                                 "off=0\n"
                                                 "text=APPLY P6V,%V,%I\n"
                                                 "empty=\n"
                                                 "equals=a=b\n");
    const IniFile ini(file);
    const QString s = QStringLiteral("s");
    EXPECT_EQ(ini.read_integer(s, QStringLiteral("NUMBER"), -1), 42); // case and blanks do not matter
    EXPECT_EQ(ini.read_integer(s, QStringLiteral("bad number"), -1), -1);
    // "2.5e-3" is not an integer, so the default comes back.
    EXPECT_EQ(ini.read_integer(s, QStringLiteral("real"), -1), -1);
    EXPECT_EQ(ini.read_float(s, QStringLiteral("real"), -1), 2.5e-3);
    // One comma acts as a decimal point, while "1,000,5", with two commas, is unreadable.
    EXPECT_EQ(ini.read_float(s, QStringLiteral("comma real"), -1), 0.5);
    EXPECT_EQ(ini.read_float(s, QStringLiteral("two commas"), -1), -1);
    EXPECT_EQ(ini.read_float(s, QStringLiteral("bad number"), -1), -1);
    EXPECT_TRUE(ini.read_bool(s, QStringLiteral("flag"), false)); // any non-zero integer
    EXPECT_FALSE(ini.read_bool(s, QStringLiteral("off"), true));
    // An unreadable boolean gives the default.
    EXPECT_TRUE(ini.read_bool(s, QStringLiteral("bad number"), true));
    EXPECT_EQ(ini.read_string(s, QStringLiteral("text"), {}), QStringLiteral("APPLY P6V,%V,%I"));
    // A value that is present but empty comes back empty, not as the default.
    EXPECT_EQ(ini.read_string(s, QStringLiteral("empty"), QStringLiteral("default")), QString());
    // Only the first '=' splits the name from the value.
    EXPECT_EQ(ini.read_string(s, QStringLiteral("equals"), {}), QStringLiteral("a=b"));
    EXPECT_EQ(ini.read_string(s, QStringLiteral("missing"), QStringLiteral("d")), QStringLiteral("d"));
    EXPECT_EQ(ini.read_float(QStringLiteral("no such section"), QStringLiteral("real"), 7), 7);

    // A file that does not exist reads as empty, and every read gives its default.
    const IniFile missing(path("does-not-exist.ini"));
    EXPECT_TRUE(missing.sections().isEmpty());
    EXPECT_EQ(missing.read_integer(s, QStringLiteral("Number"), 5), 5);
}

TEST_F(IniFileTest, DuplicateSectionsAndKeysFirstWinsAndLaterOnesStay)
{
    const QByteArray text = "[A]\nk=1\nk=2\n[B]\nk=3\n[a]\nk=4\nonly=5\n";
    const QString file = write_file("dup.ini", text);
    IniFile ini(file);
    // Lookup stops at the first [A] and its first k.
    EXPECT_EQ(ini.read_integer(QStringLiteral("A"), QStringLiteral("k"), 0), 1);
    EXPECT_FALSE(ini.value_exists(QStringLiteral("A"), QStringLiteral("only"))); // not merged
    // The later [a] is neither merged into [A] nor listed again.
    EXPECT_EQ(ini.sections(), QStringList({"A", "B"}));
    EXPECT_EQ(ini.keys(QStringLiteral("A")), QStringList({"k"}));

    ini.write_integer(QStringLiteral("A"), QStringLiteral("K"), 9);
    ini.save();
    // The write replaces only the k=1 line; every duplicate line stays as it was.
    EXPECT_EQ(contents(file).toStdString(), "[A]\nk=9\nk=2\n[B]\nk=3\n[a]\nk=4\nonly=5\n");
}

TEST_F(IniFileTest, GarbageAndTruncatedFilesReadWithoutACrash)
{
    QByteArray garbage(64 * 1024, '\0');
    // Seed 2400 makes the garbage the same on every run.
    QRandomGenerator random(2400);
    for (char &byte : garbage)
        byte = static_cast<char>(random.bounded(256));
    // The length 29 is given because the literal contains a NUL byte, which would end a C string
    // early.
    garbage.insert(1000, QByteArray("\n[S]\nkey=\xff\xfe\x00 12\n[\n]=\n=x\n[[]]\n", 29));
    const IniFile from_garbage(write_file("garbage.ini", garbage));
    EXPECT_TRUE(from_garbage.section_exists(QStringLiteral("S"))); // found among the garbage
    // The key's value is not a number, so the default 17 comes back.
    EXPECT_EQ(from_garbage.read_integer(QStringLiteral("S"), QStringLiteral("key"), 17), 17);
    EXPECT_EQ(from_garbage.read_float(QStringLiteral("T"), QStringLiteral("x"), 1.5), 1.5);

    // Cut in the middle of the value of the second key and of the line of a third one.
    const IniFile truncated(write_file("cut.ini", "[S]\r\nfirst=12\r\nsecond=3.1"));
    EXPECT_EQ(truncated.read_integer(QStringLiteral("S"), QStringLiteral("first"), 0), 12);
    // "second=3.1" has no line end yet still reads, and CRLF line ends are accepted.
    EXPECT_EQ(truncated.read_float(QStringLiteral("S"), QStringLiteral("second"), 0), 3.1);
    const IniFile cut_in_header(write_file("cut2.ini", "[S]\nfirst=12\n[Sec"));
    EXPECT_EQ(cut_in_header.read_integer(QStringLiteral("S"), QStringLiteral("first"), 0), 12);
    // "[Sec" lacks its closing bracket, so it starts no section.
    EXPECT_FALSE(cut_in_header.section_exists(QStringLiteral("Sec")));
}

TEST_F(IniFileTest, LineEndingsAndEncodingsAreKept)
{
    // A file with CRLF line ends keeps them; Latin-1 text that is not UTF-8 reads as Latin-1.
    const QString file = write_file("crlf.ini", "[S]\r\nlabel=\xb5V\r\n");
    IniFile ini(file);
    EXPECT_EQ(ini.read_string(QStringLiteral("S"), QStringLiteral("label"), {}), QString::fromUtf8("\xc2\xb5V"));
    ini.write_string(QStringLiteral("S"), QStringLiteral("other"), QStringLiteral("x"));
    ini.save();
    // The label is saved as UTF-8, and the new line gets the file's CRLF ending.
    EXPECT_EQ(contents(file).toStdString(), "[S]\r\nlabel=\xc2\xb5V\r\nother=x\r\n");

    // A byte order mark left by a text editor does not hide the first section.
    const IniFile with_bom(write_file("bom.ini", "\xef\xbb\xbf[Main]\nk=1\n"));
    EXPECT_EQ(with_bom.read_integer(QStringLiteral("Main"), QStringLiteral("k"), 0), 1);
}

TEST_F(IniFileTest, AValueCannotBreakOutOfItsLine)
{
    const QString file = path("inject.ini");
    IniFile ini(file);
    ini.write_string(QStringLiteral("S"), QStringLiteral("label"), QStringLiteral("V1\n[S]\r\nload current=30"));
    ini.save();
    const IniFile again(file);
    // Line breaks in a value become single spaces, "\n" and "\r\n" alike, so no second [S] and no
    // extra key appear.
    EXPECT_EQ(again.keys(QStringLiteral("S")), QStringList({"label"}));
    EXPECT_EQ(again.read_string(QStringLiteral("S"), QStringLiteral("label"), {}),
              QStringLiteral("V1 [S] load current=30"));
}

TEST_F(IniFileTest, NamesAsWrittenReadBackAndRewriteInPlace)
{
    // Odd serial numbers and keys: a later run must find its own section again, not add
    // another one at each save.
    const struct {
        const char *section;
        const char *key;
        const char *stored_section; // the name as the file keeps it
    } cases[] = {
        {"FT1]X", "k", "FT1]X"},
        {"A\nB", "k\r\nx", "A B"},
        {"[M]", "k", "[M]"},
    };
    for (const auto &c : cases) {
        const QString file = path("names.ini");
        QFile::remove(file);
        const QString section = QString::fromLatin1(c.section);
        const QString key = QString::fromLatin1(c.key);
        // Run 1 reads the default 0 and writes 1; run 2 must find that same section and read 1
        // before it writes 2.
        for (int run = 1; run <= 2; ++run) {
            IniFile ini(file);
            EXPECT_EQ(ini.read_integer(section, key, 0), run - 1) << c.stored_section;
            ini.write_integer(section, key, run);
            ini.save();
        }
        const IniFile again(file);
        // The file holds one section: "A\nB" is stored as "A B", yet it is still found by the name
        // as written.
        EXPECT_EQ(again.sections(), QStringList({QString::fromLatin1(c.stored_section)})) << c.stored_section;
        EXPECT_EQ(again.keys(section).size(), 1) << c.stored_section;
        EXPECT_EQ(again.read_integer(section, key, 0), 2) << c.stored_section;
    }
}

TEST_F(IniFileTest, AnUnwritableFileRaisesUnableToWrite)
{
    // A folder in place of the file, and a file below a plain file: neither can be written
    // (whatever the user's rights).
    const QString folder = path("a folder");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString plain = write_file("plain", "[S]\nk=1\n");
    // The second path puts the file below a plain file, which cannot serve as a folder.
    for (const QString &file_name : {folder, plain + QStringLiteral("/below.ini")}) {
        IniFile ini(file_name);
        ini.write_integer(QStringLiteral("S"), QStringLiteral("k"), 2);
        try {
            ini.save();
            ADD_FAILURE() << "no error for " << file_name.toStdString();
        } catch (const FileWriteError &error) {
            EXPECT_EQ(error.message(), QStringLiteral("Unable to write to ") + file_name);
            EXPECT_EQ(error.file_name(), file_name);
        }
    }
    // The failed save leaves the plain file's contents as they were.
    EXPECT_EQ(contents(plain).toStdString(), "[S]\nk=1\n");
}

TEST_F(IniFileTest, SaveCreatesTheFolderAndEraseAndDeleteWork)
{
    const QString file = path("new/folder/settings.ini");
    IniFile ini(file);
    ini.write_integer(QStringLiteral("A"), QStringLiteral("k"), 1);
    ini.write_integer(QStringLiteral("A"), QStringLiteral("j"), 2);
    ini.write_integer(QStringLiteral("B"), QStringLiteral("k"), 3);
    // Deleting and erasing match names regardless of case, so B leaves no trace and A keeps only
    // j.
    ini.delete_key(QStringLiteral("a"), QStringLiteral("K"));
    ini.erase_section(QStringLiteral("b"));
    ini.save();
    // save created the missing folders "new/folder" before writing.
    EXPECT_EQ(contents(file).toStdString(), "[A]\nj=2\n\n");
}

TEST_F(IniFileTest, AUtf16FileSaysItCannotBeReadAndIsKept)
{
    const QString text = QStringLiteral("[Main]\r\nk=5\r\n");
    QByteArray little(reinterpret_cast<const char *>(text.utf16()), text.size() * 2);
    QByteArray big;
    for (qsizetype i = 0; i < little.size(); i += 2)
        big += little.mid(i + 1, 1) + little.mid(i, 1);
    // The three cases are little-endian with its byte order mark, big-endian with its mark, and
    // little-endian without a mark.
    const QByteArray cases[] = {"\xFF\xFE" + little, "\xFE\xFF" + big, little};
    int n = 0;
    for (const QByteArray &bytes : cases) {
        const QString file = write_file(QStringLiteral("u%1.ini").arg(++n).toLatin1().constData(), bytes);
        IniFile ini(file);
        EXPECT_TRUE(ini.read_error().contains(QStringLiteral("UTF-16"))) << n;
        // Nothing is read from a refused file, so the default comes back.
        EXPECT_EQ(ini.read_integer(QStringLiteral("Main"), QStringLiteral("k"), 1), 1);
        ini.write_integer(QStringLiteral("Main"), QStringLiteral("k"), 2);
        // Saving is refused rather than overwriting the UTF-16 file, whose bytes stay unchanged.
        EXPECT_THROW(ini.save(), FileWriteError);
        EXPECT_EQ(contents(file), bytes) << n;
    }
    // A plain 8-bit file gives no read error.
    EXPECT_TRUE(IniFile(write_file("plain.ini", "[Main]\nk=5\n")).read_error().isEmpty());
}
