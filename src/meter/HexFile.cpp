/*
 * Parses Intel HEX text into address-ordered blocks of data and rejects the whole file at the
 * first bad record. load opens the file, checks its size and passes it to read. read takes one
 * bounded line at a time from read_line, decodes it with decode_hex, checks its length and
 * checksum, and gives data records to add_data. add_data keeps blocks apart and joins neighbours
 * that touch, so blocks_ always holds maximal runs and byte_count_ their total. Every failure goes
 * through fail, which empties the result, so an error never comes with a half-read file.
 */
#include "meter/HexFile.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {

// Gives 0 to 15 for a hex digit in either case and -1 for anything else, which makes decode_hex
// refuse the record.
int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// The record's bytes after the ':' (count, address, type, data, checksum); empty on a bad digit.
std::optional<QByteArray> decode_hex(const QByteArray &text)
{
    // An odd number of digits cannot form whole bytes.
    if (text.size() % 2 != 0)
        return std::nullopt;
    QByteArray bytes(text.size() / 2, '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Each byte is two digits, high nibble first: "3F" gives 3*16+15 = 63.
        const int hi = hex_digit(text[2 * i]);
        const int lo = hex_digit(text[2 * i + 1]);
        if (hi < 0 || lo < 0)
            return std::nullopt;
        bytes[i] = static_cast<char>(hi * 16 + lo);
    }
    return bytes;
}

QString hex_address(std::uint32_t address)
{
    // Addresses above 16 bits get eight digits, so 0x1A2B shows as 0x1A2B and 0x12345 as
    // 0x00012345.
    const int width = address > 0xFFFF ? 8 : 4;
    return QStringLiteral("0x") + QString::number(address, 16).toUpper().rightJustified(width, QLatin1Char('0'));
}

// Reads one line ending in LF, CR LF or a lone CR (the end of the text ends the last one).
// Keeps at most `limit` characters; *too_long tells whether more were dropped.
QByteArray read_line(QIODevice &in, int limit, bool *too_long)
{
    QByteArray line;
    *too_long = false;
    char c = 0;
    while (in.getChar(&c)) {
        if (c == '\n')
            break;
        // CR followed by LF is one line end. Peeking instead of reading keeps a lone CR from
        // taking the first character of the next line.
        if (c == '\r') {
            char next = 0;
            if (in.peek(&next, 1) == 1 && next == '\n')
                in.getChar(&next);
            break;
        }
        // Characters past the limit are read and dropped, so the whole over-long line is still
        // used up and the caller can report it.
        if (line.size() < limit)
            line.append(c);
        else
            *too_long = true;
    }
    return line;
}

} // namespace

QString grouped_digits(qint64 value)
{
    // The sign is taken off before grouping. Spaces go in from the right so earlier inserts do not
    // shift later positions: 1234567 gets spaces at 4, then at 1, giving "1 234 567".
    QString digits = QString::number(value < 0 ? -value : value);
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return value < 0 ? QLatin1Char('-') + digits : digits;
}

void THexFile::clear()
{
    blocks_.clear();
    byte_count_ = 0;
    start_address_.reset();
    error_.clear();
    error_line_ = 0;
}

// Drops everything read so far and returns false, so callers can write return fail(...). A line of
// 0 gives a message with no "Line n:" prefix.
bool THexFile::fail(int line, const QString &message)
{
    blocks_.clear();
    byte_count_ = 0;
    start_address_.reset();
    error_line_ = line;
    error_ = line > 0 ? QStringLiteral("Line %1: %2").arg(line).arg(message) : message;
    return false;
}

bool THexFile::load(const QString &path)
{
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(0, QStringLiteral("Cannot open %1: %2").arg(path, file.errorString()));
    // The size is checked before any parsing, so a huge file is refused at once.
    if (file.size() > max_file_bytes)
        return fail(0, QStringLiteral("%1 is %2 bytes long, far too large for a firmware file")
                           .arg(QFileInfo(path).fileName(), grouped_digits(file.size())));
    return read(file);
}

bool THexFile::add_data(int line, std::uint32_t address, const QByteArray &data)
{
    if (data.isEmpty())
        return true;
    // The end is computed in 64 bits, so data ending at 0xFFFFFFFF gives 0x100000000 instead of
    // wrapping to 0.
    const std::uint64_t end = std::uint64_t(address) + std::uint64_t(data.size()); // one past the last byte
    if (end > 0x1'0000'0000ULL)
        return fail(line, QStringLiteral("data runs past the 32-bit address space"));
    // The block starting at or before address, and the one after it, are the only ones
    // that can overlap the new data.
    auto next = blocks_.upper_bound(address);
    // next is the first block that starts after address. For example, 16 bytes at 0x100 collide
    // with a block at 0x108.
    if (next != blocks_.end() && std::uint64_t(next->first) < end)
        return fail(line, QStringLiteral("data at %1 overlaps data at %2").arg(hex_address(address), hex_address(next->first)));
    if (next != blocks_.begin()) {
        auto previous = std::prev(next);
        const std::uint64_t previous_end = std::uint64_t(previous->first) + std::uint64_t(previous->second.size());
        if (previous_end > address)
            return fail(line, QStringLiteral("data at %1 overlaps data at %2")
                                  .arg(hex_address(address), hex_address(previous->first)));
        // The block before ends exactly where the new data starts, so it is extended instead of a
        // new block being made.
        if (previous_end == address) { // contiguous: extend the block before
            previous->second.append(data);
            // If the new data also closes the gap to the next block, all three become one block.
            if (next != blocks_.end() && std::uint64_t(next->first) == end) {
                previous->second.append(next->second);
                blocks_.erase(next);
            }
            byte_count_ += data.size();
            return true;
        }
    }
    QByteArray block = data;
    // A new block still absorbs a following block that starts right at its end.
    if (next != blocks_.end() && std::uint64_t(next->first) == end) {
        block.append(next->second);
        blocks_.erase(next);
    }
    blocks_.emplace(address, std::move(block));
    byte_count_ += data.size();
    return true;
}

bool THexFile::read(QIODevice &in)
{
    clear();
    std::uint32_t base = 0; // from extended segment (x16) or extended linear (x65536) records
    bool segmented = false; // under a segment address, data wraps within its 64 KB segment
    bool ended = false;
    int line_number = 0;
    while (!in.atEnd()) {
        ++line_number;
        // A line keeps at most what a record can be, so a huge line costs no memory.
        bool too_long = false;
        QByteArray line = read_line(in, max_line_chars, &too_long);
        if (too_long)
            return fail(line_number, QStringLiteral("line longer than %1 characters; not an Intel HEX record")
                                         .arg(max_line_chars));
        // Only the first line may carry the byte order mark. Anywhere else those bytes fail the
        // ':' check.
        if (line_number == 1 && line.startsWith("\xEF\xBB\xBF"))
            line.remove(0, 3); // the byte order mark some editors write
        line = line.trimmed();
        if (line.isEmpty())
            continue; // blank lines (a trailing newline, editors' extra lines) carry nothing
        // Blank lines after the end-of-file record are skipped above, so only a real record gets
        // here.
        if (ended)
            return fail(line_number, QStringLiteral("record after the end-of-file record"));
        if (line[0] != ':')
            return fail(line_number, QStringLiteral("a record must start with ':'"));
        const std::optional<QByteArray> bytes = decode_hex(line.mid(1));
        if (!bytes)
            return fail(line_number, QStringLiteral("not a hexadecimal record"));
        // Five bytes is the smallest record: count, two address bytes, type and checksum.
        if (bytes->size() < 5)
            return fail(line_number, QStringLiteral("record too short"));
        const auto *b = reinterpret_cast<const unsigned char *>(bytes->constData());
        const int count = b[0];
        if (bytes->size() != count + 5)
            return fail(line_number, QStringLiteral("record length %1 does not match its byte count %2")
                                         .arg(bytes->size() - 5).arg(count));
        // All bytes, checksum included, must add up to 0 modulo 256. For example, 00 00 00 01 FF
        // adds up to 0x100.
        unsigned sum = 0;
        for (qsizetype i = 0; i < bytes->size(); ++i)
            sum += b[i];
        if ((sum & 0xFF) != 0)
            return fail(line_number, QStringLiteral("checksum error"));
        const std::uint32_t offset = (std::uint32_t(b[1]) << 8) | b[2];
        const int type = b[3];
        const QByteArray data = bytes->mid(4, count);
        switch (type) {
        case 0x00: {
            // Segment addressing: the offset wraps at 64 KB, so data crossing the segment's end
            // continues at its start. Linear addressing simply runs on.
            const qsizetype first_part = segmented ? std::min<qsizetype>(data.size(), 0x10000 - offset) : data.size();
            // Example: segment 0x1000 gives base 0x10000. With offset 0xFFF8 and 16 bytes, 8 bytes
            // go to 0x1FFF8 and the other 8 to 0x10000.
            if (!add_data(line_number, base + offset, data.left(first_part)))
                return false;
            if (first_part < data.size() && !add_data(line_number, base, data.mid(first_part)))
                return false;
            break;
        }
        case 0x01:
            if (count != 0)
                return fail(line_number, QStringLiteral("end-of-file record with data"));
            ended = true;
            break;
        case 0x02:
        case 0x04:
            if (count != 2)
                return fail(line_number, QStringLiteral("address record must hold 2 bytes"));
            // Segment 0x1234 gives base 0x12340; linear 0x0001 gives 0x10000. Each address record
            // replaces base and sets the wrapping mode for the data records after it.
            base = ((std::uint32_t(b[4]) << 8) | b[5]) << (type == 0x02 ? 4 : 16);
            segmented = type == 0x02;
            break;
        case 0x03:
        case 0x05:
            if (count != 4)
                return fail(line_number, QStringLiteral("start address record must hold 4 bytes"));
            // The four bytes are read big-endian. A later start address record replaces an earlier
            // one.
            start_address_ = (std::uint32_t(b[4]) << 24) | (std::uint32_t(b[5]) << 16) | (std::uint32_t(b[6]) << 8) | b[7];
            break;
        default:
            return fail(line_number, QStringLiteral("unknown record type %1").arg(type, 2, 16, QLatin1Char('0')));
        }
    }
    if (!ended)
        return fail(line_number, QStringLiteral("the end-of-file record is missing"));
    if (blocks_.empty())
        return fail(line_number, QStringLiteral("the file holds no data"));
    return true;
}

std::uint32_t THexFile::lowest_address() const { return blocks_.empty() ? 0 : blocks_.begin()->first; }

std::uint32_t THexFile::highest_address() const
{
    if (blocks_.empty())
        return 0;
    const auto &last = *blocks_.rbegin();
    // Blocks are never empty, so start+size-1 is the last byte: 0x30C0 bytes at 0 end at 0x30BF.
    return last.first + std::uint32_t(last.second.size()) - 1;
}

std::uint8_t THexFile::byte_at(std::uint32_t address) const
{
    // The block just before the first one starting after address is the only one that can hold it.
    auto it = blocks_.upper_bound(address);
    if (it == blocks_.begin())
        return 0xFF;
    --it;
    const std::uint64_t offset = std::uint64_t(address) - it->first;
    if (offset >= std::uint64_t(it->second.size()))
        return 0xFF;
    return static_cast<std::uint8_t>(it->second[qsizetype(offset)]);
}

QString THexFile::summary(const QString &name) const
{
    return QStringLiteral("%1: %2 bytes at %3-%4, checksums correct.")
        .arg(name, grouped_digits(byte_count_), hex_address(lowest_address()), hex_address(highest_address()));
}
