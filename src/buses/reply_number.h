#pragma once
// Reading a number from an instrument's reply text: '.' is the decimal separator whatever
// the locale; blanks around the number are ignored.

#include <QString>

#include <optional>

// The number, or nothing when the text (after trimming) is not a finite number.
std::optional<double> parse_reply_number(const QString &text);
