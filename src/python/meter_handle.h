#pragma once
// MeterHandle: one meter of a BenchSession as a Python program drives it. Every protected
// output goes through the meter's channel (range, NaN, 100 W / 60 W), exactly as a program on
// the Script page does; the other settings are checked against the range their field takes
// on the meter's panels. A refusal or a link fault throws BridgeError with the bench's text.

#include "python/bench_session.h"

#include <memory>
#include <optional>
#include <string>

struct t_efficiency_meter_setup;

// One measurement: the four readings (V, A) and the meter's own efficiency (%) and loss (W)
// from the channels it marks as input and output.
struct MeterReading {
    double v1 = 0, i1 = 0, v2 = 0, i2 = 0;
    double efficiency = 0, loss = 0;
};

class MeterHandle {
public:
    MeterHandle(std::shared_ptr<BenchSession> session, int index);

    int number() const { return index_ + 1; }
    std::string serial() const;
    std::string firmware() const;

    MeterReading measure();

    // Protected outputs (through the channel; the value kept may be cut to a power limit).
    double load_current();            // A
    void set_load_current(double amps);
    bool load_enabled();
    void set_load_enabled(bool on);
    double regulator_voltage();       // V
    void set_regulator_voltage(double volts);
    double vout(int output);          // V; output 1 or 2
    void set_vout(int output, double volts);

    // PWM / clock output.
    double pwm_frequency();           // Hz
    void set_pwm_frequency(double hz);
    double pwm_duty_cycle();          // %
    void set_pwm_duty_cycle(double percent);
    double clock_frequency();         // Hz
    void set_clock_frequency(double hz);
    double pwm_voltage();             // V, level of the output
    void set_pwm_voltage(double volts);
    std::string pwm_mode();           // "pwm" or "clock"
    void set_pwm_mode(const std::string &mode);
    bool pwm_enabled();
    void set_pwm_enabled(bool on);

    // Current meter ranges (0 = 30 A ... 7 = 10 uA) and autorange, per current channel 1 or 2.
    // Unknown (nullopt) until set from this session.
    std::optional<int> current_range(int channel);
    void set_current_range(int channel, int range);
    std::optional<bool> autorange(int channel);
    void set_autorange(int channel, bool on);

private:
    MeterChannel &channel();
    t_efficiency_meter_setup &setup();
    void change(ChannelSetting what, double value);
    void send_pwm();
    void check_range(double value, double low, double high, const char *unit);

    std::shared_ptr<BenchSession> session_;
    int index_;
    std::optional<int> ranges_[2];
    std::optional<bool> autoranges_[2];
};
