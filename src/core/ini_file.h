#pragma once
// Ini-style section files ("PX2400.ini", the ".ems" setup files): a line "[name]" opens a
// section, one line "key=value" per key.
//
// The file is read once into memory when an IniFile is made; reads come from memory, writes
// change memory, and save() replaces the file atomically (temporary file and rename), so a
// crash never leaves a half-written settings file and a failed save leaves the old file as it
// was. Everything not written (other sections, other keys, comments, blank lines) keeps its
// text and its place. Section and key names compare case-insensitively; a key that is
// rewritten keeps its place and the spelling it had in the file.
//
// Reading never fails: a missing or unreadable file reads as empty, and a missing section or
// key, or a value that does not read as a number, gives the caller's default. Any bytes read
// without a crash: text that is not UTF-8 is taken as Latin-1; UTF-16 text (a byte order
// mark or NUL bytes) is not read at all, and read_error() says so. When a section name occurs
// more than once, the first section of that name is the one read and written; the later
// ones are kept in the file untouched (the same for a key repeated within a section).

#include <QString>
#include <QStringList>

#include <stdexcept>
#include <vector>

// Raised when a settings or setup file cannot be written. what() is "Unable to write to "
// followed by the file's name, the text the application's error handler shows.
class FileWriteError : public std::runtime_error {
public:
    explicit FileWriteError(const QString &file_name);
    // what() is "Unable to write to <file>: <reason>".
    FileWriteError(const QString &file_name, const QString &reason);
    const QString &file_name() const { return file_name_; }
    QString message() const { return QString::fromUtf8(what()); }

private:
    QString file_name_;
};

class IniFile {
public:
    // Reads the file now (a missing file gives an empty one).
    explicit IniFile(const QString &file_name);

    const QString &file_name() const { return file_name_; }
    // Empty when the file read (or is missing); otherwise why its text cannot be a settings
    // file (UTF-16 text). Such a file reads as empty and save() leaves it alone.
    const QString &read_error() const { return read_error_; }

    QStringList sections() const;              // in file order, first of each name only
    QStringList keys(const QString &section) const; // in file order
    bool section_exists(const QString &section) const;
    bool value_exists(const QString &section, const QString &key) const;

    QString read_string(const QString &section, const QString &key, const QString &default_value) const;
    // A decimal integer; anything else gives the default.
    long long read_integer(const QString &section, const QString &key, long long default_value) const;
    // Written as 1 or 0; read as non-zero or zero. A value that is not an integer gives the default.
    bool read_bool(const QString &section, const QString &key, bool default_value) const;
    // A real written with '.'; a value written with a single ',' as its point (files from a
    // machine with a comma locale) reads too. Anything else gives the default.
    double read_float(const QString &section, const QString &key, double default_value) const;

    // Writes change the file in memory; save() stores them. A new key goes after the last key
    // of its section, a new section at the end of the file.
    void write_string(const QString &section, const QString &key, const QString &value);
    void write_integer(const QString &section, const QString &key, long long value);
    void write_bool(const QString &section, const QString &key, bool value);
    void write_float(const QString &section, const QString &key, double value); // real_to_text

    void erase_section(const QString &section); // every section of that name
    void delete_key(const QString &section, const QString &key);

    // Stores the file atomically, creating its folder when missing. Throws FileWriteError when
    // the file cannot be written, or was not readable (read_error()): the file on disk then
    // stays as it was.
    void save();

private:
    // One line of a section: a key and its value, or any other line kept as raw text.
    struct Line {
        bool is_key = false;
        QString key;   // is_key: the key as spelled in the file
        QString value; // is_key: the value; otherwise the whole raw line
        QString raw;   // is_key: the line as it stood in the file, null once a write changed it
    };
    struct Section {
        QString name;    // empty for the lines before the first section header
        QString header;  // the header line as it stood in the file
        std::vector<Line> lines;
    };

    void load();
    const Section *find_section(const QString &name) const;
    Section *find_section(const QString &name);
    static const Line *find_key(const Section &section, const QString &key);
    const QString *find_value(const QString &section, const QString &key) const;

    QString file_name_;
    std::vector<Section> sections_; // sections_[0] holds the lines before the first header
    QString line_end_ = QStringLiteral("\n");
    QString read_error_;
    bool starts_with_bom_ = false; // kept by save()
};
