// The USB side of the simulated bench: fault switches, byte log, listing, unplug and replug.

#include "sim/sim_host.h"

#include "core/clock.h"

#include <gtest/gtest.h>

#include <functional>

namespace mp = meter_protocol;

namespace {

struct DeviceBench : ::testing::Test {
    ManualClock clock{0};
    SimBench bench{clock};
    SimBackend backend{bench};
};

const std::vector<std::uint8_t> firmware_reply{2, 4, 1, 6}; // version bytes and acknowledge

// Each switch acts on the next reply only: the row's first reply shows the fault, the
// reply after it is whole and on time again.
TEST_F(DeviceBench, EachFaultSwitchActsOnTheNextReplyOnly)
{
    struct Row {
        const char *why;
        std::function<void(SimDevice &)> fault;
        std::vector<std::uint8_t> first_reply;  // bytes readable once everything is due
        std::int64_t first_ready_us;            // after the write; -1: nothing comes
    };
    const Row rows[] = {
        {"no fault", [](SimDevice &) {}, firmware_reply, 1000},
        {"dropped reply", [](SimDevice &d) { d.drop_next_reply(); }, {}, -1},
        {"delayed reply", [](SimDevice &d) { d.delay_next_reply(40'000); }, firmware_reply, 41'000},
        {"short reply", [](SimDevice &d) { d.short_next_reply(2); }, {2, 4}, 1000},
        {"garbage ahead of the reply",
         [](SimDevice &d) { d.inject_garbage(std::vector<std::uint8_t>{0xDE, 0xAD}); },
         {0xDE, 0xAD, 2, 4, 1, 6},
         1000},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.why);
        SimBench local_bench(clock);
        SimBackend local_backend(local_bench);
        SimMeter &meter = local_bench.add_meter();
        SimHost host(local_backend, 0, 500);
        row.fault(meter);
        host.write({mp::GET_FIRMWARE_VERSION});
        if (row.first_ready_us > 0) {
            clock.advance_us(row.first_ready_us - 1);
            EXPECT_LT(host.queued(), row.first_reply.size());
            clock.advance_us(1);
        } else {
            clock.advance_us(500'000);
        }
        EXPECT_EQ(host.queued(), row.first_reply.size());
        EXPECT_EQ(host.read(std::uint32_t(row.first_reply.size())), row.first_reply);

        const std::int64_t t1 = clock.now_us();
        host.write({mp::GET_FIRMWARE_VERSION});
        EXPECT_EQ(host.read(4), firmware_reply);
        EXPECT_EQ(clock.now_us() - t1, 1000);
    }
}

TEST_F(DeviceBench, InjectedGarbageCountIsReadableAtOnce)
{
    SimMeter &meter = bench.add_meter();
    SimHost host(backend, 0);
    meter.inject_garbage(std::size_t(13));
    EXPECT_EQ(host.queued(), 13u);
    EXPECT_EQ(host.read(13).size(), 13u);
}

TEST_F(DeviceBench, ByteLogKeepsWhatEachSideSent)
{
    SimMeter &meter = bench.add_meter();
    SimHost host(backend, 0);
    host.write({mp::CONNECT, mp::RESUME});
    host.write({mp::GET_FIRMWARE_VERSION});
    host.read(6);
    EXPECT_EQ(meter.bytes_written(), (std::vector<std::uint8_t>{mp::CONNECT, mp::RESUME, mp::GET_FIRMWARE_VERSION}));
    EXPECT_EQ(meter.bytes_answered(), (std::vector<std::uint8_t>{6, 6, 2, 4, 1, 6}));
    meter.clear_log();
    EXPECT_TRUE(meter.bytes_written().empty());

    // A capped log keeps the newest bytes.
    meter.set_log_capacity(8);
    for (int i = 0; i < 10; ++i)
        host.write({std::uint8_t(mp::RESUME)});
    EXPECT_LE(meter.bytes_written().size(), 8u);
    EXPECT_GE(meter.bytes_written().size(), 4u);
}

TEST_F(DeviceBench, UnplugAndReplugChangeTheListingAndKillOldHandles)
{
    SimMeter &first = bench.add_meter();
    SimDevice &other = bench.add_other_device("FT232R USB UART", "A1B2C3D4");
    SimMeter &second = bench.add_meter();
    EXPECT_NE(first.serial_number(), second.serial_number());

    auto listing = [&] {
        std::int32_t count = 0;
        backend.list_count(count);
        std::vector<std::string> serials;
        for (int i = 0; i < count; ++i) {
            std::string s;
            backend.serial_number(i, s);
            serials.push_back(s);
        }
        return serials;
    };
    EXPECT_EQ(listing(), (std::vector<std::string>{first.serial_number(), "A1B2C3D4", second.serial_number()}));
    std::string description;
    EXPECT_EQ(backend.description(0, description), usb_ok);
    EXPECT_EQ(description, "PX2400 Efficiency Meter");

    UsbHandle handle = 0, second_handle = 0;
    ASSERT_EQ(backend.open(0, handle), usb_ok);
    EXPECT_EQ(backend.open(0, second_handle), usb_device_not_open); // one handle per device
    bench.unplug(first);
    EXPECT_EQ(listing(), (std::vector<std::string>{"A1B2C3D4", second.serial_number()}));
    std::uint32_t moved = 0;
    std::uint8_t byte = mp::RESUME, mode = 0;
    EXPECT_EQ(backend.write(handle, &byte, 1, moved), usb_io_error);
    EXPECT_EQ(backend.read(handle, &byte, 1, moved), usb_io_error);
    EXPECT_EQ(backend.bit_mode(handle, mode), usb_io_error);
    EXPECT_EQ(backend.queue_status(handle, moved), usb_io_error);

    // Back again it lists last; the old handle stays dead, a new one works.
    bench.replug(first);
    EXPECT_EQ(listing(), (std::vector<std::string>{"A1B2C3D4", second.serial_number(), first.serial_number()}));
    EXPECT_EQ(backend.write(handle, &byte, 1, moved), usb_io_error);
    EXPECT_EQ(backend.close(handle), usb_ok);
    SimHost host(backend, 2);
    host.write({mp::RESUME});
    EXPECT_EQ(host.read(1).size(), 1u);

    // An index of a stale listing that is gone now cannot be opened.
    bench.unplug(other);
    EXPECT_EQ(backend.open(0, handle), usb_device_not_found);
    EXPECT_EQ(bench.device_count(), 2);
}

// Long sessions in which the host always leaves part of the replies unread make the device
// compact its buffers; the byte stream must come through whole and in order.
TEST_F(DeviceBench, LongInterleavedStreamArrivesIntactAndInOrder)
{
    bench.add_meter();
    SimHost host(backend, 0);
    std::vector<std::uint8_t> received;
    const std::vector<std::uint8_t> ten_versions(10, mp::GET_FIRMWARE_VERSION);
    for (int round = 0; round < 500; ++round) {
        host.write(ten_versions);
        const auto part = host.read(7 + round % 31); // arrives 1 ms later; the rest stays queued
        received.insert(received.end(), part.begin(), part.end());
    }
    clock.advance_ms(10);
    while (host.queued() > 0) {
        const auto part = host.read(std::min<std::uint32_t>(host.queued(), 13));
        received.insert(received.end(), part.begin(), part.end());
    }
    ASSERT_EQ(received.size(), 500u * 10 * 4);
    for (std::size_t k = 0; k < received.size(); ++k)
        ASSERT_EQ(received[k], firmware_reply[k % 4]) << "at byte " << k;
}

TEST_F(DeviceBench, PurgeDiscardsRepliesStillOnTheirWay)
{
    bench.add_meter();
    SimHost host(backend, 0);
    host.write({mp::RESUME, mp::WAIT, 0, 50, mp::RESUME});
    clock.advance_us(2000);
    EXPECT_EQ(host.queued(), 1u);
    EXPECT_EQ(backend.purge(host.handle, 1), usb_ok);
    clock.advance_ms(100);
    EXPECT_EQ(host.queued(), 0u);
    host.write({mp::GET_FIRMWARE_VERSION});
    EXPECT_EQ(host.read(4), firmware_reply);
}

} // namespace
