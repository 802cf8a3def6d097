#pragma once
// Program files (".bas": plain text, one program line per text line) and watch files (the
// program's path with ".wch": one watch-list entry per line). Reading refuses what cannot be
// a program: a file that cannot be read, one of 50 MB or more, one holding binary bytes or
// text that is not valid UTF-8. Writing goes through a temporary file, so a failed save leaves
// the old file whole.

#include <QString>
#include <QStringList>

#include <optional>

namespace program_files {

constexpr qint64 max_program_bytes = 50LL * 1024 * 1024; // a program this long is refused

struct ReadResult {
    std::optional<QString> text; // LF line ends; empty when refused
    QString error;               // why it was refused
};

// The program text of a file, or why it cannot be a program.
ReadResult read_program(const QString &path);
// Checks bytes as read_program does; the error text names `file_name`.
ReadResult decode_program(const QByteArray &bytes, const QString &file_name);
// Writes the text with LF line ends; false with the reason ("Unable to write to <path>").
bool write_program(const QString &path, const QString &text, QString *error = nullptr);

// The program's path with its extension changed to ".wch".
QString watch_file_path(const QString &program_path);
// A watch list holds at most this many entries; a file holding more gives only the first.
constexpr int max_watch_entries = 2000;
// The entries of a watch file; empty when there is none. A file with more than
// max_watch_entries entries gives the first ones and says so in *note.
std::optional<QStringList> read_watch_file(const QString &path, QString *error = nullptr, QString *note = nullptr);
bool write_watch_file(const QString &path, const QStringList &entries, QString *error = nullptr);

// The path with its extension changed to ".bas" (a name without one gets it added).
QString with_program_extension(const QString &path);

} // namespace program_files
