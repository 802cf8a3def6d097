// The calibration driver: every operation over a backend that answers with the input returns,
// and a failed transfer stops the operations after it until the error is cleared.
#include "calibration/calibration_meter.h"
#include "core/clock.h"
#include "fuzz_usb.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    static ManualClock clock;
    set_app_clock(&clock);
    fuzz::Input input(data, size);
    fuzz::InputUsbBackend backend(input, {"PX2400 Efficiency Meter", "Some Other Device", "PX2400 Efficiency Meter"});
    t_calibration_meter meter(backend);
    meter.discover();
    for (int step = 0; step < 24 && !input.empty(); ++step) {
        switch (input.byte() % 10) {
        case 0: meter.connect(); break;
        case 1: (void)meter.get_firmware_version(); break;
        case 2: (void)meter.get_heatsink_temperature(input.byte() & 3); break;
        case 3: (void)meter.get_load_code(input.byte(), input.byte()); break;
        case 4: (void)meter.measure_with_load(); break;
        case 5: meter.set_load_current(input.real()); break;
        case 6: meter.set_regulator(input.real()); break;
        case 7: meter.calibrate_v1_fullscale(input.real()); break;
        case 8: meter.select_meter(input.byte() % 3); break;
        default: meter.clear_error(); break;
        }
    }
    set_app_clock(nullptr);
    return 0;
}
