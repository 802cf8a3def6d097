// Meter replies: the real driver over a backend that answers with the input. Whatever comes
// back (short, garbage, lying queue counts), every command returns, the readings it keeps
// are numbers, and the driver stays usable.
#include "core/clock.h"
#include "fuzz_usb.h"
#include "meter/PX2400_driver.h"
#include "meter/efficiency_meter_setup.h"

#include <cmath>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static ManualClock clock; // reply waits advance it instead of sleeping
    set_app_clock(&clock);
    fuzz::Input input(data, size);
    fuzz::InputUsbBackend backend(input, {"PX2400 Efficiency Meter", "PX2470 USB<->GPIB", "USB <-> Serial", "PX2400 Efficiency Meter"});
    t_efficiency_meter meter(backend);
    meter.discover();
    t_efficiency_meter_setup setup;
    for (int step = 0; step < 24 && !input.empty(); ++step) {
        switch (input.byte() % 12) {
        case 0: meter.identify(); break;
        case 1: (void)meter.read_firmware_version(); break;
        case 2:
            meter.send_measure(setup);
            if (meter.read_measurement(setup))
                t_efficiency_meter::compensate(setup);
            break;
        case 3:
            meter.send_status_poll();
            meter.read_status_poll(setup);
            break;
        case 4: (void)meter.get_heatsink_temperature(input.byte() & 3); break;
        case 5: (void)meter.measure_pulse(input.word(), input.real()); break;
        case 6: (void)meter.gpib_query(input.byte() & 31, "MEAS:VOLT?"); break;
        case 7: (void)meter.gpib_query_value(input.byte() & 31, "MEAS:CURR?"); break;
        case 8:
            meter.select_serial_adapter(0);
            (void)meter.read_text(input.byte());
            meter.select_meter(0);
            break;
        case 9: (void)meter.connect(); break;
        case 10: meter.set_load_current(input.real()); break;
        default:
            meter.select_meter(input.byte() % 3);
            meter.clear_error();
            break;
        }
    }
    set_app_clock(nullptr);
    return 0;
}
