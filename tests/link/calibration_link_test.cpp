// The calibration program's link against a virtual meter: every device opened, 100-byte
// transfers, and word replies read low byte first.
#include "core/clock.h"
#include "link/t_ftdi.h"
#include "meter/protocol.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <gtest/gtest.h>

namespace mp = meter_protocol;

TEST(CalibrationLink, StoresAndReadsBackALoadCode)
{
    ManualClock clock;
    ScopedClock use(clock);
    SimBench bench(clock, 5);
    bench.add_other_device("Anything", "X1");
    SimMeter &meter = bench.add_meter();
    SimBackend usb(bench);
    t_ftdi link(usb, t_ftdi::Variant::calibration);

    link.enumerate();
    EXPECT_EQ(link.open_count(), 2) << "no filter: every listed device is opened";
    link.select_device(bench.listing_index(meter));

    // STORE_LOAD_CODE digit 3, range 2, code 0x1234 (sent high byte first) ...
    link.clear_buffer();
    link.put_byte(mp::STORE_LOAD_CODE);
    link.put_byte(3);
    link.put_byte(2);
    link.put_word(0x1234);
    link.send_buffer();
    link.read_byte();
    // ... and GET_LOAD_CODE answers it low byte first.
    link.clear_buffer();
    link.put_byte(mp::GET_LOAD_CODE);
    link.put_byte(3);
    link.put_byte(2);
    link.send_buffer();
    EXPECT_EQ(link.read_word(), 0x1234);
    link.read_byte();
    EXPECT_FALSE(link.error());
    EXPECT_EQ(meter.bytes_written(), (std::vector<std::uint8_t>{49, 3, 2, 0x12, 0x34, 47, 3, 2}));
    EXPECT_EQ(meter.state().calibration.load_codes[2][3], 0x1234);
}
