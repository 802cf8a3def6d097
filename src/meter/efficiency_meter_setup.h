#pragma once
// The complete settings of one meter, the values last read from it and the working values of
// its panel. The persistent part is stored in ini-style setup files, one section per meter
// serial number ("PX2400.ini" in the per-user config folder, and the ".ems" setup files).

#include <QString>

#include <cstdint>

struct t_efficiency_meter_setup {
    // ---- Persistent fields (record order; keys are the names with '_' read as blanks) ----
    std::uint8_t measurement_oversample = 10; // SET_MEASUREMENT_SAMPLE_RATE
    std::uint8_t autorange_oversample = 10;   // SET_AUTORANGE_SAMPLE_RATE
    std::uint8_t servo_oversample = 10;
    std::int16_t settling_time = 10; // ms, used when auto settling is off
    bool auto_settling = true;       // settling time computed from the current range
    bool current_load_internal = true; // true: the internal load; false: the GPIB electronic load
    double pwm_frequency = 100;          // Hz
    double pwm_clock_frequency = 100000; // Hz
    std::uint16_t pwm_clock_data = 27326; // clock oscillator word
    double pwm_duty_cycle = 0.5;          // 0-1
    double pwm_voltage = 3.3;             // V, level of the PWM or clock output
    std::uint8_t pwm_source = 0;          // 0 clock output, 1 PWM output
    std::uint16_t pwm_ccp1_code = 40584;
    std::uint16_t pwm_timer_code = 15560;
    std::uint8_t pwm_divider = 2;
    std::int16_t pwm_settling_time = 10; // ms, sent with SET_PWM_CLOCK
    bool compensate_current1 = true;     // subtract the 10 Mohm leakage from I1
    bool compensate_current2 = true;     // add the 10 Mohm leakage to I2
    double load_current = 0;             // A
    bool load_enabled = true;
    std::int16_t load_settling_time = 10; // ms, sent with SET_LOAD
    bool load_pulse_enabled = false;
    std::int32_t load_pulse_off_time = 500; // ms
    bool current_tracking = false; // load follows the master current times current_ratio
    bool current_summing = false;  // load takes an equal share of the master current
    double current_ratio = 1;
    double voltage1 = 0;                     // V, voltage output 1
    double voltage2 = 0;                     // V, voltage output 2
    std::int16_t voltage_settling_time = 10; // ms, sent with SET_VOUTS
    double regulator_voltage = 0;            // V
    std::int16_t regulator_settling_time = 10; // ms, sent with SET_REGULATOR_SETTLED
    double servo_maximum_step = 1;      // V or A
    double servo_maximum_error = 0.002; // V or A
    double servo_value = 5;             // target, V or A
    std::uint8_t servo_maximum_iteration = 10;
    std::uint8_t servo_measurement_source = 0; // 0 V1, 1 V2, 2 I1, 3 I2
    std::uint8_t servo_control_source = 0;     // 0 regulator ... 6 PWM voltage
    bool servo_enabled = false;
    std::int16_t servo_settling_time = 20;  // ms
    double servo_input_capacitance = 1e-05; // F, used by the automatic settling time
    std::uint8_t efficiency_calculation_1 = 1; // where P1 counts: 0 ignore, 1 input, 2 output
    std::uint8_t efficiency_calculation_2 = 2; // where P2 counts: 0 ignore, 1 input, 2 output
    double power_supply_voltage = 5; // V, GPIB supply voltage driven by the servo
    double power_supply_current = 1; // A
    QString voltage1_label = QStringLiteral("V1");
    QString voltage2_label = QStringLiteral("V2");
    QString current1_label = QStringLiteral("I1");
    QString current2_label = QStringLiteral("I2");
    bool firmware_update_in_progress = false;
    std::int32_t gpib_ps_address = 5;
    QString gpib_ps_command = QStringLiteral("APPLY P6V,%V,%I"); // %V, %I: voltage, current
    double gpib_ps_current = 1;     // A
    double gpib_ps_voltage = 5;     // V
    double gpib_ps_max_voltage = 6; // V
    double gpib_ps_max_current = 5; // A
    std::int32_t gpib_cl_address = 5;
    QString gpib_cl_command = QStringLiteral("CURRENT %I");
    double gpib_cl_current = 1;      // A
    double gpib_cl_voltage = 5;      // V
    double gpib_cl_max_voltage = 20; // V
    double gpib_cl_max_current = 50; // A

    // ---- Run-time fields (never stored) ----
    // Last readings, written by the meter driver. v1..i2 after clamping (and after the
    // panel's compensation for i1, i2); p1, p2 from the clamped, uncompensated values.
    double v1 = 0, v2 = 0; // V
    double i1 = 0, i2 = 0; // A
    double p1 = 0, p2 = 0; // W
    double previous_v1 = 0, previous_v2 = 0; // V
    double previous_i1 = 0, previous_i2 = 0; // A
    std::uint8_t current_range = 0;          // first range byte of the measurement reply
    double load_heatsink_temperature = 0;      // degC
    double regulator_heatsink_temperature = 0; // degC
    double usb_voltage = 0;                    // V

    bool pwm_output_enabled = false; // output-enable byte of SET_PWM_CLOCK

    // Panel state and pending settings; set by the sub-panels, sweep, master current window
    // and scripts, cleared by the read half of the apply step.
    bool sweep_running = false;    // a sweep owns the meter; the control panel is locked
    bool over_temperature = false; // a heatsink limit latch is set
    bool sample_rates_changed = false;
    bool gpib_changed = false;
    bool supply_send_requested = false;
    bool load_send_requested = false;
    bool panels_changed = false;
    bool pwm_changed = false;
    bool load_changed = false;
    bool load_limited = false; // the internal load current was cut to the 100 W limit
    bool single_meter = false; // the only meter: summing and tracking are off
    double panel_current = 0;  // A, the load current the control panel shows
    bool group_changed = false; // summing, tracking or ratio changed
    double maximum_current = 30; // A, top of the "30A" range
    int summing_count = 0;       // number of summing meters
    bool echo_current = true;    // showing a load current also writes the entry field
    bool voltages_changed = false;
    bool regulator_changed = false;
    bool gpib_supply_changed = false;

    // Servo working values.
    double servo_slope = 0;     // measured change per unit of output change
    bool find_slope = true;     // the slope must be probed before it is trusted
    QString servo_units = QStringLiteral("V"); // "V" or "A"
    double servo_measured_value = 0;
    double servo_step = 0;            // last change applied to the output
    double servo_minimum_step = 0.001; // lower bound of the error used for a step
    double servo_reference = 0;       // measured value when the slope probe began
    double servo_last_value = 0;
    double servo_last_step = 0;
    double servo_slope_threshold = 0; // change of the measured value that ends the probe
};

// Writes every persistent field into [section] of the file, creating the file if missing and
// keeping every other section and key. Throws FileWriteError ("Unable to write to %s") when
// the file cannot be written. A bare file name ("PX2400.ini") is placed by setup_file_path.
void write_setup(const QString &section, const QString &file, const t_efficiency_meter_setup &record);

// Reads every persistent field from [section]; a missing file, section or key, or a value that
// is not a valid number, gives that field's default. Run-time fields are left untouched.
void read_setup(const QString &section, const QString &file, t_efficiency_meter_setup &record);

// Where a setup file lives: a name without a folder goes to the per-user config folder
// (QStandardPaths::AppConfigLocation); a name with a folder is used as given.
QString setup_file_path(const QString &file);

// The meters' own settings file, "PX2400.ini" in the per-user config folder.
QString px2400_ini_path();
