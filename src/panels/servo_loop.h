#pragma once
// The arithmetic of one servo pass for one meter: measure the error, probe the slope of the
// measured quantity over the output when it is not known yet, bound the error, move the
// output by error / slope and check the output's limits. The frame that owns the meter does
// the sending and reading around it (servo_step / servo_read).

#include "meter/efficiency_meter_setup.h"

// The quantity the servo holds (`servo measurement source`).
enum class ServoMeasurementSource { voltage1 = 0, voltage2 = 1, current1 = 2, current2 = 3 };

// The output the servo moves (`servo control source`).
enum class ServoControlSource {
    regulator = 0,
    gpib_supply = 1,
    v1_plus = 2,
    v2_plus = 3,
    duty_cycle = 4,
    frequency = 5,
    pwm_voltage = 6,
};

// Per-meter servo state that lives in the frame, not in the record.
struct ServoState {
    bool stepping = false;           // a step was sent this pass; its reply is still to be read
    int iteration = 0;               // passes since the servo left its target band
    int low_signal_count = 0;        // consecutive steps measuring under a tenth of the target
    bool probe_applied = false;      // the slope probe step was applied
    bool supply_ok = false;          // the servo's last GPIB supply command succeeded
    bool busy = false;               // still driving towards the target
    bool overange = false;           // the last step hit a limit of the output
    bool count_error = false;
};

// A servo source chosen (or shown again): the servo's slope and units for the measurement and
// control sources (indexes of their lists), and the controlled output put at its starting
// point (the PWM output off unless the servo drives it).
void apply_servo_sources(t_efficiency_meter_setup &s, int measurement, int control);

// Limits of each control source's output.
struct ServoOutputLimits {
    double lower;
    double upper;
    bool counted;          // low signal is counted over three steps instead of stopping at once
    double probe_step;     // fixed output step that probes the slope
};
ServoOutputLimits servo_output_limits(ServoControlSource source, double gpib_ps_max_voltage);

// The record field the control source moves.
double &servo_output(t_efficiency_meter_setup &s, ServoControlSource source);
// The measured value of the measurement source (after compensation).
double servo_measurement(const t_efficiency_meter_setup &s);

// What the frame does after the arithmetic of one pass.
struct ServoPlan {
    bool active = false;             // the servo is on and off target: a pass runs
    bool stop = false;               // the pass ends without sending
    bool send = false;               // send the control source's command and request a measurement
    bool refresh_servo = false;      // the servo switched itself off: refresh the control panel
    bool low_signal = false;         // it gave up because the reading stayed under a tenth of the target
    bool refresh_pwm_panel = false;  // refresh the PWM panel (it shows the record)
};

// Steps 1 to 9 of a pass up to the send: error, slope probe, bounds, output move, limits.
ServoPlan servo_plan_pass(t_efficiency_meter_setup &s, ServoState &st);
// The end of a pass that ran (active): remember the value and step, give up waiting after
// the record's maximum iteration, and release `busy` on a stop.
void servo_finish_pass(t_efficiency_meter_setup &s, ServoState &st, bool stop);
