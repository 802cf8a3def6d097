// t_ftdi against a scripted backend: device table, filter, composing and the status codes.
// The simulated bench covers the real device conversations (tests/meter).
#include "link/t_ftdi.h"
#include "link/wire_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <map>
#include <string>
#include <vector>

namespace {

// A backend whose devices are plain descriptions; it records every call that matters.
class FakeBackend final : public UsbBackend {
public:
    struct Device {
        std::string description, serial;
        bool fail_open = false;
        bool fail_strings = false; // description and serial number cannot be read
    };
    // Looked up with at(), so if the link asks for an index past the list, an exception is thrown
    // and the test fails instead of reading out of range.
    std::vector<Device> devices;
    std::vector<std::int32_t> opened_indices;
    std::vector<UsbHandle> closed;
    // One entry per handle, and the last call wins, so after a re-enumeration the entry shows what
    // was applied on the newest open.
    std::map<UsbHandle, std::pair<std::uint32_t, std::uint32_t>> timeouts;
    std::vector<std::uint8_t> written;
    std::vector<std::uint32_t> write_sizes;
    std::deque<std::uint8_t> incoming;
    // Once a write falls short, the limit drops to zero. Every later write then takes nothing
    // until a test raises the limit again, as ShortTransfersBecomeTimeoutsAndStick does before its
    // next send.
    std::uint32_t write_limit = 100000; // bytes accepted per write
    std::int32_t read_status = usb_ok;
    std::int32_t bit_mode_status = usb_ok;
    std::vector<std::uint32_t> purges;
    // Any count above zero means the link asked about a slot beyond its eleven-entry device table.
    std::int32_t description_calls_beyond = 0; // description() asked for an index >= 11
    std::int32_t list_status = usb_ok;

    // A failed listing also reports zero devices, so the link must tell a failure from an empty
    // bus by the status alone.
    std::int32_t list_count(std::int32_t &count) override
    {
        count = list_status == usb_ok ? static_cast<std::int32_t>(devices.size()) : 0;
        return list_status;
    }
    std::int32_t description(std::int32_t index, std::string &text) override
    {
        // Counted before the string lookup, so a call beyond the table is recorded even when that
        // device's strings fail.
        if (index >= 11) ++description_calls_beyond;
        if (devices.at(index).fail_strings)
            return usb_io_error;
        text = devices.at(index).description;
        return usb_ok;
    }
    std::int32_t serial_number(std::int32_t index, std::string &text) override
    {
        if (devices.at(index).fail_strings)
            return usb_io_error;
        text = devices.at(index).serial;
        return usb_ok;
    }
    // A failing device answers Device Not Found with a zero handle. Otherwise the handle is 1000
    // plus the index, so a test can name the device behind a handle: index 2 gives 1002.
    std::int32_t open(std::int32_t index, UsbHandle &handle) override
    {
        if (devices.at(index).fail_open) {
            handle = 0;
            return usb_device_not_found;
        }
        opened_indices.push_back(index);
        handle = static_cast<UsbHandle>(1000 + index);
        return usb_ok;
    }
    std::int32_t close(UsbHandle handle) override
    {
        closed.push_back(handle);
        return usb_ok;
    }
    std::int32_t set_timeouts(UsbHandle h, std::uint32_t r, std::uint32_t w) override
    {
        timeouts[h] = {r, w};
        return usb_ok;
    }
    // Records the mask but empties the incoming queue for any mask. Even a transmit-only purge
    // therefore drops pending input here.
    std::int32_t purge(UsbHandle, std::uint32_t mask) override
    {
        purges.push_back(mask);
        incoming.clear();
        return usb_ok;
    }
    std::int32_t queue_status(UsbHandle, std::uint32_t &bytes) override
    {
        bytes = static_cast<std::uint32_t>(incoming.size());
        return usb_ok;
    }
    std::int32_t bit_mode(UsbHandle, std::uint8_t &mode) override
    {
        mode = 0;
        return bit_mode_status;
    }
    // write_sizes keeps the length the link asked to send, not the length taken. A request the
    // link cuts to its transfer size shows up as that cut length.
    std::int32_t write(UsbHandle, const std::uint8_t *data, std::uint32_t n, std::uint32_t &done) override
    {
        done = std::min(n, write_limit);
        if (done < n)
            write_limit = 0; // a chip that stops part-way takes nothing more until told
        written.insert(written.end(), data, data + done);
        write_sizes.push_back(n);
        return usb_ok;
    }
    // Hands over at most n queued bytes and still answers usb_ok when fewer arrive. Turning a
    // short read into a timeout is left to the link: two queued bytes for a four-byte float give
    // Read Timeout.
    std::int32_t read(UsbHandle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got) override
    {
        got = 0;
        if (read_status != usb_ok)
            return read_status;
        while (got < n && !incoming.empty()) {
            data[got++] = incoming.front();
            incoming.pop_front();
        }
        return usb_ok;
    }
    void queue(std::initializer_list<std::uint8_t> bytes) { incoming.insert(incoming.end(), bytes); }
};

// One string holding several descriptions. A device is taken when its whole description occurs
// inside this string, so "USB <-> Serial" matches but "PX2400 Efficiency Meter Rev B" does not.
const char *bench_filter = "PX2400 Efficiency Meter USB <-> Serial PX2470 USB<->GPIB PX2480 USB EXPANDER";

// usb is declared before link, so the backend is built before the link that is handed it.
struct Link : ::testing::Test {
    FakeBackend usb;
    t_ftdi link{usb};

    // Without a filter the one device is opened as handle 1000, and selecting slot 0 makes it
    // current for the sending and reading tests.
    void one_open_device()
    {
        usb.devices = {{"PX2400 Efficiency Meter", "PX001"}};
        link.enumerate();
        link.select_device(0);
    }
};

} // namespace

// ---- Wire float ----

TEST(WireFloat, WorkedValuesEncodeAndDecode)
{
    // decoded is what wire_to_float gives for bytes, which can differ from value when encoding
    // loses precision or cannot express it.
    struct Case {
        double value;
        std::array<std::uint8_t, 4> bytes;
        double decoded;
    } cases[] = {
        {1.0, {0x7F, 0x00, 0x00, 0x00}, 1.0},
        {-1.0, {0x7F, 0x80, 0x00, 0x00}, -1.0},
        {0.5, {0x7E, 0x00, 0x00, 0x00}, 0.5},
        {5.0, {0x81, 0x20, 0x00, 0x00}, 5.0},
        {-2.5, {0x80, 0xA0, 0x00, 0x00}, -2.5},
        {1000, {0x88, 0x7A, 0x00, 0x00}, 1000},
        {0.1, {0x7B, 0x4C, 0xCC, 0xCC}, 0.099999994039535522}, // truncated, not rounded to ...CD
        {0.0, {0x00, 0x00, 0x00, 0x00}, std::ldexp(1.0, -127)}, // no zero on the way back
    };
    // Encoding and decoding are checked separately, so a wrong byte pattern cannot be hidden by a
    // matching wrong decode.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(float_to_wire(c.value), c.bytes);
        EXPECT_DOUBLE_EQ(wire_to_float(c.bytes[0], c.bytes[1], c.bytes[2], c.bytes[3]), c.decoded);
    }
}

// Infinities saturate to the format's largest magnitude with their sign kept, and NaN takes the
// zero encoding.
TEST(WireFloat, InfinityAndNanStayInsideTheFormat)
{
    EXPECT_EQ(float_to_wire(INFINITY), (std::array<std::uint8_t, 4>{0xFF, 0x7F, 0xFF, 0xFF}));
    EXPECT_EQ(float_to_wire(-INFINITY), (std::array<std::uint8_t, 4>{0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(float_to_wire(NAN), (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
}

TEST(WireFloat, ExponentsOutsideTheByteSaturateInsteadOfWrapping)
{
    using W = std::array<std::uint8_t, 4>;
    struct Case {
        const char *why;
        double value;
        W bytes;
    } cases[] = {
        {"smallest exponent that fits", 1.5 * std::ldexp(1.0, -127), {0x00, 0x40, 0x00, 0x00}},
        {"largest exponent that fits", std::ldexp(1.0, 128), {0xFF, 0x00, 0x00, 0x00}},
        {"too small: the zero encoding, not about 1e37", 1e-40, {0x00, 0x00, 0x00, 0x00}},
        {"too small and negative", -1e-300, {0x00, 0x00, 0x00, 0x00}},
        {"smallest double", 4.9e-324, {0x00, 0x00, 0x00, 0x00}},
        {"too large: the largest magnitude, not about 1e-38", 1e39, {0xFF, 0x7F, 0xFF, 0xFF}},
        {"too large and negative", -1e300, {0xFF, 0xFF, 0xFF, 0xFF}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        EXPECT_EQ(float_to_wire(c.value), c.bytes);
    }
    // A tiny value comes back tiny and a huge one huge, never the other way round.
    for (double x : {1e-39, 1e-45, 1e-100, 1e39, 1e100}) {
        const auto b = float_to_wire(x);
        const double back = wire_to_float(b[0], b[1], b[2], b[3]);
        // Every x in the list is positive, so below 1 means the tiny inputs and the rest are the
        // huge ones.
        if (x < 1)
            EXPECT_LT(back, 1e-38) << x;
        else
            EXPECT_GT(back, 1e38) << x;
    }
}

TEST(WireFloat, RoundTripKeepsSinglePrecisionAcrossMagnitudes)
{
    for (double x : {3.3, -12.75, 1e-6, 4.2e-5, 29.999, 68e6, 1.0 - 1e-9, 2.0 - 1e-12}) {
        const auto b = float_to_wire(x);
        const double back = wire_to_float(b[0], b[1], b[2], b[3]);
        // The error allowed is one part in 2^23 of the value: for 3.3 that is about 3.9e-7.
        EXPECT_LE(std::fabs(back - x), std::fabs(x) * std::ldexp(1.0, -23)) << x;
        EXPECT_LE(std::fabs(back), std::fabs(x)) << "truncation never grows the magnitude: " << x;
    }
}

// ---- Enumeration ----

TEST_F(Link, NoDeviceAttached)
{
    // An empty bus lists and opens nothing without raising the error flag, and the probe still
    // answers true.
    link.enumerate();
    EXPECT_EQ(link.listed_count(), 0);
    EXPECT_EQ(link.open_count(), 0);
    EXPECT_FALSE(link.error());
    EXPECT_TRUE(link.is_responsive());
}

TEST_F(Link, FilterLooksForTheDescriptionInsideTheFilter)
{
    usb.devices = {
        {"PX2400 Efficiency Meter", "M1"},
        {"Some Other FTDI Cable", "X1"},
        {"PX2470 USB<->GPIB", "G1"},  // part of the filter
        {"", "E1"},                   // empty never matches a non-empty filter
        {"PX2400 Efficiency Meter Rev B", "M2"}, // the filter is not inside this description
        {"USB <-> Serial", "S1"},
    };
    // Opens 0 (exact match), 2 (part of the filter) and 5 (part of the filter). It skips 1
    // (foreign), 3 (empty) and 4 (longer than any piece of the filter).
    link.set_description_filter(bench_filter);
    link.enumerate();
    EXPECT_EQ(link.listed_count(), 6);
    EXPECT_EQ(link.open_count(), 3);
    EXPECT_EQ(usb.opened_indices, (std::vector<std::int32_t>{0, 2, 5}));
    // Unopened devices keep their slot with their strings.
    EXPECT_EQ(t_ftdi::entry_description(link.entry(1)), "Some Other FTDI Cable");
    EXPECT_EQ(t_ftdi::entry_serial(link.entry(1)), "X1");
    EXPECT_EQ(t_ftdi::entry_handle(link.entry(1)), 0u);
    EXPECT_EQ(t_ftdi::entry_handle(link.entry(2)), 1002u);
    // A freshly opened device gets read and write timeouts of 2000 each before any set_timeouts
    // call.
    EXPECT_EQ(usb.timeouts[1002], (std::pair<std::uint32_t, std::uint32_t>{2000, 2000}));

    link.close_all();
    // Only handles that were opened are closed, in table order.
    EXPECT_EQ(usb.closed, (std::vector<UsbHandle>{1000, 1002, 1005}));
    EXPECT_EQ(link.open_count(), 0);
}

TEST_F(Link, EmptyFilterAndCalibrationVariantOpenEverything)
{
    usb.devices = {{"A", "1"}, {"B", "2"}};
    link.enumerate();
    EXPECT_EQ(link.open_count(), 2);

    FakeBackend usb2;
    usb2.devices = {{"A", "1"}, {"B", "2"}};
    t_ftdi calibration(usb2, t_ftdi::Variant::calibration);
    // The calibration variant ignores the filter, so both devices open even though nothing
    // matches.
    calibration.set_description_filter("nothing that matches");
    calibration.enumerate();
    EXPECT_EQ(calibration.open_count(), 2);
}

TEST_F(Link, MoreThanElevenDevicesWriteNothingBeyondTheTable)
{
    for (int i = 0; i < 14; ++i) {
        std::string serial = "M";
        serial += std::to_string(i);
        usb.devices.push_back({"PX2400 Efficiency Meter", serial});
    }
    link.enumerate();
    EXPECT_EQ(link.listed_count(), 14);
    // Fourteen devices are listed, but the table holds eleven, so only slots 0 to 10 are opened.
    EXPECT_EQ(link.open_count(), 11);
    EXPECT_EQ(usb.opened_indices.size(), 11u);
    EXPECT_EQ(usb.description_calls_beyond, 0);
    EXPECT_EQ(t_ftdi::entry_serial(link.entry(10)), "M10");
    // Listed beyond the table: cannot be selected.
    link.select_device(10);
    // Slot 12 is listed but outside the table, so the selection stays on slot 10.
    link.select_device(12);
    EXPECT_EQ(link.current_index(), 10);
    link.close_all();
    EXPECT_EQ(usb.closed.size(), 11u);
}

TEST_F(Link, ErrorFlagAfterEnumerationReportsOnlyTheLastDevice)
{
    usb.devices = {{"A", "1"}, {"B", "2"}};
    usb.devices[0].fail_open = true;
    // Device 0 fails to open but device 1 opens, and the flag reflects only that last attempt.
    link.enumerate();
    EXPECT_FALSE(link.error()) << "the first device's failure is not kept";
    EXPECT_EQ(link.open_count(), 1);

    usb.devices[1].fail_open = true;
    // Closed first so the second enumeration starts from an empty table. This time the last device
    // fails, which sets the flag with status code 2.
    link.close_all();
    link.enumerate();
    EXPECT_TRUE(link.error());
    EXPECT_STREQ(link.error_text(), "Device Not Found");
}

TEST_F(Link, ErrorFlagAfterEnumerationCountsOnlyDevicesTheFilterTakes)
{
    struct Case {
        const char *why;
        std::vector<FakeBackend::Device> devices;
        const char *filter;
        std::int32_t list_status;
        bool error;
        std::int32_t opened;
    } cases[] = {
        {"a foreign device whose strings cannot be read is left alone, last or not",
         {{"PX2400 Efficiency Meter", "M1"}, {"Other", "X1", false, true}}, bench_filter, usb_ok, false, 1},
        {"without a filter every device is taken, so its failure counts",
         {{"PX2400 Efficiency Meter", "M1"}, {"Other", "X1", false, true}}, "", usb_ok, true, 2},
        {"a matching device that does not open fails the enumeration",
         {{"Other", "X1"}, {"PX2400 Efficiency Meter", "M1", true}}, bench_filter, usb_ok, true, 0},
        {"a failed listing is not an empty bus", {{"PX2400 Efficiency Meter", "M1"}}, bench_filter, usb_io_error,
         true, 0},
        {"an empty bus is no error", {}, bench_filter, usb_ok, false, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        FakeBackend usb2;
        usb2.devices = c.devices;
        usb2.list_status = c.list_status;
        t_ftdi link2(usb2);
        link2.set_description_filter(c.filter);
        // error_flag is a public member, so the test can fake an earlier failure directly.
        link2.error_flag = true; // an earlier failure: enumeration decides afresh
        link2.enumerate();
        EXPECT_EQ(link2.error(), c.error);
        EXPECT_EQ(link2.open_count(), c.opened);
    }
}

TEST_F(Link, SelectOutsideTheListLeavesTheCurrentDevice)
{
    usb.devices = {{"A", "1"}, {"B", "2"}};
    link.enumerate();
    link.select_device(1);
    link.select_device(2);
    link.select_device(-1);
    EXPECT_EQ(link.current_index(), 1);
    EXPECT_EQ(link.current_handle(), 1001u);
}

// ---- Composing and sending ----

TEST_F(Link, CommandBufferComposesOneWrite)
{
    // Bytes, wire float and word all go into one buffer. They leave in a single 8-byte write with
    // the word high byte first, and sending empties the buffer.
    one_open_device();
    link.clear_buffer();
    link.put_byte(114);
    link.put_byte(1);
    link.put_float(5.0);
    link.put_word(0x1234);
    link.send_buffer();
    EXPECT_EQ(usb.written, (std::vector<std::uint8_t>{114, 1, 0x81, 0x20, 0, 0, 0x12, 0x34}));
    EXPECT_EQ(usb.write_sizes, (std::vector<std::uint32_t>{8}));
    EXPECT_EQ(link.buffer_length(), 0);

    usb.written.clear();
    usb.write_sizes.clear();
    // send_word makes one write per byte, while send_float writes its four bytes together.
    link.send_word(0xABCD); // two separate one-byte writes
    link.send_float(-1.0);
    EXPECT_EQ(usb.written, (std::vector<std::uint8_t>{0xAB, 0xCD, 0x7F, 0x80, 0, 0}));
    EXPECT_EQ(usb.write_sizes, (std::vector<std::uint32_t>{1, 1, 4}));
}

TEST_F(Link, TransfersStopAtTheBufferSize)
{
    one_open_device();
    // The standard variant hands over at most 500 bytes in a single write. Both the 600-byte text
    // and the 520-byte buffer produce one 500-byte transfer.
    link.send_text(std::string(600, 'x'));
    EXPECT_EQ(usb.write_sizes, (std::vector<std::uint32_t>{500}));

    link.clear_buffer();
    for (int i = 0; i < 520; ++i)
        link.put_byte(static_cast<std::uint8_t>(i));
    link.send_buffer();
    EXPECT_EQ(usb.write_sizes.back(), 500u);

    FakeBackend usb2;
    usb2.devices = {{"A", "1"}};
    t_ftdi calibration(usb2, t_ftdi::Variant::calibration);
    calibration.enumerate();
    calibration.select_device(0);
    // The calibration variant's transfer size is 100, so 150 bytes become one 100-byte write.
    calibration.send_text(std::string(150, 'y'));
    EXPECT_EQ(usb2.write_sizes, (std::vector<std::uint32_t>{100}));
}

TEST_F(Link, ShortTransfersBecomeTimeoutsAndStick)
{
    one_open_device();
    // Two of four bytes taken counts as a write timeout. The fake then takes nothing more, so the
    // limit is raised again at 766.
    usb.write_limit = 2;
    link.send_text("abcd");
    EXPECT_EQ(link.status, usb_write_timeout);
    EXPECT_TRUE(link.error());
    EXPECT_STREQ(link.error_text(), "Write Timeout");

    usb.write_limit = 100;
    link.send_byte(1);
    EXPECT_EQ(link.status, usb_ok);
    // status follows each call, while the flag stays set until clear_error.
    EXPECT_TRUE(link.error()) << "the flag is sticky";
    link.clear_error();

    usb.queue({0x7F, 0x00});
    link.read_float();
    EXPECT_EQ(link.status, usb_read_timeout);
    EXPECT_STREQ(link.error_text(), "Read Timeout");
    EXPECT_TRUE(link.error());
    // is_responsive answers false while the error flag is set, before probing anything.
    EXPECT_FALSE(link.is_responsive()) << "an earlier failure makes the probe report false";
}

TEST_F(Link, DriverFailuresAndTheirTexts)
{
    struct Case {
        std::int32_t code;
        const char *text;
    } cases[] = {{0, "OK"}, {1, "Invalid Handle"}, {2, "Device Not Found"}, {3, "Device Not Open"},
                 {4, "I/O Error"}, {5, "Insufficient Resources"}, {6, "Invalid Parameter"},
                 {7, "Write Timeout"}, {8, "Read Timeout"}, {9, "Unknown Error"}, {-1, "Unknown Error"}};
    // Codes 0 to 8 have fixed texts, and any other code, including negative ones, reads Unknown
    // Error.
    for (const auto &c : cases)
        EXPECT_STREQ(t_ftdi::error_text(c.code), c.text) << c.code;

    one_open_device();
    usb.read_status = usb_io_error;
    link.read_byte();
    EXPECT_EQ(link.status, usb_io_error);
    EXPECT_TRUE(link.error());

    link.clear_error();
    // With the flag cleared, a failing bit_mode call alone makes the probe answer false.
    usb.bit_mode_status = usb_device_not_open;
    EXPECT_FALSE(link.is_responsive());
}

TEST_F(Link, NoCurrentDeviceFailsWithoutTouchingTheBackend)
{
    one_open_device();
    link.close_all();
    // With no current device the send fails as Invalid Handle and the backend's write is never
    // called.
    link.send_byte(1);
    EXPECT_TRUE(usb.written.empty());
    EXPECT_EQ(link.status, usb_invalid_handle);
}

// ---- Reading ----

TEST_F(Link, ReadersTakeTheirBytesFromTheStartOfTheBuffer)
{
    one_open_device();
    usb.queue({0x42, 0x81, 0x20, 0, 0, 'a', 'b', 0, 'c', 0x34, 0x12});
    EXPECT_EQ(link.read_byte(), 0x42);
    EXPECT_DOUBLE_EQ(link.read_float(), 5.0);
    // Four bytes are consumed ('a', 'b', NUL, 'c'), but the text ends at the NUL. That leaves 0x34
    // 0x12 for the calibration link.
    EXPECT_EQ(link.read_text(4), "ab"); // ends at the NUL
    EXPECT_FALSE(link.error());

    // The second link shares the fake backend and its queue. Opening device 0 again is allowed by
    // the fake.
    t_ftdi calibration(usb, t_ftdi::Variant::calibration);
    calibration.enumerate();
    calibration.select_device(0);
    EXPECT_EQ(calibration.read_word(), 0x1234) << "low byte first";
}

TEST_F(Link, ReadUntilStopsAtTerminatorFailureOrFiveHundredBytes)
{
    one_open_device();
    usb.queue({'1', '.', '5', '\r', '\n', 'x'});
    link.error_flag = true; // cleared by read_until
    // Reads until the terminator, which is consumed but not returned. Only 'x' remains queued
    // afterwards.
    EXPECT_EQ(link.read_until('\n'), "1.5\r");
    EXPECT_FALSE(link.error());
    EXPECT_EQ(usb.incoming.size(), 1u);

    // The read after 'x' finds the queue empty and fails. The bytes gathered so far are still
    // returned.
    EXPECT_EQ(link.read_until('\n'), "x"); // the read after 'x' fails
    EXPECT_TRUE(link.error());

    usb.incoming.assign(600, 'z');
    // With no terminator, reading stops after 500 bytes and leaves the other 100 queued.
    EXPECT_EQ(link.read_until('\n'), std::string(500, 'z'));
    EXPECT_EQ(usb.incoming.size(), 100u);
}

TEST_F(Link, PurgeAndQueueCount)
{
    one_open_device();
    usb.queue({1, 2, 3});
    EXPECT_EQ(link.queue_count(), 3u);
    link.purge(true, false);
    link.purge(false, true);
    link.purge(true, true);
    // Receive alone is mask 1, transmit alone 2, and both 3.
    EXPECT_EQ(usb.purges, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_EQ(link.queue_count(), 0u);
}

TEST_F(Link, TimeoutsApplyNowAndToLaterEnumerations)
{
    one_open_device();
    link.set_timeouts(5100, 5100);
    EXPECT_EQ(usb.timeouts[1000], (std::pair<std::uint32_t, std::uint32_t>{5100, 5100}));
    link.close_all();
    // Re-opening gives handle 1000 again, and the entry stays 5100 rather than the default 2000.
    // So the stored timeouts are applied to each new open.
    link.enumerate();
    EXPECT_EQ(usb.timeouts[1000], (std::pair<std::uint32_t, std::uint32_t>{5100, 5100}));
}
