#pragma once
// MeterChannel: everything the bench knows and wants of one meter, without widgets.
//
// It holds the settings the user wants (the meter's setup record, each limited setting with
// its unit and range), the values the meter acknowledged, the last readings with the time
// they were taken, and the two heatsink latches. Every change of a protected output passes
// through `change`, whoever asks (a panel, the sweep, a program, meterctl): a value that is
// not a number or lies outside its field's range is refused, and the internal load's 100 W
// and the regulator's 60 W limits are applied at a fresh operating point. When the readings
// are older than the last output sent (or than max_reading_age_ms), the channel measures
// first. The panels and the sweep leave the value for the next apply step, which cuts it
// again with `load_current_to_send`/`regulator_voltage_to_send`; programs and meterctl send
// it at once, and the channel then measures the new operating point and cuts whatever it
// puts over a limit.
//
// The channel talks to its meter through the shared driver and selects its own meter before
// every exchange. Cuts, latches and link faults are told through signals that any front end
// can show.

#include "meter/efficiency_meter_setup.h"
#include "panels/power_limits.h"

#include <QObject>
#include <QString>

#include <cstdint>

class t_efficiency_meter;

// The outputs whose changes pass the channel's checks.
enum class ChannelSetting { load_current, regulator_voltage, vout1, vout2 };

// Who asks. Panels and the sweep write the wanted value for the next apply step; a program
// and the command line send it at once.
enum class ChangeOrigin { panel, sweep, program, command_line };

struct ChannelChange {
    bool accepted = false; // false: refused; nothing changed and nothing was sent
    double value = 0;      // what the channel keeps (and sends): the value asked or its cut
    bool cut = false;      // the value was cut to a power limit
    QString problem;       // why it was refused ("40 is outside the range 0 to 30 A")
};

// The range a setting's field takes, with its unit.
struct SettingRange {
    double low = 0, high = 0;
    const char *unit = "";
};

class MeterChannel : public QObject {
    Q_OBJECT

public:
    // Readings older than this are not trusted for a limit decision (ms).
    static constexpr long long max_reading_age_ms = 1000;
    static constexpr double regulator_maximum_voltage = 4.0; // V
    static constexpr double vout_maximum_voltage = 5.0;      // V

    explicit MeterChannel(QObject *parent = nullptr);

    // The shared driver and this meter's place in its meter table (0-based).
    void attach(t_efficiency_meter *driver, int meter_index);
    t_efficiency_meter *driver() const { return driver_; }
    int meter_index() const { return meter_index_; }
    int meter_number() const { return meter_index_ + 1; }

    // The settings the user wants and the run-time fields of the update cycle.
    t_efficiency_meter_setup &wanted() { return setup_; }
    const t_efficiency_meter_setup &wanted() const { return setup_; }

    static SettingRange range(ChannelSetting what, const t_efficiency_meter_setup &setup);

    // The one way a protected output changes (see the header comment).
    ChannelChange change(ChannelSetting what, double value, ChangeOrigin origin);

    // The apply step's values: the wanted value within its power limit at the latest readings.
    // A cut is written back into the wanted settings and told through limit_cut.
    double load_current_to_send();
    double regulator_voltage_to_send();

    // ---- Readings ----
    // Call when a measurement is sent and when its reply arrived with fresh readings.
    void measurement_sent();
    void readings_arrived();
    // An output command went out: readings taken before it no longer describe the meter.
    void outputs_sent() { ++outputs_generation_; }
    bool readings_fresh() const;
    long long readings_time_ms() const { return readings_ms_; }
    // One measurement exchange now (outside a batch); false when the meter did not answer.
    bool measure_now();

    // Whether the apply step must measure before it sends: a pending load or regulator setting
    // that could reach its power limit, and no fresh readings.
    bool apply_needs_fresh_readings() const;
    // A program's load pulse: the current within the 100 W limit at a fresh operating point
    // (measured first when needed; a cut is told). False when no reading could be taken.
    bool pulse_load_current(double asked, double &amps);
    // A program switches the internal load on: a load current over its limit at this
    // operating point is cut and sent first.
    void enable_load();
    // After an output change the channel did not make itself (the PWM or clock level, a
    // control voltage): measure when a limit could be reached, and cut what is over.
    bool recheck_limits();

    // ---- Limits at the operating point just measured ----
    // Marks a setting that the readings put over its limit pending, for the next apply step
    // (the live tick's way: nothing is sent).
    void mark_settings_over_limits();
    // Cuts at once, and sends, a setting the readings put over its limit (while a program
    // owns the meter, between its calls). True when something was cut.
    bool cut_settings_over_limits_now();
    // Measures when the readings are stale and an output could be over a limit, then cuts
    // (the program guard's check). True when something was cut.
    bool guard();

    // ---- Acknowledged state ----
    // The values the meter last acknowledged for the protected outputs (NaN: not known).
    struct Acknowledged {
        double load_current, regulator_voltage, vout1, vout2;
    };
    const Acknowledged &acknowledged() const { return acknowledged_; }
    // Records what the apply step's read half found acknowledged.
    void acknowledge(ChannelSetting what, double value);

    // ---- Heatsink latches ----
    HeatsinkLatch &regulator_latch() { return regulator_latch_; }
    HeatsinkLatch &load_latch() { return load_latch_; }
    bool latched() const { return regulator_latch_.latched() || load_latch_.latched(); }
    // Feeds the temperatures just read; tells a latch set or released.
    void temperatures_arrived();

signals:
    // A setting cut to a power limit; `what` as the panels word it ("load current cut to ...").
    void limit_cut(int meter_number, const QString &what);
    // A heatsink latch set or released.
    void latch_changed(int meter_number, const QString &what);
    // The meter did not answer an exchange the channel started itself.
    void link_fault(int meter_number);

private:
    void select() const;
    void cut_told(const char *what, double value, const char *unit, const char *limit);
    bool internal_load_on() const;
    bool send_now(ChannelSetting what, double value);
    bool fresh_or_measured();
    bool recheck_limits_due() const;

    t_efficiency_meter_setup setup_;
    t_efficiency_meter *driver_ = nullptr;
    int meter_index_ = 0;
    long long outputs_generation_ = 0;
    long long measured_generation_ = -1; // generation the readings were taken at (-1: none)
    long long requested_generation_ = -1;
    long long readings_ms_ = 0;
    Acknowledged acknowledged_;
    HeatsinkLatch regulator_latch_, load_latch_;
};
