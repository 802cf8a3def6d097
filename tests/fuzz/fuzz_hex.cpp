// Firmware files: the buffer reader and the file reader agree on every input, and what they
// accept is consistent (byte count, address range, bytes at the block edges).
#include "fuzz_support.h"
#include "meter/HexFile.h"

#include <QBuffer>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    THexFile from_buffer;
    const bool buffer_ok = from_buffer.read(buffer);
    THexFile from_file;
    const bool file_ok = from_file.load(fuzz::write_file(QStringLiteral("fuzz.hex"), bytes));
    fuzz::require(buffer_ok == file_ok);
    fuzz::require(from_buffer.error() == from_file.error() && from_buffer.error_line() == from_file.error_line());
    fuzz::require(from_buffer.blocks() == from_file.blocks() && from_buffer.start_address() == from_file.start_address());
    if (!buffer_ok)
        return 0;
    qint64 total = 0;
    for (const auto &[address, block] : from_buffer.blocks()) {
        fuzz::require(!block.isEmpty());
        total += block.size();
        fuzz::require(from_buffer.byte_at(address) == std::uint8_t(block.front()));
        fuzz::require(from_buffer.byte_at(address + std::uint32_t(block.size()) - 1) == std::uint8_t(block.back()));
    }
    fuzz::require(total == from_buffer.byte_count());
    fuzz::require(from_buffer.lowest_address() <= from_buffer.highest_address());
    (void)from_buffer.summary(QStringLiteral("fuzz.hex"));
    return 0;
}
