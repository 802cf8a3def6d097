#pragma once
// What a virtual meter needs to be worth calibrating: the analog errors of its parts, the
// firmware's calibration arithmetic that corrects them, the fixture a technician wires to a
// meter on the calibration bench, and the external instruments read off that fixture.
//
// A meter without analog errors (the default) is ideal: its outputs are what they are set to
// and its readings are the truth, whatever its stored calibration says. With errors switched
// on (SimMeter::enable_analog_model) every output and reading passes through its part's
// error and the firmware's correction, and the meter's inputs are wired to the fixture
// instead of the model converter.

#include <array>
#include <cstdint>

// A straight line y = gain x + offset.
struct SimLinear {
    double gain = 1;
    double offset = 0;
    double apply(double x) const { return gain * x + offset; }
    double invert(double y) const { return (y - offset) / gain; }
};

// True analog errors of one meter, drawn once from a seed.
struct SimAnalogErrors {
    std::array<SimLinear, 2> voltmeter{};   // raw V per true V, V1 and V2
    std::array<SimLinear, 2> vout{};        // true V per nominal V of the code, outputs 1 and 2
    SimLinear regulator;                    // true V per nominal V of the code
    SimLinear pwm_level;                    // true V per nominal V of the code
    std::array<std::array<SimLinear, 8>, 2> current_meter{}; // raw A per true A, [meter][range]
    std::array<SimLinear, 8> load{};        // true A per nominal A of the code, per range
    std::array<SimLinear, 2> heatsink{};    // raw degC per true degC, [sensor]

    // Errors of a part of this kind: a gain error and an offset of the same sign (so they
    // never cancel), each between about a third of and the full tolerance below.
    static SimAnalogErrors draw(std::uint64_t seed);

    // Tolerances of the parts (the largest error draw() gives).
    static constexpr double voltmeter_offset = 8e-3;        // V
    static constexpr double voltmeter_gain = 0.01;          // relative
    static constexpr double output_offset = 0.015;          // V (outputs, regulator, PWM level)
    static constexpr double output_gain = 0.01;             // relative (the top codes stay inside the entry limits)
    static constexpr double current_offset = 0.005;         // of the range's full scale
    static constexpr double current_gain = 0.015;           // relative
    static constexpr double load_offset = 0.001;            // of the range's full scale
    static constexpr double load_gain = 0.03;               // relative
    static constexpr double heatsink_offset = 4;            // degC
    static constexpr double heatsink_gain = 0.05;           // relative
};

// The constants the firmware computes from the calibration commands (besides the raw values
// the commands carried, which SimMeterCalibration keeps).
struct SimCalibrationConstants {
    std::array<double, 2> voltmeter_offset{};                // raw V at 0 V, V1 and V2
    std::array<double, 2> voltmeter_gain{1, 1};              // true V per raw V above the offset
    std::array<std::array<double, 8>, 2> current_offset{};   // raw A at 0 A, [meter][range]
    std::array<std::array<double, 8>, 2> current_gain = unit_gains(); // [meter][range]
    std::array<SimLinear, 2> heatsink{};                     // degC per raw degC, [sensor]
    std::array<double, 2> heatsink_raw1{};                   // raw degC at the first point

    static std::array<std::array<double, 8>, 2> unit_gains()
    {
        std::array<std::array<double, 8>, 2> g;
        for (auto &meter : g)
            meter.fill(1.0);
        return g;
    }
};

// What the firmware's constants can hold. A calibration command that would move a constant
// outside these is ignored by the firmware (the meter keeps the constant it had).
struct SimCalibrationLimits {
    static constexpr double gain = 0.1;             // relative, gains and two-point slopes
    static constexpr double voltmeter_offset = 0.1; // V
    static constexpr double output_offset = 0.2;    // V, two-point lines at their low code
    static constexpr double current_offset = 0.05;  // of the range's full scale
    static constexpr double heatsink_gain = 0.2;    // relative
};

// Nominal output of a raw code before any calibration, and its inverse: the DAC spans the
// output linearly, inverted for the regulator and the PWM level (low codes, high voltages).
namespace sim_codes {
constexpr double regulator_span = 4.5;      // V at code 0
constexpr double vout_span = 5.5;           // V at code 65535
constexpr double pwm_level_top = 5.6;       // V at code 0
constexpr double pwm_level_span = 4.6;      // V from code 0 to code 65535
constexpr double load_counts_at_full_scale = 60000;
double regulator_volts(double code);
double vout_volts(double code);
double pwm_level_volts(double code);
} // namespace sim_codes

// The technician's wiring on the calibration bench.
struct SimCalibrationFixture {
    // Both voltmeter inputs in parallel on voltage output 2, the DVM across them; a shorting
    // link across the inputs for the offset calibration.
    bool voltmeter_inputs_shorted = false;
    // The internal load draws its current from this supply, through both current meters, the
    // external current meter and the sense resistor in series.
    double load_supply_voltage = 2.0; // V
    double sense_resistance = 0.01;   // ohm, the true value of the external sense resistor
};

class SimMeter;

// The technician's external instruments, read off the fixture of one meter: a DVM, a current
// meter in series with the internal load, and a thermometer on each heatsink. Each reads the
// true quantity, rounded to its resolution.
class SimCalibrationInstruments {
public:
    enum class Probe { voltmeter_inputs, vout1, vout2, regulator, pwm_level, sense_resistor };
    static constexpr double dvm_resolution = 1e-6;             // V
    static constexpr int current_meter_digits = 7;             // significant digits
    static constexpr double thermometer_resolution = 0.1;      // degC

    explicit SimCalibrationInstruments(SimMeter &meter) : meter_(meter) {}

    double dvm(Probe probe) const;                // V
    double current_meter() const;                 // A
    double thermometer(std::uint8_t sensor) const; // degC, 0 load heatsink, 1 regulator heatsink

private:
    SimMeter &meter_;
};
