/*
 * Wraps one non-wrapping QPlainTextEdit in a top-level window as a line log. add_line appends a
 * line and then emits line_added, and clear empties the box and emits cleared. text and lines read
 * back what the box still holds.
 */
#include "script/program_memo.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

// Qt::Window makes this a separate window even when it is given a parent.
Tfm_program_memo::Tfm_program_memo(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fm_program_memo"));
    setWindowTitle(QStringLiteral("PX2400 "));
    QFont font(QStringLiteral("Tahoma"));
    font.setPointSize(8);
    setFont(font);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap); // both scroll bars
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setTabChangesFocus(false); // tab characters are typed into the text
    Memo1->setMaximumBlockCount(max_lines);
    layout->addWidget(Memo1);
    resize(client_width, client_height);
}

void Tfm_program_memo::add_line(const QString &line)
{
    Memo1->appendPlainText(line);
    emit line_added(line);
}

void Tfm_program_memo::clear()
{
    Memo1->clear();
    emit cleared();
}

QString Tfm_program_memo::text() const { return Memo1->toPlainText(); }

QStringList Tfm_program_memo::lines() const
{
    // An empty document gives no lines, because splitting its empty text would give one empty
    // line.
    if (Memo1->document()->isEmpty())
        return {};
    return text().split(QLatin1Char('\n'));
}
