// t_gpib: the adapter's byte protocol over the link, its status byte handling and texts.
#include "buses/tgpib.h"
#include "core/clock.h"
#include "link/t_ftdi.h"
#include "sim/scpi_instrument.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

namespace {

// An instrument that answers every query with a fixed text, line ends included.
class FixedReplyInstrument final : public SimScpiInstrument {
public:
    // The instrument keeps its GPIB address and the one reply it gives to every query.
    FixedReplyInstrument(int address, QByteArray reply) : address_(address), reply_(std::move(reply)) {}
    int address() const override { return address_; }
    // A line ending in '?' arms the fixed reply, and any other line clears it, so a command sent
    // after an unread query drops that query's reply.
    void write_line(const QByteArray &line) override { pending_ = line.endsWith('?') ? reply_ : QByteArray(); }
    // The reply is handed over once and left empty, so a second take without a new query gets
    // nothing.
    QByteArray take_reply() override { return std::exchange(pending_, {}); }

private:
    int address_;
    QByteArray reply_, pending_;
};

// Members are built in declaration order: the clock exists before ScopedClock and the bench use
// it, and the adapter exists before the backend and the link are built on top of it.
struct Gpib : ::testing::Test {
    ManualClock clock;
    ScopedClock use_clock{clock};
    SimBench bench{clock, 3};
    SimGpibAdapter &adapter = bench.add_gpib_adapter();
    SimBackend usb{bench};
    t_ftdi link{usb};
    t_gpib gpib;

    // Address 12 answers with a number and 13 with a word, so the tests can see both conversion
    // paths. set_link itself sends nothing; the next tests show that the first operation
    // initialises the adapter.
    void SetUp() override
    {
        adapter.add_instrument(std::make_unique<FixedReplyInstrument>(12, "1.234\r\n"));
        adapter.add_instrument(std::make_unique<FixedReplyInstrument>(13, "OVERLOAD\r\n"));
        link.enumerate();
        link.select_device(0);
        gpib.set_link(&link);
    }
};

// A backend that accepts only part of each write and answers queued bytes.
class ScriptedBackend final : public UsbBackend {
public:
    // These are the bytes a read hands back, in order; a purge with bit 0 of its mask set empties
    // them.
    std::deque<std::uint8_t> incoming;
    // This is the number of bytes each write takes, larger than any frame these tests send until a
    // test lowers it.
    std::uint32_t write_limit = 1000;
    // Every purge mask is kept in call order, so a test can check that a purge happened.
    std::vector<std::uint32_t> purges;
    // Each of these overrides fills its output through the comma operator and returns usb_ok,
    // listing a single device.
    std::int32_t list_count(std::int32_t &count) override { return count = 1, usb_ok; }
    std::int32_t description(std::int32_t, std::string &t) override { return t = "PX2470 USB<->GPIB", usb_ok; }
    std::int32_t serial_number(std::int32_t, std::string &t) override { return t = "G1", usb_ok; }
    std::int32_t open(std::int32_t, UsbHandle &h) override { return h = 7, usb_ok; }
    std::int32_t close(UsbHandle) override { return usb_ok; }
    std::int32_t set_timeouts(UsbHandle, std::uint32_t, std::uint32_t) override { return usb_ok; }
    std::int32_t purge(UsbHandle, std::uint32_t mask) override
    {
        purges.push_back(mask);
        if (mask & 1)
            incoming.clear();
        return usb_ok;
    }
    std::int32_t queue_status(UsbHandle, std::uint32_t &n) override { return n = std::uint32_t(incoming.size()), usb_ok; }
    std::int32_t bit_mode(UsbHandle, std::uint8_t &m) override { return m = 0, usb_ok; }
    // The data is ignored: only the count taken is reported, so a short write is simply done < n
    // with status OK.
    std::int32_t write(UsbHandle, const std::uint8_t *, std::uint32_t n, std::uint32_t &done) override
    {
        done = std::min(n, write_limit);
        if (done < n)
            write_limit = 0; // a chip that stops part-way takes nothing more until told
        return usb_ok;
    }
    // A read hands over as many queued bytes as fit, fewer than n or none when the queue runs out,
    // and never waits.
    std::int32_t read(UsbHandle, std::uint8_t *data, std::uint32_t n, std::uint32_t &got) override
    {
        for (got = 0; got < n && !incoming.empty(); ++got) {
            data[got] = incoming.front();
            incoming.pop_front();
        }
        return usb_ok;
    }
};

} // namespace

// Codes 5, 10, 23 and 0 have empty texts, and 6 is the OK code. A t_gpib with no link reports 19
// and counts that as an error.
TEST(GpibTexts, ErrorDescriptions)
{
    const std::pair<int, const char *> cases[] = {
        {1, "GPIB USB Suspended"}, {2, "GPIB Data Not Accepted Timeout"}, {3, "GPIB Device Not Ready Timeout"},
        {4, "GPIB No Listener Timeout"}, {5, ""}, {6, "OK"}, {7, "GPIB No Data Timeout"},
        {8, "GPIB to USB Write Timeout"}, {9, "GPIB to USB Read Timeout"}, {10, ""},
        {17, "Multiple Controllers"}, {18, "Lost USB Connection"}, {19, "GPIB Controller Not Connected"},
        {20, "USB Write Timeout"}, {21, "USB Read Timeout"}, {22, "USB Error"}, {23, ""}, {0, ""}};
    for (auto [code, text] : cases)
        EXPECT_STREQ(t_gpib::error_text(std::uint8_t(code)), text) << code;

    t_gpib fresh;
    EXPECT_EQ(fresh.error_code(), 19);
    EXPECT_TRUE(fresh.error());
    EXPECT_EQ(fresh.error_description(), "GPIB Controller Not Connected");
}

// The first operation sends 29 and then 103, each answered by a status byte, and sets both link
// timeouts to 5100. A write is then framed as 23, the address, the text and a line feed (10).
TEST_F(Gpib, FirstOperationInitialisesAndSetsTheAdapterTimeouts)
{
    EXPECT_TRUE(gpib.controller_present());
    EXPECT_EQ(adapter.bytes_written(), (Bytes{29, 103}));
    EXPECT_EQ(link.read_timeout(), 5100);
    EXPECT_EQ(link.write_timeout(), 5100);
    EXPECT_EQ(gpib.error_code(), 6);
    EXPECT_EQ(link.queue_count(), 0u) << "both status bytes were taken";
    gpib.write(12, "X");
    EXPECT_EQ(adapter.bytes_written(), (Bytes{29, 103, 23, 12, 'X', 10}));
}

// Whichever operation comes first initialises the adapter (29 and 103, each with its status
// byte read) before its own bytes; the same operation again sends only its own bytes.
TEST(GpibInitialisation, EveryFirstOperationInitialisesOnce)
{
    // Each case names an operation and the bytes it sends after initialisation; an empty list
    // means the operation sends nothing of its own.
    struct Case {
        const char *why;
        std::function<void(t_gpib &)> operation;
        Bytes own_bytes;
    } cases[] = {
        {"write", [](t_gpib &g) { g.write(12, "X"); }, {23, 12, 'X', 10}},
        {"query", [](t_gpib &g) { g.query(12, "V?"); }, {25, 12, 'V', '?', 10}},
        {"query_value", [](t_gpib &g) { g.query_value(12, "V?"); }, {25, 12, 'V', '?', 10}},
        {"controller_description", [](t_gpib &g) { g.controller_description(); }, {86}},
        {"controller_present", [](t_gpib &g) { g.controller_present(); }, {}},
    };
    // Every case builds its own clock, bench and link, so the adapter's log and counters start
    // from nothing.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        ManualClock clock;
        ScopedClock use_clock{clock};
        SimBench bench{clock, 3};
        SimGpibAdapter &adapter = bench.add_gpib_adapter();
        adapter.add_instrument(std::make_unique<FixedReplyInstrument>(12, "1.5\r\n"));
        SimBackend usb{bench};
        t_ftdi link{usb};
        link.enumerate();
        link.select_device(0);
        t_gpib gpib;
        gpib.set_link(&link);

        c.operation(gpib);
        // The expected log is the initialisation prefix 29, 103 followed by the case's own bytes.
        Bytes expected{29, 103};
        expected.insert(expected.end(), c.own_bytes.begin(), c.own_bytes.end());
        EXPECT_EQ(adapter.bytes_written(), expected);
        EXPECT_EQ(gpib.error_code(), 6);
        EXPECT_EQ(link.queue_count(), 0u) << "every status byte was read";

        // After the log is cleared, the second run must show only the operation's own bytes,
        // proving that initialisation is not repeated.
        adapter.clear_log();
        c.operation(gpib);
        EXPECT_EQ(adapter.bytes_written(), c.own_bytes);
        EXPECT_EQ(gpib.error_code(), 6);
        EXPECT_EQ(adapter.initialisation_count(), 2);
    }
}

// The reply "1.234\r\n" comes back as "1.234". Address 13's "OVERLOAD" converts to 0.0 without
// setting the error flag.
TEST_F(Gpib, QueryStripsLineEndsAndConvertsNumbers)
{
    EXPECT_EQ(gpib.query(12, "MEAS?"), "1.234");
    EXPECT_FALSE(gpib.error());
    EXPECT_DOUBLE_EQ(gpib.query_value(12, "MEAS?"), 1.234);
    EXPECT_EQ(gpib.query_value(13, "MEAS?"), 0.0);
    EXPECT_FALSE(gpib.error()) << "a reply that is not a number is not an error";
    EXPECT_EQ(link.queue_count(), 0u);
}

// No instrument sits at address 20, so the adapter's status byte is 4 and the query returns an
// empty string.
TEST_F(Gpib, ErrorStatusPurgesTheLink)
{
    EXPECT_EQ(gpib.query(20, "ANYONE?"), ""); // no listener
    EXPECT_EQ(gpib.error_code(), 4);
    EXPECT_EQ(gpib.error_description(), "GPIB No Listener Timeout");
    EXPECT_FALSE(link.error()) << "the status read clears the link's flag";
    // The next query is not confused by anything left over.
    EXPECT_EQ(gpib.query(12, "MEAS?"), "1.234");
    EXPECT_EQ(gpib.error_code(), 6);
}

// A 497-byte text frames to 1 + 1 + 497 + 1 = 500 bytes, ending in the line feed. One byte more
// would make 501, and that write is refused whole.
TEST_F(Gpib, CommandTextsUpToFourHundredNinetySevenBytes)
{
    gpib.controller_present();
    adapter.clear_log();
    const std::string longest(497, 'A');
    gpib.write(12, longest);
    EXPECT_EQ(adapter.bytes_written().size(), 500u);
    EXPECT_EQ(adapter.bytes_written().back(), 10);
    EXPECT_EQ(gpib.error_code(), 6);

    adapter.clear_log();
    gpib.write(12, longest + "B"); // would lose its line feed: refused, nothing sent
    EXPECT_TRUE(adapter.bytes_written().empty());
    EXPECT_TRUE(gpib.error());
}

// The ScriptedBackend stands in for the simulator, so write lengths and reply bytes are set by
// hand. The two queued 6s answer the two initialisation status bytes.
TEST(GpibLinkFailures, ShortWriteWithStatusOkIsAUsbWriteTimeout)
{
    ScriptedBackend usb;
    t_ftdi link(usb);
    link.enumerate();
    link.select_device(0);
    t_gpib gpib;
    gpib.set_link(&link);
    usb.incoming = {6, 6};
    gpib.controller_present();
    ASSERT_EQ(gpib.error_code(), 6);

    // The frame for "VOLT 5" is 9 bytes (23, 1, six text bytes, 10). Only 3 are taken, which drops
    // write_limit to 0, while the status byte still reads 6.
    usb.write_limit = 3;
    usb.incoming = {6};
    gpib.write(1, "VOLT 5");
    EXPECT_EQ(gpib.error_code(), 20);
    EXPECT_EQ(gpib.error_description(), "USB Write Timeout");
    EXPECT_FALSE(link.error());

    // A query whose command went out short: the reply still reads, the code tells the failure.
    usb.incoming = {'4', '2', 10, 6};
    // With write_limit at 0, nothing of this command is taken, yet "42" and its line feed are read
    // back. The status 6 still leaves code 20.
    EXPECT_EQ(gpib.query(1, "VOLT?"), "42");
    EXPECT_EQ(gpib.error_code(), 20);

    // The reply line never ends (read timeout inside read_until), yet the status reads 6.
    usb.write_limit = 1000;
    usb.incoming = {'4', '2'};
    const std::string reply = gpib.query(1, "X?");
    EXPECT_EQ(reply, "42");
    EXPECT_EQ(gpib.error_code(), 0) << "the failed status read's byte";
    EXPECT_FALSE(usb.purges.empty());
}
