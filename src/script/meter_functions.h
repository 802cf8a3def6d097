#pragma once
// The meter functions programs call: measuring (plain and pulsed), the internal load, current
// ranges and autoranging, sample rates, the regulator, the two voltage outputs, the PWM and
// clock output, identification, heatsink temperatures and the calibration commands.
//
// Every function is registered by its declaration with one call-back, the meter dispatcher.
// It reads the arguments by their declared types, finds meter n (numbered from 1 in the
// order of discovery), makes it the driver's current meter, sends the meter command through
// the shared driver, writes results into the program's variables and keeps the meter's setup
// record and panel in step. Widget-free: what it acts on comes through `MeterScriptView`.
// The load, the regulator and the two voltage outputs change through the meter's channel
// (`MeterChannel`), which measures first when its readings are not fresh, applies the power
// limits and tells a cut itself.
//
// A call that cannot be carried out (an argument that is not a number, a meter that is not
// there, a value the hardware cannot take) sends nothing: the program pauses at its next
// line with a message naming the function and the argument. Values the meter protects
// itself against by limits (ranges, output levels, PWM settings) are limited instead, and
// the load and regulator settings are cut to the meter's power limits by the channel.

#include "script/script_functions.h"

#include <QString>

#include <cstdint>
#include <functional>

class MeterChannel;
class t_efficiency_meter;
struct t_efficiency_meter_setup;

// What measure and measure_current_pulse show on the meter's panel displays (already rounded
// as the program gets them).
struct MeterReadings {
    double voltage1 = 0, voltage2 = 0; // V
    double current1 = 0, current2 = 0; // A
};

// What the dispatcher acts on. Meter numbers are those of the programs (from 1). Every member
// except `meter_count`, `driver` and `channel` may stay empty.
struct MeterScriptView {
    std::function<int()> meter_count;                       // N, the meters the program can reach
    std::function<t_efficiency_meter *()> driver;           // the shared meter driver
    std::function<MeterChannel *(int n)> channel;           // meter n's channel (setup record, readings)
    std::function<void(int n)> refresh_load;                // control panel: the load current
    std::function<void(int n)> refresh_regulator;           // control panel: the regulator display
    std::function<void(int n)> refresh_setup;               // setup panel (sample rates)
    std::function<void(int n)> pwm_changed;                 // the PWM record changed (shown at run end)
    std::function<void(int n, const MeterReadings &)> show_readings; // the panel's six displays
    std::function<void()> process_events;                   // pending window events, once
    std::function<void(const QString &)> pause_with_message; // the host's error pause
};

// Registers every meter function with the one dispatcher acting on `view`.
void register_meter_functions(ScriptFunctionRegistry &registry, MeterScriptView view);

// A value rounded to `places` decimal places, to the nearest with ties to even.
double round_to_places(double value, int places);

// The code byte of a sample-rate argument: 1..10 give 0xF0, 0x90 ... 0x10; any other 0xF0.
std::uint8_t sample_rate_code(std::int32_t argument);

// Highest regulator voltage the meter can put out (V).
constexpr double regulator_maximum_voltage = 4.0;
