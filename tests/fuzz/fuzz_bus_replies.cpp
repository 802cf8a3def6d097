// Bus replies and names: the Modbus reply check, the GPIB gateway's message scanner fed in
// pieces (one piece or many must find the same end), VISA resource names, reply numbers and
// the meter's wire floats.
#include "buses/modbus_rtu.h"
#include "buses/prologix_protocol.h"
#include "buses/reply_number.h"
#include "buses/visa_resource_name.h"
#include "fuzz_support.h"
#include "link/wire_float.h"

#include <cmath>

namespace {

// Scans the bytes arriving in the given pieces; the first message end found, or -1.
qsizetype scan_in_pieces(const QByteArray &bytes, bool to_line_feed, const QByteArray &piece_sizes)
{
    prologix::MessageScanner scanner(to_line_feed);
    // The arrived bytes grow with each piece, and the whole buffer is scanned each time. The end
    // found must therefore not depend on how the bytes were split.
    QByteArray arrived;
    qsizetype given = 0;
    int next = 0;
    while (given < bytes.size()) {
        // With no sizes given, the whole input is one piece. Otherwise the sizes cycle through
        // piece_sizes, each from 1 to 16 bytes: a size byte of 37 gives 1 + 37 % 16 = 6.
        const qsizetype piece = piece_sizes.isEmpty() ? bytes.size() : 1 + std::uint8_t(piece_sizes[next++ % piece_sizes.size()]) % 16;
        arrived += bytes.mid(given, piece);
        given += piece;
        const prologix::MessageScanner::End end = scanner.scan(arrived);
        if (end.data_end >= 0) {
            fuzz::require(end.data_end <= end.consumed_to && end.consumed_to <= arrived.size());
            return end.data_end;
        }
    }
    return -1;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    fuzz::Input input(data, size);
    const std::uint8_t what = input.byte();
    switch (what % 5) {
    case 0: {
        const std::uint8_t address = input.byte(), function = input.byte();
        const modbus_rtu::ReplyCheck check = modbus_rtu::check_reply(input.rest(), address, function);
        // A reply that fails the check must leave value at zero.
        fuzz::require(check.ok() || check.value == 0);
        break;
    }
    case 1: {
        // The selector's top bit picks line-feed mode, apart from the case picked by what % 5.
        const bool to_line_feed = what & 0x80;
        const QByteArray sizes = input.bytes(input.byte() % 8);
        const QByteArray bytes = input.rest();
        // Passing no sizes gives the single-piece scan, which the piecewise scan must match.
        fuzz::require(scan_in_pieces(bytes, to_line_feed, {}) == scan_in_pieces(bytes, to_line_feed, sizes));
        break;
    }
    case 2: {
        const QString text = QString::fromUtf8(input.rest());
        if (const auto name = parse_visa_resource_name(text)) {
            // A GPIB instrument address must lie from 0 to 30. Any other kind needs a host and a
            // port from 1 to 65535.
            if (name->kind == VisaResourceName::Kind::gpib_instrument)
                fuzz::require(name->gpib_address >= 0 && name->gpib_address <= 30);
            else
                fuzz::require(!name->host.isEmpty() && name->tcp_port > 0 && name->tcp_port <= 65535);
        }
        break;
    }
    case 3: {
        if (const auto value = parse_reply_number(QString::fromLatin1(input.rest())))
            fuzz::require(!std::isnan(*value));
        break;
    }
    default: {
        const std::uint8_t b0 = input.byte(), b1 = input.byte(), b2 = input.byte(), b3 = input.byte();
        // Any four bytes must decode to a finite value, and encoding that value must decode back
        // to it exactly.
        const double value = wire_to_float(b0, b1, b2, b3);
        fuzz::require(std::isfinite(value));
        const auto back = float_to_wire(value);
        fuzz::require(wire_to_float(back[0], back[1], back[2], back[3]) == value);
        (void)float_to_wire(input.real());
        break;
    }
    }
    return 0;
}
