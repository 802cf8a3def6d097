#pragma once
// The device under test wired to a virtual meter: a DC-DC converter with a loss model, and
// the thermal model of the meter's two heatsinks. Pure arithmetic, no I/O.
//
// Wiring: channel 1 is the converter input (V1 = input supply - regulator output), channel 2
// the output (V2 = 5 V + 0.5 x control voltage 1, scaled by the duty cycle while the PWM
// output drives it). The meter's internal load (and an external load) draw I2; I1 follows
// from the power balance P1 = P2 + losses.

#include <cstdint>

struct ConverterInputs {
    double supply_voltage = 12;      // V, before the regulator
    double regulator_voltage = 0;    // V, subtracted from the supply
    double control_voltage1 = 0;     // V, sets the output voltage
    bool pwm_drives_output = false;  // the PWM output gates the converter
    double duty_cycle = 1;           // 0-1, used while the PWM output drives it
    bool clock_running = false;      // the clock output switches the converter
    double clock_frequency = 0;      // Hz
    double internal_load_current = 0; // A, drawn by the meter's internal load
    double external_load_current = 0;  // A, drawn by an external (GPIB) load
};

struct OperatingPoint {
    double v1 = 0, i1 = 0; // V, A: converter input
    double v2 = 0, i2 = 0; // V, A: converter output
    double input_power = 0;  // W
    double output_power = 0; // W
    double loss = 0;         // W
    double efficiency = 0;   // 0-1; 0 when no power flows
    double load_dissipation = 0;      // W in the internal load (load heatsink)
    double regulator_dissipation = 0; // W in the regulator (regulator heatsink)
};

struct ConverterModel {
    double nominal_output = 5;       // V at control voltage 0
    double control_gain = 0.5;       // V output per V of control voltage 1
    double quiescent_loss = 8e-3;    // W, a
    double linear_loss = 0.15;       // W/A, b
    double resistive_loss = 0.1;     // W/A^2 (ohm), c
    double switching_loss = 2e-9;    // W/Hz of clock frequency
    double max_output_current = 40;  // A: the converter delivers no more
    // A converter whose losses jump at one output current (a mode change): step_loss W more
    // at and above step_current A. 0 W: no jump.
    double step_current = 0; // A
    double step_loss = 0;    // W

    OperatingPoint solve(const ConverterInputs &in) const;
};

// One heatsink: first-order lag of the temperature toward ambient + R_th x power.
struct Heatsink {
    double ambient = 25;              // degC
    double thermal_resistance = 1.2;  // degC/W
    double time_constant = 60;        // s
    double temperature = 25;          // degC, at last_update_us
    std::int64_t last_update_us = 0;

    // Advances the temperature to time now_us, the power having been constant since the
    // last update. Times before the last update change nothing.
    void advance(std::int64_t now_us, double power);
};
