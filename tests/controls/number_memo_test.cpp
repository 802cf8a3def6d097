/*
 * Exercises TNumberMemo, a multi-line number entry. Each key is judged against the caret's own
 * line, within MinValue and MaxValue. Values are read back per line, and a popup menu can insert a
 * blank line or clear the text.
 */
#include "controls/number_memo.h"

#include <QAction>
#include <QMenu>
#include <QTest>
#include <gtest/gtest.h>

inline void PrintTo(const QString &text, std::ostream *out)
{
    *out << '"' << text.toStdString() << '"';
}

namespace
{

TEST(NumberMemo, KeysAreJudgedAgainstTheCaretsLine)
{
    struct {
        const char *why;
        double min, max;
        const char *keys;
        const char *expected;
    } const cases[] = {
        {"minus on an empty line and after e", -10, 1e9, "-1e-5", "-1e-5"},
        {"minus only at the start or after e", -10, 100, "1-2", "12"},
        {"a second point on a line refused", 0, 10, "1.2.3", "1.23"},
        {"digit above MaxValue refused", 0, 5, "6", ""},
        {"digit below MinValue refused", 2, 50, "12", "2"},
        {"letters other than e swallowed", 0, 100, "4x2", "42"},
        {"each line on its own", 0, 100, "1.5\n2.5", "1.5\n2.5"},
        {"a decimal comma is the point", 0, 100, "1,5\n2,5,1", "1.5\n2.51"},
    };
    for (const auto &c : cases) {
        TNumberMemo memo;
        memo.set_MinValue(c.min);
        memo.set_MaxValue(c.max);
        // A '\n' in a key string is sent as Return, which starts a new line.
        for (const char *k = c.keys; *k; ++k) {
            if (*k == '\n')
                QTest::keyClick(&memo, Qt::Key_Return);
            else
                QTest::keyClick(&memo, *k);
        }
        EXPECT_EQ(memo.toPlainText(), c.expected) << c.why;
    }
}

// ValueCount stops at the first empty line. value_at takes line numbers from 1 (3 reads 1e-3) and
// gives the first line for 0 as well. Unlike ValueCount, it reads past the empty line.
TEST(NumberMemo, ValuesAreReadLineByLineUpToTheFirstEmptyLine)
{
    TNumberMemo memo;
    memo.setPlainText("0.5\n2\n1e-3\n\n7");
    EXPECT_EQ(memo.ValueCount(), 3);
    EXPECT_EQ(memo.value_at(0), 0.5);
    EXPECT_EQ(memo.value_at(1), 0.5);
    EXPECT_EQ(memo.value_at(3), 0.001);
    EXPECT_EQ(memo.value_at(4), 0) << "empty line";
    EXPECT_EQ(memo.value_at(5), 7);
    EXPECT_EQ(memo.value_at(9), 0) << "beyond the text";
    memo.setPlainText("-\n");
    EXPECT_EQ(memo.value_at(1), 0) << "does not parse";
}

TEST(NumberMemo, PopupInsertsALineBelowAndClears)
{
    TNumberMemo memo;
    const QList<QAction *> actions = memo.popup_menu()->actions();
    ASSERT_EQ(actions.size(), 2);
    EXPECT_EQ(actions[0]->text(), "insert");
    EXPECT_EQ(actions[1]->text(), "clear");

    memo.setPlainText("1\n3");
    QTextCursor cursor = memo.textCursor();
    cursor.setPosition(0); // caret at the start of line 1
    memo.setTextCursor(cursor);
    actions[0]->trigger();
    EXPECT_EQ(memo.toPlainText(), "1\n\n3");
    EXPECT_EQ(memo.ValueCount(), 1);
    actions[1]->trigger();
    EXPECT_EQ(memo.toPlainText(), "");
}

} // namespace
