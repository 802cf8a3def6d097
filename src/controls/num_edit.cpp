#include "controls/num_edit.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QMenu>

#include "core/number_text.h"

#include <QKeyEvent>
#include <algorithm>
#include <cmath>

namespace
{

constexpr QChar backspace_char(u'\b');
constexpr QChar enter_char(u'\r');

// 1-based position of the first c in s, 0 when absent.
int position_of(const QString &s, QChar c)
{
    return int(s.indexOf(c)) + 1;
}

bool parse_hex(const QString &s, double &value)
{
    if (s.isEmpty() || s.size() > 16)
        return false;
    bool ok = false;
    const qulonglong parsed = s.toULongLong(&ok, 16);
    if (!ok)
        return false;
    value = double(parsed);
    return true;
}

// |v| limited to max_value (keeping the sign), then rounded to the nearest integer, ties to even.
long long clamp_and_round(double v, double max_value)
{
    if (std::isnan(v))
        return 0;
    if (std::fabs(v) > max_value)
        v = std::copysign(max_value, v);
    v = std::clamp(v, -9.0e18, 9.0e18);
    return static_cast<long long>(std::nearbyint(v));
}

// Cut for texts that may begin with a sign: `length` characters, one more after a '-'.
QString cut_after_sign(const QString &text, int length)
{
    if (length < 0)
        return text;
    const int keep = text.startsWith(u'-') ? length + 1 : length;
    return text.left(keep);
}

// Fixed notation rounded to `significant` significant digits, with `decimals` decimals.
QString fixed_significant(double v, int significant, int decimals)
{
    if (v == 0 || significant <= 0 || !std::isfinite(v))
        return fixed_text(v, std::max(decimals, 0));
    const int leading = int(std::floor(std::log10(std::fabs(v)))); // power of the first digit
    const int rounding_decimals = significant - 1 - leading;
    if (rounding_decimals >= decimals)
        return fixed_text(v, std::max(decimals, 0));
    QString text;
    if (rounding_decimals >= 0) {
        text = fixed_text(v, rounding_decimals);
    } else {
        const double step = std::pow(10.0, -rounding_decimals);
        text = fixed_text(std::nearbyint(v / step) * step, 0);
    }
    if (decimals > 0) {
        if (!text.contains(u'.'))
            text += u'.';
        const int have = int(text.size() - text.indexOf(u'.') - 1);
        text += QString(std::max(decimals - have, 0), u'0');
    }
    return text;
}

} // namespace

TNumEdit::TNumEdit(QWidget *parent) : QLineEdit(parent) {}

bool TNumEdit::in_character_set(QChar c) const
{
    if (c == backspace_char || (c >= u'0' && c <= u'9'))
        return true;
    switch (data_type_) {
    case tInteger:
        return c == u'-';
    case tReal:
        return c == u'-' || c == u'.';
    case tHex:
        return (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
    case tGeneral:
        return c == u'-' || c == u'.' || c == u'E' || c == u'e';
    }
    return false;
}

bool TNumEdit::accepts(const QString &candidate, const QString &current) const
{
    if (candidate.contains(backspace_char))
        return false;
    const bool value_check = !current.isEmpty() && !candidate.isEmpty();
    switch (data_type_) {
    case tInteger:
        return accepts_integer(candidate, value_check);
    case tReal:
        return accepts_real(candidate, value_check);
    case tHex:
        return accepts_hex(candidate, value_check);
    case tGeneral:
        return accepts_general(candidate, value_check);
    }
    return false;
}

bool TNumEdit::accepts_integer(const QString &s, bool value_check) const
{
    const int minus = position_of(s, u'-');
    const int len = int(s.size());
    if (minus > 0 ? len > digit_count_ + 1 : len > digit_count_)
        return false;
    if (allow_negative_ ? minus > 1 : minus > 0)
        return false;
    if (s.count(u'-') > 1)
        return false;
    if (value_check) {
        long long value = 0;
        if (!parse_integer(s, value) || double(value) > max_value_)
            return false;
    }
    return true;
}

bool TNumEdit::accepts_hex(const QString &s, bool value_check) const
{
    if (s.size() > digit_count_)
        return false;
    if (value_check) {
        double value = 0;
        if (!parse_hex(s, value) || value > max_value_)
            return false;
    }
    return true;
}

bool TNumEdit::accepts_general(const QString &s, bool value_check) const
{
    if (s.count(u'.') > 1)
        return false;
    if (value_check) {
        double value = 0;
        if (!parse_real(s, value) || value > max_value_)
            return false;
    }
    return true;
}

bool TNumEdit::accepts_real(const QString &s, bool value_check) const
{
    const int dot = position_of(s, u'.');
    const int minus = position_of(s, u'-');
    const int zero = position_of(s, u'0');
    const int len = int(s.size());
    const int marks = (minus > 0 ? 1 : 0) + (dot > 0 ? 1 : 0);

    if (dot >= max_decimal_pos_ + marks) // the point stands beyond MaxDecimalPos
        return false;
    if (dot == 1) // no leading point
        return false;
    if (dot == 0 && len > max_decimal_pos_ + marks - 1) // without a point, at most MaxDecimalPos - 1 digits
        return false;
    if (allow_less_than_one_) {
        // After a leading 0 (or -0) the point must follow.
        if (minus == 1 && zero == 2 && len > 2 && dot != 3)
            return false;
        if (minus != 1 && zero == 1 && len > 1 && dot != 2)
            return false;
    } else if ((minus == 1 && zero == 2) || (minus != 1 && zero == 1)) {
        return false; // no leading zero at all
    }
    if (len > digit_count_ + marks) // at most DigitCount digits
        return false;
    if (allow_negative_ ? minus > 1 : minus > 0)
        return false;
    if (s.count(u'.') > 1 || s.count(u'-') > 1)
        return false;
    if (value_check) {
        double value = 0;
        if (!parse_real(s, value) || value > max_value_)
            return false;
    }
    return true;
}

double TNumEdit::Value() const
{
    const QString s = with_point(text());
    if (s.isEmpty())
        return 0;
    switch (data_type_) {
    case tInteger: {
        long long value = 0;
        return parse_integer(s, value) ? double(value) : 0;
    }
    case tHex: {
        double value = 0;
        return parse_hex(s, value) ? value : 0;
    }
    case tReal:
    case tGeneral: {
        double value = 0;
        return parse_real(s, value) ? value : 0;
    }
    }
    return 0;
}

bool TNumEdit::HasNumber() const
{
    const QString s = with_point(text());
    if (s.isEmpty())
        return false;
    switch (data_type_) {
    case tInteger: {
        long long value = 0;
        return parse_integer(s, value);
    }
    case tHex: {
        double value = 0;
        return parse_hex(s, value);
    }
    case tReal:
    case tGeneral: {
        double value = 0;
        return parse_real(s, value);
    }
    }
    return false;
}

QString TNumEdit::text_for_value(double v) const
{
    switch (data_type_) {
    case tInteger:
        return cut_after_sign(QString::number(clamp_and_round(v, max_value_)), digit_count_);
    case tReal:
        return cut_after_sign(fixed_significant(v, digit_count_, digit_count_), digit_count_ + 1);
    case tHex: {
        // A negative value is written as its 32-bit two's complement, as the hex field has no sign.
        const long long n = clamp_and_round(v, max_value_);
        const QString hex =
            n < 0 ? QString::number(quint32(qint32(n)), 16) : QString::number(qulonglong(n), 16);
        return hex.toUpper().rightJustified(digit_count_, u'0').left(std::max(digit_count_, 0));
    }
    case tGeneral: {
        const QString general = general_text(v, digit_count_ > 0 ? std::min(digit_count_, 17) : 15);
        // An exponent form keeps its exponent: cutting it would change the value by decades.
        if (general.contains(u'E'))
            return general;
        return cut_after_sign(general, digit_count_ + 1);
    }
    }
    return {};
}

void TNumEdit::set_Value(double v)
{
    const QString candidate = text_for_value(v);
    if (accepts(candidate, text()))
        setText(candidate);
}

void TNumEdit::paste_checked()
{
    // Pasted text is judged as a whole, like a typed key: the field takes it only if the
    // text it would then hold is acceptable. Surrounding blanks of a copied number are dropped.
    const QString pasted = with_point(QGuiApplication::clipboard()->text().trimmed());
    if (pasted.isEmpty() || pasted.contains(QLatin1Char('\n')))
        return;
    const QString current = text();
    const int start = hasSelectedText() ? selectionStart() : cursorPosition();
    const int removed = hasSelectedText() ? static_cast<int>(selectedText().size()) : 0;
    QString candidate = current;
    candidate.replace(start, removed, pasted);
    if (accepts(candidate, current))
        insert(pasted); // through QLineEdit, so Ctrl+Z takes it back
}

void TNumEdit::contextMenuEvent(QContextMenuEvent *event)
{
    // The menu's Paste goes through the validator as Ctrl+V does.
    QMenu *menu = createStandardContextMenu();
    if (QAction *paste = menu->findChild<QAction *>(QStringLiteral("edit-paste"))) {
        disconnect(paste, &QAction::triggered, nullptr, nullptr);
        connect(paste, &QAction::triggered, this, &TNumEdit::paste_checked);
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

void TNumEdit::keyPressEvent(QKeyEvent *event)
{
    // The editing shortcuts: clipboard, select all, undo and redo. Pasting goes through the
    // field's validator; the others cannot put a foreign character into the field.
    if (event->matches(QKeySequence::Paste)) {
        paste_checked();
        event->accept();
        return;
    }
    if (event->matches(QKeySequence::Copy) || event->matches(QKeySequence::Cut) ||
        event->matches(QKeySequence::SelectAll) || event->matches(QKeySequence::Undo) ||
        event->matches(QKeySequence::Redo))
        return QLineEdit::keyPressEvent(event);

    QChar key;
    if (event->key() == Qt::Key_Backspace)
        key = backspace_char;
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        key = enter_char;
    else if (event->key() == Qt::Key_Delete || event->text().isEmpty())
        return QLineEdit::keyPressEvent(event); // caret movement and deletion: not characters
    else if (event->text().size() == 1)
        key = event->text().at(0);
    else {
        event->accept(); // several characters at once (input method): not a single valid key
        return;
    }

    // Many technicians type a comma as the decimal point: in a field that takes a point the
    // comma becomes one, so "5,0013" reads 5.0013 instead of losing its decimals.
    const bool comma_as_point = key == u',' && takes_point();
    if (comma_as_point)
        key = u'.';

    if (!in_character_set(key)) {
        event->accept(); // swallowed, Enter and other control characters included
        if (key == enter_char)
            emit valueChange();
        return;
    }

    const QString current = text();
    const bool backspace = key == backspace_char;
    if (hasSelectedText()) {
        const int start = selectionStart();
        QString candidate = current;
        candidate.remove(start, selectedText().size());
        if (!backspace)
            candidate.insert(start, key);
        if (accepts(candidate, current) || backspace) {
            setText(candidate);
            setCursorPosition(backspace ? start : start + 1);
        }
        event->accept();
        return;
    }
    QString candidate = current;
    candidate.insert(cursorPosition(), key);
    if (comma_as_point && accepts(candidate, current)) {
        insert(QString(key)); // through QLineEdit, so Ctrl+Z takes it back
        event->accept();
    } else if (accepts(candidate, current) || backspace) {
        QLineEdit::keyPressEvent(event);
    } else {
        event->accept();
    }
}

bool TNumEdit::takes_point() const { return data_type_ == tReal || data_type_ == tGeneral; }

QString TNumEdit::with_point(const QString &text) const
{
    if (!takes_point())
        return text;
    QString s = text;
    s.replace(u',', u'.');
    return s;
}
