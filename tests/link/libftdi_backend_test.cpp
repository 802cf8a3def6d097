// LibFtdiBackend on a machine that may have no FTDI device: the listing must work (or fail
// cleanly), and calls on handles it never gave out must answer "Invalid Handle".
#include "link/libftdi_backend.h"
#include "link/t_ftdi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

TEST(LibFtdiBackend, ListsAndRefusesUnknownHandles)
{
    LibFtdiBackend usb;
    std::int32_t count = -1;
    const std::int32_t listed = usb.list_count(count);
    if (listed == usb_ok) {
        EXPECT_GE(count, 0);
    } else {
        EXPECT_EQ(count, 0) << "a failed listing lists nothing";
    }

    std::string text = "unchanged";
    UsbHandle h = 99;
    EXPECT_EQ(usb.description(count + 5, text), usb_device_not_found);
    EXPECT_EQ(usb.open(count + 5, h), usb_device_not_found);
    EXPECT_EQ(h, 0u);

    std::uint8_t byte = 0;
    std::uint32_t moved = 7;
    EXPECT_EQ(usb.write(12345, &byte, 1, moved), usb_invalid_handle);
    EXPECT_EQ(moved, 0u);
    EXPECT_EQ(usb.read(12345, &byte, 1, moved), usb_invalid_handle);
    EXPECT_EQ(usb.queue_status(12345, moved), usb_invalid_handle);
    EXPECT_EQ(usb.purge(12345, 3), usb_invalid_handle);
    EXPECT_EQ(usb.bit_mode(12345, byte), usb_invalid_handle);
    EXPECT_EQ(usb.set_timeouts(12345, 10, 10), usb_invalid_handle);
    EXPECT_EQ(usb.close(12345), usb_invalid_handle);
}

TEST(LibFtdiBackend, LinkEnumeratesWhateverIsAttached)
{
    LibFtdiBackend usb;
    t_ftdi link(usb);
    link.set_description_filter("PX2400 Efficiency Meter");
    link.enumerate();
    EXPECT_GE(link.listed_count(), 0);
    EXPECT_LE(link.open_count(), link.listed_count());
    link.close_all();
    EXPECT_EQ(link.open_count(), 0);
}

// ---- The status mapping, through a scripted libftdi layer ----

namespace {

// What the scripted chip does for one call: deliver bytes, or answer a libusb result.
struct ReadStep {
    int result = 0;                  // >= 0: deliver `bytes`; < 0: this libusb error
    std::vector<std::uint8_t> bytes; // delivered when result >= 0
};

struct PortScript {
    std::deque<ReadStep> reads;      // an empty script answers "timed out, no data"
    int write_result = ftdi_result::ok;
    int write_taken = -1;            // bytes the chip takes per write; -1: all of them
    int write_budget = -1;           // bytes the chip takes in all; -1: no end
    int pins_result = ftdi_result::ok;
    std::vector<int> read_timeouts;  // the timeout of every read call
    std::vector<int> pins_timeouts;
    std::vector<int> write_timeouts;
    std::vector<std::uint8_t> written;
};

class ScriptedPort final : public FtdiPort {
public:
    explicit ScriptedPort(PortScript &s) : s_(s) {}
    int read(std::uint8_t *data, int n, int timeout_ms) override
    {
        s_.read_timeouts.push_back(timeout_ms);
        if (s_.reads.empty())
            return ftdi_result::timeout;
        ReadStep step = s_.reads.front();
        s_.reads.pop_front();
        if (step.result < 0)
            return step.result;
        const int k = std::min<int>(n, static_cast<int>(step.bytes.size()));
        std::copy_n(step.bytes.begin(), k, data);
        return k;
    }
    int write(const std::uint8_t *data, int n, int timeout_ms, int &written) override
    {
        s_.write_timeouts.push_back(timeout_ms);
        written = s_.write_taken < 0 ? n : std::min(n, s_.write_taken);
        if (s_.write_budget >= 0) {
            written = std::min(written, s_.write_budget);
            s_.write_budget -= written;
        }
        s_.written.insert(s_.written.end(), data, data + written);
        return s_.write_result;
    }
    int purge_rx() override { return ftdi_result::ok; }
    int purge_tx() override { return ftdi_result::ok; }
    int read_pins(std::uint8_t &pins, int timeout_ms) override
    {
        s_.pins_timeouts.push_back(timeout_ms);
        pins = 0;
        return s_.pins_result;
    }

private:
    PortScript &s_;
};

class ScriptedBus final : public FtdiBus {
public:
    explicit ScriptedBus(PortScript &s, int open_result = ftdi_result::ok, int strings_result = ftdi_result::ok)
        : s_(s), open_result_(open_result), strings_result_(strings_result)
    {
    }
    int list() override { return 1; }
    std::string path(int) override { return "/dev/bus/usb/001/004"; }
    int strings(int, std::string &description, std::string &serial) override
    {
        if (strings_result_ < 0)
            return strings_result_;
        description = "PX2400 Efficiency Meter";
        serial = "PX000001";
        return ftdi_result::ok;
    }
    int open(int, int, std::unique_ptr<FtdiPort> &port) override
    {
        if (open_result_ < 0)
            return open_result_;
        port = std::make_unique<ScriptedPort>(s_);
        return ftdi_result::ok;
    }

private:
    PortScript &s_;
    int open_result_;
    int strings_result_;
};

// A link on one scripted meter, opened and selected, with short timeouts so the tests that
// run into them stay quick.
struct ScriptedLink {
    explicit ScriptedLink(int open_result = ftdi_result::ok)
        : usb(std::make_unique<ScriptedBus>(script, open_result)), link(usb)
    {
        link.set_timeouts(40, 40);
        link.enumerate();
        link.select_device(0);
    }
    PortScript script;
    LibFtdiBackend usb;
    t_ftdi link;
};

} // namespace

TEST(LibFtdiBackendStatus, PollWithNoDataIsAnEmptyQueue)
{
    // A healthy chip with nothing to say: the USB read times out or brings no bytes.
    ScriptedLink s;
    s.script.reads = {{ftdi_result::timeout, {}}, {0, {}}};
    EXPECT_EQ(s.link.queue_count(), 0u);
    EXPECT_EQ(s.link.queue_count(), 0u);
    EXPECT_EQ(s.link.status, usb_ok);
    EXPECT_FALSE(s.link.error());
    EXPECT_TRUE(s.link.is_responsive());

    // The poll waits longer than the chip's latency timer, so an answering chip is never cut off.
    ASSERT_FALSE(s.script.read_timeouts.empty());
    EXPECT_GT(s.script.read_timeouts.front(), LibFtdiBackend::latency_ms);
}

TEST(LibFtdiBackendStatus, PollsLeaveTheDeviceTimeoutsAlone)
{
    ScriptedLink s;
    s.link.set_timeouts(5000, 2000);
    s.link.queue_count();
    EXPECT_TRUE(s.link.is_responsive());
    ASSERT_EQ(s.script.pins_timeouts.size(), 1u);
    EXPECT_EQ(s.script.pins_timeouts[0], 5000) << "the presence probe must not inherit the poll's wait";

    s.link.send_byte(7);
    ASSERT_EQ(s.script.write_timeouts.size(), 1u);
    EXPECT_EQ(s.script.write_timeouts[0], 2000);

    // A blocking read whose bytes come late: no wait of it is shorter than a poll, however
    // little time is left, and none is longer than one read slice.
    s.script.reads = {{ftdi_result::timeout, {}}, {ftdi_result::timeout, {}}, {0, {0x41}}};
    s.script.read_timeouts.clear();
    EXPECT_EQ(s.link.read_byte(), 0x41);
    EXPECT_EQ(s.link.status, usb_ok);
    for (int t : s.script.read_timeouts) {
        EXPECT_GE(t, LibFtdiBackend::poll_wait_ms);
        EXPECT_LE(t, LibFtdiBackend::read_slice_ms);
    }
}

TEST(LibFtdiBackendStatus, BytesArriveThroughTheQueue)
{
    ScriptedLink s;
    s.script.reads = {{0, {1, 2, 3}}};
    EXPECT_EQ(s.link.queue_count(), 3u);
    EXPECT_EQ(s.link.read_bytes(3), 3u);
    EXPECT_EQ(s.link.buffer()[0], 1);
    EXPECT_EQ(s.link.buffer()[2], 3);
    EXPECT_EQ(s.link.status, usb_ok);
}

TEST(LibFtdiBackendStatus, ResultsMapToTheLinkStatusCodes)
{
    struct Case {
        const char *what;
        int read_result;  // what every USB read answers
        int write_result; // what the write answers
        int write_taken;  // bytes the chip takes of 4
        std::int32_t read_status, write_status;
    };
    const Case cases[] = {
        // No bytes within the read timeout: a read timeout, not an I/O error.
        {"timeout", ftdi_result::timeout, ftdi_result::timeout, 1, usb_read_timeout, usb_write_timeout},
        // The chip took part of a write and then nothing: the link's short write.
        {"short write", 0, ftdi_result::ok, 0, usb_read_timeout, usb_write_timeout},
        // Unplugged: every transfer fails at once.
        {"device gone", ftdi_result::no_device, ftdi_result::no_device, 0, usb_io_error, usb_io_error},
        {"pipe error", ftdi_result::pipe, ftdi_result::pipe, 0, usb_io_error, usb_io_error},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedLink s;
        s.script.write_result = c.write_result;
        s.script.write_taken = c.write_taken;
        s.link.send_float(1.5);
        EXPECT_EQ(s.link.status, c.write_status) << t_ftdi::error_text(s.link.status);
        EXPECT_TRUE(s.link.error());

        s.link.clear_error();
        for (int i = 0; i < 200; ++i)
            s.script.reads.push_back({c.read_result, {}});
        s.link.read_byte();
        EXPECT_EQ(s.link.status, c.read_status) << t_ftdi::error_text(s.link.status);
        EXPECT_TRUE(s.link.error());
    }
}

TEST(LibFtdiBackendStatus, AGoneDeviceFailsThePollAndTheProbe)
{
    ScriptedLink s;
    s.script.reads = {{ftdi_result::no_device, {}}};
    EXPECT_EQ(s.link.queue_count(), 0u);
    EXPECT_EQ(s.link.status, usb_io_error);
    EXPECT_TRUE(s.link.error());

    ScriptedLink probe;
    probe.script.pins_result = ftdi_result::no_device;
    EXPECT_FALSE(probe.link.is_responsive());
    EXPECT_EQ(probe.link.status, usb_io_error);
}

TEST(LibFtdiBackendStatus, OpeningMapsToTheLinkStatusCodes)
{
    const std::pair<int, std::int32_t> cases[] = {
        {ftdi_result::access, usb_device_not_open},
        {ftdi_result::busy, usb_device_not_open},
        {ftdi_result::no_device, usb_device_not_found},
        {ftdi_result::no_memory, usb_insufficient_resources},
    };
    for (auto [result, status] : cases) {
        ScriptedLink s(result);
        EXPECT_EQ(s.link.open_count(), 0);
        EXPECT_EQ(s.link.status, status) << result;
        EXPECT_TRUE(s.link.error());
    }
    ScriptedLink opened;
    EXPECT_EQ(opened.link.open_count(), 1);
    EXPECT_FALSE(opened.link.error());
}

TEST(LibFtdiBackendStatus, AShortWriteIsCompletedOrTheChipIsReset)
{
    // The chip takes a few bytes per transfer: the rest follows at once, in order, before
    // anything else can be written.
    ScriptedLink pieces;
    pieces.script.write_taken = 3;
    pieces.link.clear_buffer();
    for (std::uint8_t b : {63, 1, 2, 3, 4, 5, 6, 7, 8})
        pieces.link.put_byte(b);
    pieces.link.send_buffer();
    EXPECT_EQ(pieces.link.status, usb_ok);
    EXPECT_EQ(pieces.script.written, (std::vector<std::uint8_t>{63, 1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_FALSE(pieces.link.take_write_aborted());

    // The chip takes part and then nothing: the link says so once (the meter driver then
    // resets the chip so the part is dropped).
    ScriptedLink stuck;
    stuck.script.write_budget = 4;
    stuck.link.clear_buffer();
    for (std::uint8_t b : {63, 1, 2, 3, 4, 5, 6, 7, 8})
        stuck.link.put_byte(b);
    stuck.link.send_buffer();
    EXPECT_EQ(stuck.link.status, usb_write_timeout);
    EXPECT_EQ(stuck.link.last_write_sent(), 4u);
    EXPECT_TRUE(stuck.link.take_write_aborted());
    EXPECT_FALSE(stuck.link.take_write_aborted()) << "told once";
}

TEST(LibFtdiBackendStatus, PermissionDeniedSaysWhereAndWhatToDo)
{
    PortScript script;
    LibFtdiBackend usb(std::make_unique<ScriptedBus>(script, ftdi_result::ok, ftdi_result::access));
    t_ftdi link(usb);
    link.set_description_filter("PX2400 Efficiency Meter");
    link.enumerate();
    EXPECT_EQ(link.open_count(), 0);
    const std::vector<std::string> problems = link.access_problems();
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_NE(problems[0].find("permission denied on /dev/bus/usb/001/004; install the udev rule (see README) or add "
                               "yourself to plugdev"),
              std::string::npos)
        << problems[0];
}
