#pragma once
// Settling time sent with every setting: how long the meter waits after changing an output
// before it acknowledges, so the next measurement sees the settled converter.

#include <cstdint>

struct SettlingInputs {
    bool auto_settling = true;
    int current_range = 0;          // 0 = 30 A ... 7 = 10 uA
    double input_capacitance = 0;   // F, the converter's input capacitance
    int fixed_settling_ms = 10;     // ms, used when auto settling is off
    double load_current = 0;        // A
};

constexpr int maximum_settling_ms = 4000;

// Automatic: 9.2 time constants of the range's sense resistance (1 mohm on 30 A up to 10 kohm
// on 10 uA) and the input capacitance, plus 5 ms; 0 when no load current flows. Capped at
// 4000 ms either way; the result fits the command's 16-bit word.
std::int16_t settling_time_ms(const SettlingInputs &in);
