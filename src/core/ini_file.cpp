#include "core/ini_file.h"

#include "core/number_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringDecoder>

#include <algorithm>

namespace {

bool same_name(const QString &a, const QString &b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

QString decode(const QByteArray &bytes)
{
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString text = utf8(bytes);
    if (utf8.hasError())
        return QString::fromLatin1(bytes);
    return text;
}

// A value must stay on its own line: a line break in it would start new keys or sections.
QString single_line(const QString &value)
{
    if (!value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r')))
        return value;
    QString line = value;
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    return line;
}

} // namespace

FileWriteError::FileWriteError(const QString &file_name)
    : std::runtime_error(QStringLiteral("Unable to write to %1").arg(file_name).toStdString()), file_name_(file_name)
{
}

FileWriteError::FileWriteError(const QString &file_name, const QString &reason)
    : std::runtime_error(QStringLiteral("Unable to write to %1: %2").arg(file_name, reason).toStdString()), file_name_(file_name)
{
}

IniFile::IniFile(const QString &file_name) : file_name_(file_name)
{
    load();
}

void IniFile::load()
{
    sections_.clear();
    sections_.push_back(Section{});
    QFile file(file_name_);
    if (!file.open(QIODevice::ReadOnly))
        return; // missing or unreadable: an empty file
    const QByteArray bytes = file.readAll();
    // UTF-16 (as some Windows editors save) puts a NUL beside every ASCII character; read as
    // Latin-1 it would find no key and silently give every default, and a save would then
    // replace the user's file. Such a file is neither read nor written.
    const bool utf16 = bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")
                       || (bytes.size() >= 2 && bytes.count('\0') * 4 >= bytes.size());
    if (utf16) {
        read_error_ = QStringLiteral("%1 cannot be read: it is saved as UTF-16 text (save it as UTF-8). "
                                     "It is left unchanged.")
                          .arg(QFileInfo(file_name_).fileName());
        return;
    }
    // The decoder drops a leading byte order mark; save() writes it back, so a second mark
    // behind it never becomes the first (and a line behind that a section header).
    starts_with_bom_ = bytes.startsWith("\xEF\xBB\xBF");
    const QString text = decode(bytes);
    if (text.contains(QLatin1String("\r\n")))
        line_end_ = QStringLiteral("\r\n");

    qsizetype start = 0;
    const qsizetype size = text.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && text[end] != QLatin1Char('\n') && text[end] != QLatin1Char('\r'))
            ++end;
        const QString raw = text.mid(start, end - start);
        // Past one line break: "\r\n", "\n" or a lone "\r" (the end of the text ends the loop).
        const bool crlf = end + 1 < size && text[end] == QLatin1Char('\r') && text[end + 1] == QLatin1Char('\n');
        start = end + (crlf ? 2 : 1);

        const QString line = raw.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            // The last ']' closes the name, so a name holding one reads back as written.
            const qsizetype close = line.lastIndexOf(QLatin1Char(']'));
            if (close > 0) {
                sections_.push_back(Section{line.mid(1, close - 1).trimmed(), raw, {}});
                continue;
            }
        }
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (equals > 0 && !line.startsWith(QLatin1Char(';'))) {
            sections_.back().lines.push_back(
                Line{true, line.left(equals).trimmed(), line.mid(equals + 1).trimmed(), raw});
            continue;
        }
        sections_.back().lines.push_back(Line{false, QString(), raw, QString()});
    }
}

const IniFile::Section *IniFile::find_section(const QString &name) const
{
    // sections_[0] is the text before the first header; it is no section. A name is stored
    // with its line breaks as blanks, so it is looked up that way too.
    const QString stored = single_line(name);
    for (std::size_t i = 1; i < sections_.size(); ++i)
        if (same_name(sections_[i].name, stored))
            return &sections_[i];
    return nullptr;
}

IniFile::Section *IniFile::find_section(const QString &name)
{
    return const_cast<Section *>(std::as_const(*this).find_section(name));
}

const IniFile::Line *IniFile::find_key(const Section &section, const QString &key)
{
    const QString stored = single_line(key);
    for (const Line &line : section.lines)
        if (line.is_key && same_name(line.key, stored))
            return &line;
    return nullptr;
}

const QString *IniFile::find_value(const QString &section, const QString &key) const
{
    const Section *found = find_section(section);
    if (!found)
        return nullptr;
    const Line *line = find_key(*found, key);
    return line ? &line->value : nullptr;
}

QStringList IniFile::sections() const
{
    QStringList names;
    for (std::size_t i = 1; i < sections_.size(); ++i)
        if (find_section(sections_[i].name) == &sections_[i])
            names << sections_[i].name;
    return names;
}

QStringList IniFile::keys(const QString &section) const
{
    QStringList names;
    if (const Section *found = find_section(section))
        for (const Line &line : found->lines)
            if (line.is_key && find_key(*found, line.key) == &line)
                names << line.key;
    return names;
}

bool IniFile::section_exists(const QString &section) const
{
    return find_section(section) != nullptr;
}

bool IniFile::value_exists(const QString &section, const QString &key) const
{
    return find_value(section, key) != nullptr;
}

QString IniFile::read_string(const QString &section, const QString &key, const QString &default_value) const
{
    const QString *value = find_value(section, key);
    return value ? *value : default_value;
}

long long IniFile::read_integer(const QString &section, const QString &key, long long default_value) const
{
    const QString *value = find_value(section, key);
    long long parsed = default_value;
    if (value)
        parse_integer(*value, parsed);
    return parsed;
}

bool IniFile::read_bool(const QString &section, const QString &key, bool default_value) const
{
    return read_integer(section, key, default_value ? 1 : 0) != 0;
}

double IniFile::read_float(const QString &section, const QString &key, double default_value) const
{
    const QString *value = find_value(section, key);
    if (!value)
        return default_value;
    double parsed = default_value;
    if (parse_real(*value, parsed))
        return parsed;
    if (value->count(QLatin1Char(',')) == 1 && !value->contains(QLatin1Char('.'))) {
        QString with_point = *value;
        with_point.replace(QLatin1Char(','), QLatin1Char('.'));
        parse_real(with_point, parsed);
    }
    return parsed;
}

void IniFile::write_string(const QString &section, const QString &key, const QString &value)
{
    Section *target = find_section(section);
    if (!target) {
        // Keep a blank line between the last section and the new one.
        Section &last = sections_.back();
        const bool ends_blank = last.lines.empty()
                                    ? sections_.size() == 1 // nothing in the file yet
                                    : !last.lines.back().is_key && last.lines.back().value.trimmed().isEmpty();
        if (!ends_blank)
            last.lines.push_back(Line{false, QString(), QString(), QString()});
        const QString name = single_line(section);
        sections_.push_back(Section{name, QLatin1Char('[') + name + QLatin1Char(']'), {}});
        target = &sections_.back();
    }
    if (const Line *existing = find_key(*target, key)) {
        // Only a changed value rewrites its line; an unchanged one keeps its text.
        Line *line = const_cast<Line *>(existing);
        const QString stored = single_line(value);
        if (line->value != stored) {
            line->value = stored;
            line->raw = QString();
        }
        return;
    }
    // A new key goes after the last key of the section, or after its last non-blank line.
    auto &lines = target->lines;
    std::size_t position = lines.size();
    while (position > 0 && !lines[position - 1].is_key && lines[position - 1].value.trimmed().isEmpty())
        --position;
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(position), Line{true, single_line(key), single_line(value), QString()});
}

void IniFile::write_integer(const QString &section, const QString &key, long long value)
{
    write_string(section, key, QString::number(value));
}

void IniFile::write_bool(const QString &section, const QString &key, bool value)
{
    write_string(section, key, value ? QStringLiteral("1") : QStringLiteral("0"));
}

void IniFile::write_float(const QString &section, const QString &key, double value)
{
    write_string(section, key, real_to_text(value));
}

void IniFile::erase_section(const QString &section)
{
    sections_.erase(std::remove_if(sections_.begin() + 1, sections_.end(),
                                   [&](const Section &s) { return same_name(s.name, single_line(section)); }),
                    sections_.end());
}

void IniFile::delete_key(const QString &section, const QString &key)
{
    if (Section *target = find_section(section)) {
        auto &lines = target->lines;
        const auto first = std::find_if(lines.begin(), lines.end(),
                                        [&](const Line &line) { return line.is_key && same_name(line.key, single_line(key)); });
        if (first != lines.end())
            lines.erase(first);
    }
}

void IniFile::save()
{
    if (!read_error_.isEmpty())
        throw FileWriteError(file_name_, read_error_);
    QString text;
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        const Section &section = sections_[i];
        if (i > 0)
            text += section.header + line_end_;
        for (const Line &line : section.lines) {
            if (line.is_key && !line.raw.isNull())
                text += line.raw; // a key nobody changed keeps its text, blanks and all
            else if (line.is_key)
                text += line.key + QLatin1Char('=') + line.value;
            else
                text += line.value;
            text += line_end_;
        }
    }

    const QFileInfo info(file_name_);
    QDir().mkpath(info.absolutePath());
    QSaveFile file(file_name_);
    if (!file.open(QIODevice::WriteOnly))
        throw FileWriteError(file_name_);
    const QByteArray bytes = (starts_with_bom_ ? QByteArray("\xEF\xBB\xBF") : QByteArray()) + text.toUtf8();
    if (file.write(bytes) != bytes.size() || !file.commit())
        throw FileWriteError(file_name_);
}
