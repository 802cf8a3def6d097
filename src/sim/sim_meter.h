#pragma once
// A virtual PX2400 Efficiency Meter: parses the meter's command bytes, keeps every output
// and calibration value in its state, measures a model DC-DC converter wired to it, and
// answers each command with its reply data and acknowledge at the time a real meter would.
//
// Time: commands run in order; a slow command (WAIT, SET_LOAD, SET_VOUTS,
// SET_REGULATOR_SETTLED, SET_PWM_CLOCK, IDENTIFY, measurements) keeps the meter busy for its
// settling time, and its reply (and every later one) leaves only when it is done.
// An opcode the meter does not know desynchronises it: it ignores everything until the
// device is opened again (the host's discovery does that).

#include "sim/converter_model.h"
#include "sim/sim_calibration.h"
#include "sim/sim_device.h"

#include <array>
#include <cstdint>
#include <random>

class SimScpiSupply;
class SimScpiLoad;

struct SimMeterCalibration {
    // Values the calibration commands carried; SAVE_CALIBRATION copies them to `saved`.
    double v1_offset = 0, v2_offset = 0;                // V, reading when offsets were taken
    double v1_fullscale = 0, v2_fullscale = 0;          // V, reference given
    std::array<double, 8> current1_offset{};            // A, per range
    std::array<double, 8> current2_offset{};            // A, per range
    std::array<double, 8> current1_fullscale{};         // A, per range; 0 = never calibrated
    std::array<double, 8> current2_fullscale{};         // A, per range
    std::array<std::array<double, 2>, 2> heatsink_points{}; // degC, [sensor][point]
    struct TwoPoint {
        double low_reading = 0, high_reading = 0; // V
        std::uint16_t low_code = 0, high_code = 0;
    };
    TwoPoint regulator;
    std::array<TwoPoint, 2> vout;
    TwoPoint pwm_voltage;
    // Load codes per range and digit (GET_LOAD_CODE / STORE_LOAD_CODE).
    std::array<std::array<std::uint16_t, 10>, 8> load_codes{};
    // What the firmware computed from them (used by a meter with analog errors).
    SimCalibrationConstants constants;
};

struct SimMeterState {
    bool connected = false;  // CONNECT received
    bool suspended = false;  // SUSPEND received, RESUME not yet
    bool desynchronised = false;
    int identify_count = 0;

    // Internal load
    double load_current = 0;   // A, as programmed
    bool load_enabled = true; // SET_LOAD_ENABLE / SET_LOAD; enabled at power-up
    std::array<std::uint8_t, 8> load_digits{};
    std::uint8_t load_code_range = 0;  // last SET_LOAD_CODE
    std::uint16_t load_code = 0;
    int load_settling_ms = 0;

    // Current meters
    std::uint8_t current1_range = 0, current2_range = 0; // ranges selected by command
    bool current1_autorange = true, current2_autorange = true;
    std::uint8_t measured_range1 = 0, measured_range2 = 0; // ranges of the last measurement

    // Outputs
    double regulator_voltage = 0; // V
    std::uint16_t regulator_code = 0;
    bool regulator_from_code = false;
    int regulator_settling_ms = 0;
    double vout1 = 0, vout2 = 0;  // V, control voltages 1 and 2
    std::array<std::uint16_t, 2> vout_codes{};
    int vout_settling_ms = 0;

    // PWM / clock output (the block of SET_PWM_CLOCK and the single commands)
    double pwm_frequency = 100;          // Hz
    double pwm_clock_frequency = 100000; // Hz
    double pwm_duty_cycle = 0.5;         // 0-1
    double pwm_voltage = 0;              // V, output level
    std::uint8_t pwm_source = 0;         // 0 clock output, 1 PWM output
    bool pwm_enabled = false;
    std::uint16_t pwm_clock_data = 0, pwm_ccp1_code = 0, pwm_timer_code = 0;
    std::uint8_t pwm_divider = 0;
    int pwm_settling_ms = 0;
    std::uint16_t pwm_voltage_code = 0;
    bool pwm_voltage_prepared = false;

    // Sample rates
    std::uint8_t measurement_oversample = 10;
    std::uint8_t autorange_oversample = 10;

    int wait_ms = 0; // last WAIT

    SimMeterCalibration calibration;
    SimMeterCalibration saved_calibration;
    int save_count = 0;

    // Converter and heatsinks as of the last command or measurement
    OperatingPoint operating_point;
    double supply_voltage = 12;                // V, the converter's input supply
    double load_heatsink_temperature = 25;     // degC
    double regulator_heatsink_temperature = 25; // degC
};

// One command as the meter received it.
struct SimMeterCommand {
    std::uint8_t opcode = 0;
    std::uint8_t length = 0; // argument bytes
    std::array<std::uint8_t, 32> arguments{};
    std::int64_t time_us = 0; // bench time at which the meter executed it
};

class SimMeter final : public SimDevice {
public:
    static constexpr const char *usb_description = "PX2400 Efficiency Meter";
    static constexpr std::array<std::uint8_t, 3> firmware_version{2, 4, 1};
    static constexpr std::int64_t identify_time_us = 300'000;
    static constexpr std::int64_t default_sample_time_us = 20; // per oversample, per measurement
    static constexpr double usb_voltage = 5.02;                // V
    static constexpr std::size_t command_history = 64;

    SimMeter(Clock &clock, std::string serial, std::uint64_t seed);

    const SimMeterState &state() const { return state_; }
    // Commands in execution order (at least the last command_history); last_command() the newest.
    const std::vector<SimMeterCommand> &last_commands() const { return history_; }
    const SimMeterCommand *last_command() const;
    std::uint64_t command_count() const { return command_count_; }

    // The device under test and its wiring.
    ConverterModel &converter() { return converter_; }
    Heatsink &load_heatsink() { return load_heatsink_; }
    Heatsink &regulator_heatsink() { return regulator_heatsink_; }
    // The GPIB supply feeds the converter while its output is on; the GPIB load draws I2
    // while its input is on. nullptr disconnects.
    void wire_supply(const SimScpiSupply *supply) { supply_ = supply; }
    void wire_load(const SimScpiLoad *load) { load_ = load; }
    // Time one oversample of a measurement takes (a measurement takes oversample x this).
    void set_sample_time_us(std::int64_t us) { sample_time_us_ = us < 0 ? 0 : us; }
    // Relative size of the reading noise (0 for exact readings).
    void set_noise(double relative) { noise_ = relative; }

    // The operating point and heatsink temperatures at a bench time (advances the heatsinks).
    OperatingPoint operating_point_at(std::int64_t time_us);
    OperatingPoint operating_point_now() { return operating_point_at(now_us()); }

    // ---- Calibration bench ----
    // Gives the meter the analog errors of real parts: from now on its outputs and readings
    // carry them, its firmware corrects them with the stored calibration, and its inputs are
    // wired to the calibration fixture instead of the model converter.
    void enable_analog_model(const SimAnalogErrors &errors);
    bool analog_model() const { return analog_model_; }
    const SimAnalogErrors &analog_errors() const { return errors_; }
    SimCalibrationFixture &fixture() { return fixture_; }
    const SimCalibrationFixture &fixture() const { return fixture_; }

protected:
    void receive(const std::uint8_t *data, std::size_t n) override;
    void reset_parser() override;
    // Unplugged: the working calibration goes with the power; the saved one stays.
    void power_lost() override;

private:
    void execute(std::uint8_t opcode, const std::uint8_t *args, std::size_t length);
    std::int64_t execute_command(std::uint8_t opcode, const std::uint8_t *args, std::size_t length,
                                 std::int64_t start_us, std::uint8_t *reply, std::size_t &reply_length);
    void append_measurement(std::int64_t time_us, std::uint8_t *reply, std::size_t &reply_length);
    ConverterInputs converter_inputs() const;
    void update_heatsinks(std::int64_t time_us);
    double noisy(double value, double scale);
    std::uint8_t range_in_use(bool autorange, std::uint8_t selected, double amps) const;
    double reading(double amps, std::uint8_t range);
    void record(std::uint8_t opcode, const std::uint8_t *args, std::size_t length, std::int64_t time_us);
    // The commands a meter with analog errors runs through its calibration arithmetic;
    // false for the others, which run as on an ideal meter.
    bool execute_analog(std::uint8_t opcode, const std::uint8_t *args, std::int64_t start, std::uint8_t *reply,
                        std::size_t &reply_length, std::int64_t &duration);
    OperatingPoint fixture_point() const;
    double analog_output(const SimMeterCalibration::TwoPoint &cal, const SimLinear &error, double volts,
                         double (*nominal)(double), double default_code_of_volts) const;
    double load_amps_of_code(int range, double code) const;
    double load_amps_of_current(double amps) const;
    double voltmeter_reading(int channel, double volts);
    double current_reading(int meter, double amps, std::uint8_t range);
    double heatsink_reading(std::uint8_t sensor);

    SimMeterState state_;
    ConverterModel converter_;
    Heatsink load_heatsink_;
    Heatsink regulator_heatsink_;
    const SimScpiSupply *supply_ = nullptr;
    const SimScpiLoad *load_ = nullptr;
    std::int64_t sample_time_us_ = default_sample_time_us;
    double noise_ = 1e-4;
    std::mt19937_64 random_;
    std::normal_distribution<double> gauss_{0.0, 1.0};

    // Command being assembled from the byte stream.
    std::array<std::uint8_t, 40> pending_{};
    std::size_t pending_length_ = 0;
    int pending_needed_ = -1; // argument bytes still missing; -1 = waiting for an opcode
    std::int64_t busy_until_us_ = 0;

    bool analog_model_ = false;
    SimAnalogErrors errors_;
    SimCalibrationFixture fixture_;

    std::vector<SimMeterCommand> history_;
    std::uint64_t command_count_ = 0;
};
