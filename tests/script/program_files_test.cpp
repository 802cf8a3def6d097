// Program and watch files: the round trip through the host, and what is refused.
#include "script/program_files.h"
#include "script/script_host.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

void write_bytes(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

struct Editor {
    QString text;
    bool modified = false;
    QString caption;
    QStringList errors;
    void attach(ScriptHost &host)
    {
        ScriptHostView v;
        v.editor_lines = [this] { return text.split(QLatin1Char('\n')); };
        v.editor_text = [this] { return text; };
        // Text put in through the host clears modified, so a loaded program starts unmodified;
        // tests write text directly to skip that.
        v.set_editor_text = [this](const QString &t) { text = t; modified = false; };
        v.editor_modified = [this] { return modified; };
        v.set_editor_modified = [this](bool m) { modified = m; };
        v.set_window_caption = [this](const QString &c) { caption = c; };
        v.show_error = [this](const QString &e) { errors << e; };
        host.set_view(v);
    }
};

TEST(ProgramFilesTest, ProgramAndWatchListRoundTrip)
{
    QTemporaryDir dir;
    ScriptHost a;
    Editor ea;
    ea.attach(a);
    // The µ makes the round trip carry a non-ASCII character.
    ea.text = QStringLiteral("Dim x\nx = 1 ' \u00b5A\n");
    a.add_watch(QStringLiteral("x"));
    a.add_watch(QStringLiteral("y\t12")); // a stale value travels with the entry
    // Adding a watch marks the program modified, and status field 2 shows it.
    EXPECT_TRUE(ea.modified);
    EXPECT_EQ(a.status_text(2), QStringLiteral("Modified"));
    const QString path = dir.filePath(QStringLiteral("prog.bas"));
    // Saving clears modified, writes prog.wch beside the program and puts the bare file name in
    // the status fields and caption.
    ASSERT_TRUE(a.save_program_file(path));
    EXPECT_EQ(a.status_text(0), QStringLiteral("Program Saved: prog.bas"));
    EXPECT_EQ(a.status_text(1), QStringLiteral("prog.bas"));
    EXPECT_EQ(a.status_text(2), QString());
    EXPECT_FALSE(ea.modified);
    EXPECT_EQ(ea.caption, QStringLiteral("prog.bas"));

    QFile watch(dir.filePath(QStringLiteral("prog.wch")));
    ASSERT_TRUE(watch.open(QIODevice::ReadOnly));
    // One entry per line, each ending in a newline, tab and value kept.
    EXPECT_EQ(watch.readAll(), QByteArray("x\ny\t12\n"));

    ScriptHost b;
    Editor eb;
    eb.attach(b);
    // A fresh host loads both files and takes the full path as its program name.
    ASSERT_TRUE(b.load_program_file(path));
    EXPECT_EQ(eb.text, ea.text);
    EXPECT_EQ(b.watches(), (QStringList{"x", "y\t12"}));
    EXPECT_EQ(b.program_file_name(), path);
    EXPECT_EQ(b.status_text(0), QStringLiteral("Program Loaded: prog.bas"));
}

TEST(ProgramFilesTest, EmptyWatchListKeepsTheOldWatchFileAndNoWatchFileKeepsTheList)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("p.bas"));
    write_bytes(dir.filePath(QStringLiteral("p.wch")), "old\n");
    ScriptHost host;
    Editor e;
    e.attach(host);
    e.text = QStringLiteral("x = 1");
    ASSERT_TRUE(host.save_program_file(path)); // no watches: p.wch stays
    ASSERT_TRUE(host.load_program_file(path));
    // Reloading reads the p.wch that the save left in place.
    EXPECT_EQ(host.watches(), QStringList{"old"});

    write_bytes(dir.filePath(QStringLiteral("q.bas")), "y = 2\n");
    // q.bas has no q.wch beside it, so the list stays as it was.
    ASSERT_TRUE(host.load_program_file(dir.filePath(QStringLiteral("q.bas"))));
    EXPECT_EQ(host.watches(), QStringList{"old"});
    EXPECT_EQ(e.text, QStringLiteral("y = 2\n"));
}

TEST(ProgramFilesTest, RefusedFilesChangeNothing)
{
    QTemporaryDir dir;
    struct Case {
        const char *why;
        QByteArray bytes;
        const char *says;
    };
    // A file exactly max_program_bytes long is refused, so the limit is exclusive; its message
    // names 50 MB.
    QByteArray huge(program_files::max_program_bytes, 'a');
    const Case cases[] = {
        {"binary bytes", QByteArray("x = 1\n\x00\x01\x02", 9), "binary"},
        {"not UTF-8", QByteArray("s = \"\xff\xfe\"\n"), "UTF-8"},
        {"50 MB", huge, "50 MB"},
    };
    ScriptHost host;
    Editor e;
    e.attach(host);
    e.text = QStringLiteral("kept");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        const QString path = dir.filePath(QStringLiteral("bad.bas"));
        write_bytes(path, c.bytes);
        e.errors.clear();
        // Each refusal reports one error and leaves the editor text and program name alone.
        EXPECT_FALSE(host.load_program_file(path));
        ASSERT_EQ(e.errors.size(), 1);
        EXPECT_TRUE(e.errors[0].contains(QString::fromLatin1(c.says))) << e.errors[0].toStdString();
        EXPECT_EQ(e.text, QStringLiteral("kept"));
        EXPECT_TRUE(host.program_file_name().isEmpty());
    }
    // A file that does not exist is refused as well.
    EXPECT_FALSE(host.load_program_file(dir.filePath(QStringLiteral("missing.bas"))));
}

TEST(ProgramFilesTest, AcceptsCrLfBomAndTabs)
{
    // The BOM is dropped, CRLF becomes LF, the tab is kept and the two-byte UTF-8 sequence decodes
    // to µ.
    const program_files::ReadResult r = program_files::decode_program("\xEF\xBB\xBFx = 1\r\n\ty = \"\xc2\xb5\"\r\n", "a.bas");
    ASSERT_TRUE(r.text);
    EXPECT_EQ(*r.text, QStringLiteral("x = 1\n\ty = \"\u00b5\"\n"));
}

TEST(ProgramFilesTest, FailedSaveIsReportedAndKeepsTheName)
{
    ScriptHost host;
    Editor e;
    e.attach(host);
    e.text = QStringLiteral("x = 1");
    e.modified = true;
    // The folder does not exist, so the write fails and the program stays unnamed and modified.
    EXPECT_FALSE(host.save_program_file(QStringLiteral("/nonexistent-folder/p.bas")));
    EXPECT_EQ(e.errors.size(), 1);
    EXPECT_TRUE(e.modified);
    EXPECT_TRUE(host.program_file_name().isEmpty());
}

TEST(ProgramFilesTest, ConfirmDiscardAsksAndSaves)
{
    QTemporaryDir dir;
    ScriptHost host;
    Editor e;
    e.attach(host);
    QString asked;
    int answer = -1;
    // The answer convention: -1 declines the discard, 0 lets it go on, 1 saves first.
    host.view().ask_save = [&](const QString &text) { asked = text; return answer; };
    EXPECT_TRUE(host.confirm_program_discard()); // not modified: no question
    EXPECT_TRUE(asked.isEmpty());
    e.modified = true;
    EXPECT_FALSE(host.confirm_program_discard());
    EXPECT_EQ(asked, QStringLiteral("The program has been modified. Save File?"));
    answer = 0;
    EXPECT_TRUE(host.confirm_program_discard());
    ASSERT_TRUE(host.save_program_file(dir.filePath(QStringLiteral("m.bas"))));
    e.modified = true;
    e.text = QStringLiteral("changed");
    answer = 1;
    // Answer 1 saved the changed text to m.bas before the discard went on.
    EXPECT_TRUE(host.confirm_program_discard());
    EXPECT_EQ(asked, QStringLiteral("m.bas has been modified. Save File?"));
    EXPECT_EQ(program_files::read_program(dir.filePath(QStringLiteral("m.bas"))).text, QStringLiteral("changed"));
    // Yes with no file name and a cancelled Save As keeps the program.
    ScriptHost fresh;
    Editor f;
    f.attach(fresh);
    f.modified = true;
    fresh.view().ask_save = [](const QString &) { return 1; };
    fresh.view().save_as = [] { return false; };
    EXPECT_FALSE(fresh.confirm_program_discard());
}

TEST(ProgramFilesTest, ExtensionHelpers)
{
    // Only the last extension changes; dots in folder names stay.
    EXPECT_EQ(program_files::watch_file_path(QStringLiteral("/a/b.c/prog.bas")), QStringLiteral("/a/b.c/prog.wch"));
    EXPECT_EQ(program_files::with_program_extension(QStringLiteral("/a/data.csv")), QStringLiteral("/a/data.bas"));
    EXPECT_EQ(program_files::with_program_extension(QStringLiteral("/a/noext")), QStringLiteral("/a/noext.bas"));
}

} // namespace

TEST(ProgramFilesTest, AWatchFileIsCutToTheListSizeAndOnlyShownRowsAreRefreshed)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("w.bas"));
    write_bytes(path, "x = 1\n");
    QByteArray watches;
    for (int i = 0; i < 200000; ++i)
        watches += "v" + QByteArray::number(i) + '\n';
    write_bytes(dir.filePath(QStringLiteral("w.wch")), watches);
    ScriptHost host;
    Editor e;
    e.attach(host);
    ASSERT_TRUE(host.load_program_file(path));
    // The list is cut to max_watch_entries, 2000 as the message says, keeping the first ones, and
    // one error reports it.
    ASSERT_EQ(host.watches().size(), program_files::max_watch_entries);
    EXPECT_EQ(host.watches().back(), QStringLiteral("v1999"));
    ASSERT_EQ(e.errors.size(), 1);
    EXPECT_EQ(e.errors.front(), QStringLiteral("w.wch holds 200000 watches; only the first 2000 are watched."));
    // At the cap a further watch is not added.
    host.add_watch(QStringLiteral("one_more"));
    EXPECT_EQ(host.watches().size(), program_files::max_watch_entries);

    // A refresh evaluates the rows the list shows and leaves the others alone.
    host.view().shown_watch_rows = [] { return std::pair<int, int>(5, 7); };
    host.refresh_watch_values();
    EXPECT_EQ(host.watches()[5], QStringLiteral("v5\t----"));
    EXPECT_EQ(host.watches()[7], QStringLiteral("v7\t----"));
    EXPECT_EQ(host.watches()[4], QStringLiteral("v4"));
    EXPECT_EQ(host.watches()[8], QStringLiteral("v8"));
}
