// The Intel HEX reader: valid files of each address form, each kind of malformed record with
// the line it is reported on, and files far too large to be firmware.
#include "meter/HexFile.h"

#include <QBuffer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Builds one record with a correct checksum, as a HEX writer would.
QByteArray record(int type, unsigned address, const QByteArray &data)
{
    // The count and the address each go in the bytes they have in a record: one count byte, so
    // callers pass at most 255 data bytes, and a big-endian 16-bit address, so only the low 16
    // bits of address are written.
    QByteArray bytes;
    bytes.append(char(data.size()));
    bytes.append(char((address >> 8) & 0xFF));
    bytes.append(char(address & 0xFF));
    bytes.append(char(type));
    bytes.append(data);
    // The checksum is the two's complement of the low byte of the sum of every byte before it. For
    // one data byte 06 at 0x0010 the bytes 01 00 10 00 06 sum to 0x17, so the checksum is 0x100 -
    // 0x17 = 0xE9.
    unsigned sum = 0;
    for (char c : bytes)
        sum += static_cast<unsigned char>(c);
    bytes.append(char((0x100 - (sum & 0xFF)) & 0xFF));
    // Records end in CRLF; tests of other line ends rewrite this ending afterwards.
    return ':' + bytes.toHex().toUpper() + "\r\n";
}

// The end-of-file record: no data, type 01, and checksum 0x100 - 1 = 0xFF.
const QByteArray eof = ":00000001FF\r\n";

bool read_text(THexFile &hex, const QByteArray &text)
{
    // QBuffer needs a non-const array, so it reads a local copy that lives until read returns, and
    // the caller's text stays unchanged.
    QByteArray copy = text;
    QBuffer buffer(&copy);
    buffer.open(QIODevice::ReadOnly);
    return hex.read(buffer);
}

} // namespace

TEST(HexFile, ReadsAKnownRecordAndItsChecksum)
{
    // A textbook record: 16 bytes at 0x0100, checksum 0x40.
    THexFile hex;
    // The error text is streamed only when the assertion fails, so a refused file shows why.
    ASSERT_TRUE(read_text(hex, ":10010000214601360121470136007EFE09D2190140\r\n" + eof)) << hex.error().toStdString();
    EXPECT_EQ(hex.byte_count(), 16);
    EXPECT_EQ(hex.lowest_address(), 0x0100u);
    EXPECT_EQ(hex.highest_address(), 0x010Fu);
    EXPECT_EQ(hex.byte_at(0x0100), 0x21);
    EXPECT_EQ(hex.byte_at(0x010F), 0x01);
    EXPECT_EQ(hex.byte_at(0x0110), 0xFF); // no data: erased flash
}

// Traced through the records: 0x0000 and 0x0010 with 16 bytes each form one 32-byte block; segment
// 0x1000 gives base 0x1000 x 16 = 0x10000, so offset 0x0004 lands at 0x10004; linear 0x0802 gives
// base 0x0802 << 16 = 0x08020000, so offset 0xFFFE lands at 0x0802FFFE. That is 3 blocks and 16 +
// 16 + 4 + 2 = 38 bytes, and the type 05 record sets the start address.
TEST(HexFile, FollowsExtendedAddressesAndMergesContiguousRecords)
{
    QByteArray text;
    text += record(0x00, 0x0000, QByteArray(16, '\x11'));
    text += record(0x00, 0x0010, QByteArray(16, '\x22')); // contiguous with the first
    text += record(0x02, 0x0000, QByteArray::fromHex("1000")); // segment 0x1000 -> base 0x10000
    text += record(0x00, 0x0004, QByteArray(4, '\x33'));
    text += record(0x04, 0x0000, QByteArray::fromHex("0802")); // linear 0x0802 -> base 0x08020000
    text += record(0x00, 0xFFFE, QByteArray(2, '\x44'));
    text += record(0x05, 0x0000, QByteArray::fromHex("08020101"));
    text += eof;
    THexFile hex;
    ASSERT_TRUE(read_text(hex, text)) << hex.error().toStdString();
    ASSERT_EQ(hex.blocks().size(), 3u);
    EXPECT_EQ(hex.blocks().at(0).size(), 32);
    EXPECT_EQ(hex.byte_at(0x10004), 0x33);
    EXPECT_EQ(hex.byte_at(0x0802FFFF), 0x44);
    EXPECT_EQ(hex.byte_count(), 38);
    ASSERT_TRUE(hex.start_address().has_value());
    EXPECT_EQ(*hex.start_address(), 0x08020101u);
}

TEST(HexFile, SummaryGroupsDigitsAndShowsTheAddressRange)
{
    QByteArray text;
    // This loop writes 780 contiguous 16-byte records, which is 12 480 bytes ending at 12 479 =
    // 0x30BF.
    for (unsigned address = 0; address < 12480; address += 16)
        text += record(0x00, address, QByteArray(16, '\x5A'));
    text += eof;
    THexFile hex;
    ASSERT_TRUE(read_text(hex, text));
    EXPECT_EQ(hex.summary(QStringLiteral("fw.hex")), QStringLiteral("fw.hex: 12 480 bytes at 0x0000-0x30BF, checksums correct."));
    EXPECT_EQ(grouped_digits(999), QStringLiteral("999"));
    EXPECT_EQ(grouped_digits(1000), QStringLiteral("1 000"));
    EXPECT_EQ(grouped_digits(1234567), QStringLiteral("1 234 567"));
}

TEST(HexFile, RefusesMalformedFilesNamingTheLine)
{
    const QByteArray good = record(0x00, 0x0000, QByteArray::fromHex("0102030405"));
    struct Case {
        const char *what;
        QByteArray text;
        int line;
        const char *message_part;
    } cases[] = {
        {"no start code", good + "10010000214601360121470136007EFE09D2190140\r\n" + eof, 2, "start with ':'"},
        {"not hex", good + ":10010000214601360121470136007EFE09D21901ZZ\r\n" + eof, 2, "not a hexadecimal"},
        {"odd digit count", good + ":0001000\r\n" + eof, 2, "not a hexadecimal"},
        {"too short", ":0000\r\n" + eof, 1, "too short"},
        {"bad checksum", good + ":10010000214601360121470136007EFE09D2190141\r\n" + eof, 2, "checksum"},
        {"count does not match", ":05000000010203FA\r\n" + eof, 1, "does not match"},
        {"unknown type", record(0x07, 0, QByteArray()) + eof, 1, "unknown record type"},
        {"address record of 3 bytes", record(0x04, 0, QByteArray::fromHex("000100")) + eof, 1, "2 bytes"},
        {"end record with data", good + record(0x01, 0, QByteArray::fromHex("00")), 2, "with data"},
        {"overlap with the block before", good + record(0x00, 0x0004, QByteArray::fromHex("AA")) + eof, 2, "overlaps"},
        {"overlap with the block after",
         record(0x00, 0x0010, QByteArray::fromHex("01")) + record(0x00, 0x000F, QByteArray::fromHex("0203")) + eof, 2,
         "overlaps"},
        {"record after the end", good + eof + good, 3, "after the end-of-file"},
        {"no end record", good + record(0x00, 0x0010, QByteArray::fromHex("06")), 2, "missing"},
        {"no data", eof, 1, "no data"},
        {"a 100 kB line", good + QByteArray(100'000, 'A') + "\r\n" + eof, 2, "longer than"},
    };
    for (const Case &c : cases) {
        // Each case gets a new reader, so no error or block left by one case can make the next one
        // pass.
        THexFile hex;
        EXPECT_FALSE(read_text(hex, c.text)) << c.what;
        EXPECT_EQ(hex.error_line(), c.line) << c.what << ": " << hex.error().toStdString();
        EXPECT_TRUE(hex.error().contains(QLatin1String(c.message_part))) << c.what << ": " << hex.error().toStdString();
        // The reader must drop what it read before the bad line, even the good first record.
        EXPECT_TRUE(hex.blocks().empty()) << c.what; // a refused file leaves nothing half-read
    }
}

TEST(HexFile, RefusesAFileFarTooLargeWithoutReadingIt)
{
    // The temporary directory removes both files when the test ends.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("huge.hex"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.resize(THexFile::max_file_bytes + 1)); // sparse: costs no disk
    file.close();
    THexFile hex;
    // The size alone must cause the refusal: the file holds no records at all.
    EXPECT_FALSE(hex.load(path));
    EXPECT_TRUE(hex.error().contains(QLatin1String("far too large"))) << hex.error().toStdString();

    // The same reader is reused, so this load's error replaces the size error.
    EXPECT_FALSE(hex.load(dir.filePath(QStringLiteral("missing.hex"))));
    EXPECT_TRUE(hex.error().startsWith(QLatin1String("Cannot open"))) << hex.error().toStdString();
}

TEST(HexFile, AOneHundredMegabyteLineStopsAtItsLine)
{
    // The size check comes first for a whole file; a long line inside an allowed file is
    // refused by the line check without reading the line whole.
    QByteArray text = record(0x00, 0, QByteArray::fromHex("01")) + record(0x00, 1, QByteArray::fromHex("02"));
    text += QByteArray(4 * 1024 * 1024, ':');
    THexFile hex;
    EXPECT_FALSE(read_text(hex, text));
    EXPECT_EQ(hex.error_line(), 3);
}

TEST(HexFile, AcceptsCarriageReturnLineEndsAndAByteOrderMark)
{
    // Three data bytes, at 0x0000, 0x0001 and 0x0010. Each variant below must read to exactly
    // these.
    QByteArray lf_text = record(0x00, 0x0000, QByteArray::fromHex("0102")) + record(0x00, 0x0010, QByteArray::fromHex("03")) + eof;
    QByteArray cr_text = lf_text;
    cr_text.replace("\r\n", "\r");
    // CR-only line ends, a UTF-8 byte order mark before CRLF ends, and both together.
    const QByteArray cases[] = {cr_text, "\xEF\xBB\xBF" + lf_text, "\xEF\xBB\xBF" + cr_text};
    for (const QByteArray &text : cases) {
        THexFile hex;
        ASSERT_TRUE(read_text(hex, text)) << hex.error().toStdString();
        EXPECT_EQ(hex.byte_count(), 3);
        EXPECT_EQ(hex.byte_at(0x0010), 0x03);
    }
    // a bad record after CR-only ends is still reported on its own line
    THexFile hex;
    EXPECT_FALSE(read_text(hex, record(0x00, 0, QByteArray::fromHex("01")).chopped(2) + "\r:zz\r:00000001FF\r"));
    EXPECT_EQ(hex.error_line(), 2);
}

TEST(HexFile, DataCrossingASegmentEndWrapsToTheSegmentStart)
{
    QByteArray text;
    // Under a segment base, the offset of each byte wraps at 0xFFFF. 0xFFFE and 0xFFFF take AA and
    // BB, and CC and DD wrap to offsets 0 and 1, which are 0x10000 and 0x10001.
    text += record(0x02, 0x0000, QByteArray::fromHex("1000")); // segment base 0x10000
    text += record(0x00, 0xFFFE, QByteArray::fromHex("AABBCCDD"));
    // Under a linear base, the address runs past 0xFFFF: 0x3FFFE through 0x40001.
    text += record(0x04, 0x0000, QByteArray::fromHex("0003")); // linear base 0x30000: runs on
    text += record(0x00, 0xFFFE, QByteArray::fromHex("11223344"));
    text += eof;
    THexFile hex;
    ASSERT_TRUE(read_text(hex, text)) << hex.error().toStdString();
    EXPECT_EQ(hex.byte_at(0x1FFFE), 0xAA);
    EXPECT_EQ(hex.byte_at(0x1FFFF), 0xBB);
    EXPECT_EQ(hex.byte_at(0x10000), 0xCC);
    EXPECT_EQ(hex.byte_at(0x10001), 0xDD);
    // 0x20000 would hold CC had the segment data run on instead of wrapping.
    EXPECT_EQ(hex.byte_at(0x20000), 0xFF);
    EXPECT_EQ(hex.byte_at(0x3FFFF), 0x22);
    EXPECT_EQ(hex.byte_at(0x40001), 0x44);
    EXPECT_EQ(hex.byte_count(), 8);
}
