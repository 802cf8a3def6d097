#pragma once
// THexFile: the contents of a firmware file in Intel HEX form.
//
// The reader checks every record (start code, hex digits, length, checksum), follows the
// extended segment and extended linear address records, refuses records that overlap earlier
// ones, data after the end-of-file record, a missing end-of-file record, over-long lines and
// files far too large for a meter's memory. Every error names the line it was found on.
// Lines may end in CR LF, LF or a lone CR, and the file may start with a UTF-8 byte order
// mark. Under an extended segment address the record offset wraps within its 64 KB segment
// (data running past 0xFFFF continues at the segment's start); under an extended linear
// address data runs on.

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <map>
#include <optional>

class QIODevice;

class THexFile {
public:
    // A firmware file holds a few hundred kilobytes at most; anything this large is not one.
    static constexpr qint64 max_file_bytes = 64LL * 1024 * 1024;
    // The longest valid record (255 data bytes) is 521 characters; allow blanks around it.
    static constexpr int max_line_chars = 600;

    // Reads a file; false when it cannot be read or is not valid Intel HEX (see error()).
    bool load(const QString &path);
    // Reads Intel HEX text from a device; false on the first error.
    bool read(QIODevice &in);
    void clear();

    QString error() const { return error_; }
    int error_line() const { return error_line_; } // 1-based; 0 when not tied to a line

    // Data blocks by start address; contiguous records are merged.
    const std::map<std::uint32_t, QByteArray> &blocks() const { return blocks_; }
    qint64 byte_count() const { return byte_count_; }
    std::uint32_t lowest_address() const;
    std::uint32_t highest_address() const; // last address holding data
    // The start address record (types 03 or 05), when the file has one.
    std::optional<std::uint32_t> start_address() const { return start_address_; }
    // Byte at address, or the erased-flash value 0xFF where the file holds no data.
    std::uint8_t byte_at(std::uint32_t address) const;

    // "<name>: 12 480 bytes at 0x0000-0x30BF, checksums correct."
    QString summary(const QString &name) const;

private:
    bool fail(int line, const QString &message);
    bool add_data(int line, std::uint32_t address, const QByteArray &data);

    std::map<std::uint32_t, QByteArray> blocks_;
    qint64 byte_count_ = 0;
    std::optional<std::uint32_t> start_address_;
    QString error_;
    int error_line_ = 0;
};

// 12480 -> "12 480": digits in groups of three, as the firmware message shows sizes.
QString grouped_digits(qint64 value);
