// The meter driver's reply bookkeeping on the real backend (LibFtdiBackend) over a scripted
// FTDI chip: replies are awaited only for commands that left, a reply stream off by a byte is
// never taken as a reading, a tick's commands leave in one write per meter, and the safe
// state reports which commands the meter acknowledged.
#include "link/libftdi_backend.h"
#include "link/wire_float.h"
#include "meter/PX2400_driver.h"
#include "meter/protocol.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <vector>

namespace mp = meter_protocol;

namespace {

// One Chip is shared by reference between the port, the bus and the test, which scripts it and
// inspects it.
struct Chip {
    std::deque<std::uint8_t> replies;           // what the meter has sent, ready to read
    std::vector<std::vector<std::uint8_t>> writes; // every write the chip took
    // A negative value is returned by every write before any byte is taken.
    int write_result = ftdi_result::ok;
    // The budget shrinks by each write's length; once it reaches 0, writes take nothing and report
    // a timeout.
    int write_budget = -1; // bytes the chip takes in all; -1: no end
    int reads = 0;
    int resets = 0;
};

class ChipPort final : public FtdiPort {
public:
    explicit ChipPort(Chip &c) : c_(c) {}
    // A read returns a timeout on an empty queue, otherwise up to n queued bytes; the timeout
    // argument is ignored.
    int read(std::uint8_t *data, int n, int) override
    {
        ++c_.reads;
        if (c_.replies.empty())
            return ftdi_result::timeout;
        const int k = std::min<int>(n, static_cast<int>(c_.replies.size()));
        for (int i = 0; i < k; ++i) {
            data[i] = c_.replies.front();
            c_.replies.pop_front();
        }
        return k;
    }
    // Only the part that was taken is logged in writes. A write of exactly the firmware request
    // queues the meter's answer, which the tests read as "2.4.17".
    int write(const std::uint8_t *data, int n, int, int &written) override
    {
        written = 0;
        if (c_.write_result < 0)
            return c_.write_result;
        written = c_.write_budget < 0 ? n : std::min(n, c_.write_budget);
        if (c_.write_budget >= 0)
            c_.write_budget -= written;
        if (written == 0)
            return ftdi_result::timeout;
        c_.writes.emplace_back(data, data + written);
        if (n == 1 && data[0] == mp::GET_FIRMWARE_VERSION) // the one command this chip's meter answers itself
            c_.replies.insert(c_.replies.end(), {2, 4, 17, 0x06});
        return ftdi_result::ok;
    }
    // Both purge_rx and reset drop every queued reply; reset also counts its calls, so tests can
    // see that a partial command was flushed.
    int purge_rx() override
    {
        c_.replies.clear();
        return ftdi_result::ok;
    }
    int purge_tx() override { return ftdi_result::ok; }
    int reset() override
    {
        ++c_.resets;
        c_.replies.clear();
        return ftdi_result::ok;
    }
    int read_pins(std::uint8_t &pins, int) override
    {
        pins = 0;
        return ftdi_result::ok;
    }

private:
    Chip &c_;
};

// The bus lists one device, and each open gives a new port on the same Chip, so the scripted state
// survives a reopen.
class OneMeterBus final : public FtdiBus {
public:
    explicit OneMeterBus(Chip &c) : c_(c) {}
    int list() override { return 1; }
    int strings(int, std::string &description, std::string &serial) override
    {
        description = "PX2400 Efficiency Meter";
        serial = "PXA0001";
        return ftdi_result::ok;
    }
    int open(int, int, std::unique_ptr<FtdiPort> &port) override
    {
        port = std::make_unique<ChipPort>(c_);
        return ftdi_result::ok;
    }

private:
    Chip &c_;
};

// A reply holds four wire floats, then two range bytes, then the acknowledge byte. The tests index
// r[16] as the first range byte, so each wire float is four bytes.
std::vector<std::uint8_t> measurement_reply(double v1, double v2, double i1, double i2)
{
    std::vector<std::uint8_t> r;
    for (double x : {v1, v2, i1, i2})
        for (std::uint8_t b : float_to_wire(x))
            r.push_back(b);
    r.push_back(2); // ranges
    r.push_back(2);
    r.push_back(0x06); // acknowledge
    return r;
}

// chip is declared first, so it exists before the bus that refers to it. The meter is discovered,
// given timeouts of 60 and selected as meter 0 before any test runs.
struct Bench {
    Bench() : usb(std::make_unique<OneMeterBus>(chip)), meter(usb)
    {
        meter.discover();
        meter.set_timeouts(60, 60);
        meter.select_meter(0);
    }
    void meter_sends(const std::vector<std::uint8_t> &bytes) { chip.replies.insert(chip.replies.end(), bytes.begin(), bytes.end()); }
    Chip chip;
    LibFtdiBackend usb;
    t_efficiency_meter meter;
    t_efficiency_meter_setup setup;
};

} // namespace

// Because the command failed to leave, the read count is zeroed to show that neither reply read
// touches the chip.
TEST(MeterReplies, NoReplyIsAwaitedForACommandThatNeverLeft)
{
    Bench b;
    b.chip.write_result = ftdi_result::io;
    b.meter.send_measure(b.setup);
    ASSERT_TRUE(b.meter.error());
    b.chip.reads = 0;
    EXPECT_FALSE(b.meter.read_measurement(b.setup));
    b.meter.read_ack();
    EXPECT_EQ(b.chip.reads, 0) << "waited for the reply of a command that was not sent";
    EXPECT_FALSE(b.meter.measurement_ok(0));
}

// The firmware exchange first shows the link is in step. setup.v1 is preset to 1.25, so an
// unchanged value proves the shifted reply wrote nothing.
TEST(MeterReplies, AStrayByteIsNeverTakenForAReadingAndTheLinkIsResynchronised)
{
    Bench b;
    b.meter.send_get_firmware_version();
    EXPECT_EQ(b.meter.read_firmware_version(), "2.4.17");

    b.meter.send_measure(b.setup);
    std::vector<std::uint8_t> shifted{0x55};
    const auto good = measurement_reply(12.0, 5.0, 0.0, 0.0);
    shifted.insert(shifted.end(), good.begin(), good.end());
    b.meter_sends(shifted);
    b.setup.v1 = 1.25;
    EXPECT_FALSE(b.meter.read_measurement(b.setup));
    EXPECT_EQ(b.setup.v1, 1.25) << "a reading off by a byte reached the record";
    EXPECT_TRUE(b.meter.needs_resync(0));

    // The next write first asks for the firmware version and reads up to the quiet line.
    b.chip.writes.clear();
    // Because the link needs resynchronising, the firmware request goes out alone, ahead of the
    // measure command. Its answer is read, which clears needs_resync before the good reply
    // arrives.
    b.meter.send_measure(b.setup);
    ASSERT_GE(b.chip.writes.size(), 2u);
    EXPECT_EQ(b.chip.writes[0], std::vector<std::uint8_t>{mp::GET_FIRMWARE_VERSION});
    EXPECT_FALSE(b.meter.needs_resync(0));
    b.meter_sends(good);
    EXPECT_TRUE(b.meter.read_measurement(b.setup));
    EXPECT_DOUBLE_EQ(b.setup.v1, 12.0);
    EXPECT_TRUE(b.meter.measurement_ok(0));
}

TEST(MeterReplies, ACommandThatLeftOnlyInPartIsDroppedByAChipReset)
{
    Bench b;
    // Five bytes are taken, then the next write gets 0 bytes and a timeout, so the meter holds
    // only the head of SET_LOAD.
    b.chip.write_budget = 5; // SET_LOAD is 16 bytes; the chip then takes nothing more
    b.meter.send_load(b.setup);
    EXPECT_TRUE(b.meter.error());
    EXPECT_EQ(b.chip.resets, 1) << "the meter would read the next command as this one's tail";
    EXPECT_TRUE(b.meter.needs_resync(0));
    b.chip.reads = 0;
    b.meter.read_slow_ack();
    EXPECT_EQ(b.chip.reads, 0) << "waited for the reply of a command the meter dropped";

    // The link comes back in step before the next command leaves.
    b.chip.write_budget = -1;
    b.chip.writes.clear();
    b.meter.send_measure(b.setup);
    // The second write is the single-byte measure command, so nothing of the dropped SET_LOAD is
    // sent again.
    ASSERT_EQ(b.chip.writes.size(), 2u);
    EXPECT_EQ(b.chip.writes[0], std::vector<std::uint8_t>{mp::GET_FIRMWARE_VERSION});
    EXPECT_EQ(b.chip.writes[1].size(), 1u);
}

TEST(MeterReplies, ImpossibleValuesAreDoubted)
{
    const struct {
        const char *what;
        std::vector<std::uint8_t> reply;
    } cases[] = {
        {"range byte 9", [] { auto r = measurement_reply(12, 5, 0.1, 0.1); r[16] = 9; return r; }()},
        {"a megavolt", measurement_reply(1e6, 5, 0.1, 0.1)},
        {"a kiloampere", measurement_reply(12, 5, 1000, 0.1)},
    };
    // Each case uses a new Bench, so one case's resync state cannot affect the next.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        Bench b;
        b.meter.send_measure(b.setup);
        b.meter_sends(c.reply);
        EXPECT_FALSE(b.meter.read_measurement(b.setup));
        EXPECT_TRUE(b.meter.needs_resync(0));
    }
}

// While writes are held, the resume, the poll sequence and the measure byte are queued. Releasing
// them sends one write, with MEASURE or MEASURE_WITH_LOAD chosen by setup.load_enabled.
TEST(MeterReplies, HeldCommandsLeaveInOneWritePerMeter)
{
    Bench b;
    b.meter.hold_writes();
    b.meter.send_resume();
    b.meter.send_status_poll();
    b.meter.send_measure(b.setup);
    EXPECT_TRUE(b.chip.writes.empty());
    b.meter.release_writes();
    ASSERT_EQ(b.chip.writes.size(), 1u);
    std::vector<std::uint8_t> expected{mp::RESUME};
    const auto poll = mp::status_poll_sequence();
    expected.insert(expected.end(), poll.begin(), poll.end());
    expected.push_back(b.setup.load_enabled ? mp::MEASURE_WITH_LOAD : mp::MEASURE);
    EXPECT_EQ(b.chip.writes[0], expected);
}

// Six queued acknowledges confirm all six commands. With three, only commands 0 to 2 count as
// acknowledged. A missing device gives the problem text "unplugged".
TEST(MeterReplies, TheSafeStateCountsOnlyAcknowledgedCommands)
{
    Bench all;
    all.meter_sends(std::vector<std::uint8_t>(6, 0x06));
    const auto confirmed = all.meter.make_safe();
    EXPECT_TRUE(confirmed.confirmed);
    ASSERT_EQ(confirmed.commands.size(), 6u);
    ASSERT_EQ(all.chip.writes.size(), 1u) << "the safe state leaves in one write";
    EXPECT_EQ(all.chip.writes[0].front(), mp::SET_VOUT);

    Bench half;
    half.meter_sends(std::vector<std::uint8_t>(3, 0x06));
    const auto partial = half.meter.make_safe();
    EXPECT_FALSE(partial.confirmed);
    ASSERT_EQ(partial.commands.size(), 6u);
    EXPECT_TRUE(partial.commands[2].second);
    EXPECT_FALSE(partial.commands[3].second);
    EXPECT_FALSE(partial.problem.empty());

    Bench gone;
    gone.chip.write_result = ftdi_result::no_device;
    const auto unplugged = gone.meter.make_safe();
    EXPECT_FALSE(unplugged.confirmed);
    EXPECT_EQ(unplugged.problem, "unplugged");
}
