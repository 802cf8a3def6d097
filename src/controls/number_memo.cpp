/*
 * Keeps one number per line in a plain text edit. keyPressEvent passes each typed character to
 * accepts_key, which judges it against the caret's line only, while ValueCount and value_at read
 * the lines back as numbers. The constructor turns wrapping off so each text block is one visible
 * line, and it wires a custom context menu whose two items call insert_line and clear_lines.
 */
#include "controls/number_memo.h"

#include "core/number_text.h"

#include <QKeyEvent>
#include <QMenu>
#include <QTextBlock>

TNumberMemo::TNumberMemo(QWidget *parent) : QPlainTextEdit(parent), popup_menu_(new QMenu(this))
{
    setLineWrapMode(QPlainTextEdit::NoWrap);
    popup_menu_->addAction("insert", this, &TNumberMemo::insert_line);
    popup_menu_->addAction("clear", this, &TNumberMemo::clear_lines);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) { popup_menu_->popup(viewport()->mapToGlobal(at)); });
}

int TNumberMemo::ValueCount() const
{
    int count = 0;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Counting stops at the first empty line, so numbers below a gap are not counted; an empty
        // document has one empty block and counts 0.
        if (block.text().isEmpty())
            break;
        ++count;
    }
    return count;
}

double TNumberMemo::value_at(int n) const
{
    // n counts from 1, so n = 3 reads block 2; a negative n reads the first line, as 0 does.
    const QTextBlock block = document()->findBlockByNumber(n > 0 ? n - 1 : 0);
    double value = 0;
    if (!block.isValid() || !parse_real(block.text(), value))
        return 0;
    return value;
}

void TNumberMemo::insert_line()
{
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::EndOfBlock);
    cursor.insertBlock();
    setTextCursor(cursor);
}

void TNumberMemo::clear_lines()
{
    clear();
}

bool TNumberMemo::accepts_key(QChar key) const
{
    // Only the caret's line is judged; other lines are never checked again.
    const QString line = textCursor().block().text();
    if (key == u'.')
        return !line.contains(u'.');
    if (key == u'-')
        return line.isEmpty() || line.endsWith(u'e') || line.endsWith(u'E');
    if (key >= u'0' && key <= u'9') {
        // Judged by the line with the digit at its end, wherever the caret stands.
        double value = 0;
        // With MaxValue 100 and the line "10", a '0' makes "100" and is taken; another '0' makes
        // "1000" and is refused.
        return parse_real(line + key, value) && value <= max_value_ && value >= min_value_;
    }
    return key == u'E' || key == u'e';
}

void TNumberMemo::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Backspace || key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Delete ||
        event->text().isEmpty()) {
        QPlainTextEdit::keyPressEvent(event); // editing and caret keys
        return;
    }
    // The comma goes in as a point through insertPlainText, under the same single-point rule as a
    // typed '.'.
    if (event->text() == QLatin1String(",")) {
        // A decimal comma is the point, so "1,5" reads 1.5 instead of losing its decimals.
        if (accepts_key(u'.'))
            insertPlainText(QStringLiteral("."));
        event->accept();
        return;
    }
    if (event->text().size() == 1 && accepts_key(event->text().at(0)))
        QPlainTextEdit::keyPressEvent(event);
    else
        event->accept(); // swallowed, control characters included
}
