#pragma once
// The calibration wizard walked from end to end against a simulated meter with seeded analog
// errors: a technician's every step on every page, through the window's own buttons,
// selectors and entry fields (readings typed key by key), with the external instruments' readings
// taken from the simulator's true values. Afterwards every page's test step is checked against
// the meter's specified accuracy.
//
// Accuracy, and why:
// - voltmeters: 1 mV + 0.05 % of the reading. The DVM resolves 1 uV, the entry 10 uV; the
//   meter's own reading noise (0.01 % of the reading) is what is left.
// - voltage outputs, regulator, PWM level: 2 mV + 0.05 % of the setting. The two-point line
//   is exact for a linear output; the DAC step (about 0.1 mV) and the typed DVM readings are
//   what is left.
// - current meters: 0.1 % of the reading + 0.1 % of the range's full scale. The current
//   meter's reading is typed with 8 decimals, 0.1 % of full scale on the 10 uA range.
// - internal load: 0.1 % of the setting + 0.1 % of full scale, for the same reason: the
//   technician adjusts each digit's code until the reading shows the nominal value.
// - heatsink sensors: 0.5 C; the thermometer resolves 0.1 C and the two points are 10 C apart.
// The seeded errors (sim/sim_calibration.h) are several times these everywhere.

#include "sim/sim_calibration.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <string>
#include <vector>

class ManualClock;
class SimBench;
class SimMeter;
class TForm1;

struct SelfTestCheck {
    QString page;
    QString what;
    QString unit;
    double error = 0;     // |measured - true|
    double tolerance = 0; // the meter's specified accuracy there
    bool passed() const { return error <= tolerance; }
};

struct SelfTestResult {
    std::vector<SelfTestCheck> checks;
    QStringList problems; // steps the window refused or that failed, readings not taken
    bool passed() const;
    QString table() const;
};

class CalibrationSelfTest {
public:
    // form: the window, on a bench whose meter has analog errors; clock: the bench's clock,
    // advanced while a heatsink warms up.
    CalibrationSelfTest(TForm1 &form, SimBench &bench, SimMeter &meter, ManualClock &clock);

    // Readings typed with a comma as the decimal point (as many technicians type them).
    void set_decimal_comma(bool comma) { comma_ = comma; }

    // Connects, calibrates every page, unplugs and replugs the meter (the calibration must
    // have been saved) and verifies every page.
    SelfTestResult run();
    // The two halves, for a caller that wants the meter's state in between.
    void calibrate();
    std::vector<SelfTestCheck> verify();
    const QStringList &problems() const { return problems_; }

    // A technician's part of a page, for callers that need only one.
    void two_point(const char *page, SimCalibrationInstruments::Probe probe, const char *set_low, const char *low, const char *set_high,
                   const char *high, const char *calibrate);

private:
    template <class T> T *find(const char *name);
    void click(const char *name);
    void choose(const char *name, int index);
    void page(const char *title);
    void type(const char *field, const QString &text);
    void type_reading(const char *field, double value);
    void expect_no_message(const QString &where);
    void adjust_load(bool high, double target, const std::function<double()> &read_current, int range);
    void voltmeters();
    void low_currents();
    void high_currents();
    void heatsink(int sensor);

    TForm1 &form_;
    SimBench &bench_;
    SimMeter &meter_;
    ManualClock &clock_;
    bool comma_ = false;
    QStringList problems_;
};
