#pragma once
// MeterCycle: one meter's part of every tick, without widgets. It holds the meter's channel
// (wanted settings, readings, latches, power limits) and carries out, when the bench's tick
// asks, the update cycle for this meter: the apply step (send half and read half), the
// temperature poll, the measurement with compensation, the servo pass, the safe state and
// the GPIB supply and load commands.
//
// Every exchange first selects this meter on the shared driver. The send and read halves
// stay paired: a read half reads the replies of exactly the commands its send half wrote,
// whatever flags changed in between (a front end's edits run during reply waits).
//
// A front end that shows the meter (the window's panel) hears through view_refresh which of
// its parts now show stale settings; refreshes that run while settings are pending keep them
// pending, so a refresh never drops an edit waiting to be sent.

#include "bench/meter_channel.h"
#include "meter/efficiency_meter_setup.h"
#include "panels/gpib_instrument_driver.h"
#include "panels/power_limits.h"
#include "panels/servo_loop.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class t_efficiency_meter;

class MeterCycle : public QObject {
    Q_OBJECT

public:
    // The parts of a meter's view a cycle step leaves stale.
    enum class ViewPart {
        load,            // the load current field
        regulator,       // the regulator field
        servo,           // the servo controls
        controls,        // the whole control panel
        pwm_panel,       // the PWM and voltage outputs panel
        pwm_voltages,    // the voltage outputs a sweep moved
        pwm_settings,    // the PWM settings a sweep moved
        voltage_locks,   // which voltage fields the servo owns
        setup_panel,     // the setup panel
        gpib_panel,      // the GPIB panel
        temperatures,    // heatsink temperatures and USB voltage were read
    };
    Q_ENUM(ViewPart)

    // Settling times above this count as " Settling" in the status.
    static constexpr int long_settling_ms = 100;
    // Pause before a GPIB instrument that failed to open is tried again.
    static constexpr int gpib_reopen_interval_ms = 5000;

    explicit MeterCycle(QObject *parent = nullptr);
    ~MeterCycle() override;

    // ---- Identity ----
    void set_driver(t_efficiency_meter *driver);
    t_efficiency_meter *driver() const { return driver_; }
    int meter_number() const { return meter_number_; } // 0-based place in the driver's table
    void set_meter_number(int n);
    QString serial_number() const { return serial_number_; }
    void set_serial_number(const QString &serial) { serial_number_ = serial; }
    bool error() const;
    QString description() const;

    MeterChannel &channel() { return channel_; }
    const MeterChannel &channel() const { return channel_; }
    t_efficiency_meter_setup &setup() { return channel_.wanted(); }
    const t_efficiency_meter_setup &setup() const { return channel_.wanted(); }

    double input_power() const;  // W
    double output_power() const; // W
    int settling_time() const;   // ms

    // Brings a meter just found into use: the link's timeouts, its section of the settings
    // file, the servo's iteration limit; the load setting and the sample rates go out first.
    void initialize(const QString &file);
    // The firmware version the meter reports (one exchange).
    QString firmware_version();

    // ---- Settings file ----
    // Reads this meter's section; everything read is sent at the next apply step.
    void load_setup(const QString &file);
    void save_setup(const QString &file) const;
    QStringList labels() const;
    void set_labels(const QStringList &labels);

    // ---- Apply step ----
    void send_settings();
    void collect_settings_replies();
    bool settling_in_progress() const { return settling_in_progress_; }
    void request_identify() { identify_requested_ = true; }

    // ---- Temperatures and measurement ----
    void request_temperatures();
    void read_temperatures();
    void request_measurement();
    void update_readings();
    // Whether readings arrived since the view last took them.
    bool take_readings_changed();

    // ---- Servo ----
    void servo_step();
    void servo_read();
    ServoState &servo() { return servo_; }
    const ServoState &servo() const { return servo_; }

    // ---- Link and safe state ----
    void clear_link_error();
    // The wanted settings become the safe ones (sent with the next apply step); the
    // immediate commands go out now, and a load that is not selected is turned off too.
    void safe_outputs();
    void suspend();

    // ---- GPIB instruments ----
    bool send_gpib_supply(double current, double voltage);
    bool send_gpib_load(double current, double voltage);
    bool gpib_error() const { return gpib_error_; }
    QString gpib_error_description() const { return gpib_error_description_; }
    // Replaces the two VISA instrument drivers (tests use drivers of their own).
    void set_gpib_instrument_drivers(std::unique_ptr<GpibInstrumentDriver> supply,
                                     std::unique_ptr<GpibInstrumentDriver> load);

signals:
    void view_refresh(MeterCycle::ViewPart part);
    // A protective action the cycle took on its own (a servo that stopped or gave up); the
    // text names the meter ("Meter 1: ...").
    void protective_action(const QString &text);
    // A GPIB load command the user asked for failed (the description says why).
    void gpib_load_failed(const QString &description);

private:
    void select() const;
    void announce(const QString &what);
    // Tells the view, then clears what the part shows from the pending settings: a refresh
    // shows the record, so what it shows is no longer an edit waiting to be sent.
    void refresh(ViewPart part);
    // Runs a refresh and then marks again every setting that was pending before it.
    template <class F> void keep_pending_edits(F refresh_view)
    {
        t_efficiency_meter_setup &s = setup();
        const bool load = s.load_changed, regulator = s.regulator_changed, pwm = s.pwm_changed,
                   voltages = s.voltages_changed;
        refresh_view();
        s.load_changed = s.load_changed || load;
        s.regulator_changed = s.regulator_changed || regulator;
        s.pwm_changed = s.pwm_changed || pwm;
        s.voltages_changed = s.voltages_changed || voltages;
    }
    void refresh_keeping_edits(ViewPart part)
    {
        keep_pending_edits([&] { refresh(part); });
    }
    void drop_stale_bytes();
    // When an instrument driver last failed to open, and at which address.
    struct GpibOpenRetry {
        int address = -1;
        long long last_failure_ms = 0;
    };
    bool send_gpib_command(GpibInstrumentDriver &driver, bool &open_flag, GpibOpenRetry &retry, int address,
                           const QString &command);
    // After a regulator servo pass: cut a regulator left above its power limit and stop the servo.
    void stop_servo_at_regulator_power_limit();

    // The commands the last send half wrote, so its read half reads exactly their replies.
    struct SentSettings {
        bool active = false; // a send half ran and its read half has not yet
        bool resume = false;
        bool load = false; // SET_LOAD or WAIT of the GPIB load: one slow reply
        bool voltages = false;
        bool regulator = false;
        bool pwm = false;
        bool identify = false;
        bool gpib_supply = false;  // WAIT after the GPIB supply command: one slow reply
        bool sample_rates = false; // three acknowledges
    };

    MeterChannel channel_;
    t_efficiency_meter_setup &setup_ = channel_.wanted();
    t_efficiency_meter *driver_ = nullptr;
    int meter_number_ = 0;
    QString serial_number_;
    bool identify_requested_ = false;
    bool supply_open_ = false, load_open_ = false;
    GpibOpenRetry supply_retry_, load_retry_;
    // Whether the load that is not selected may still draw current: the internal load keeps
    // what it was last sent when the user switches to the GPIB load, and the other way round.
    // The safe state turns such a load off too. Unknown at start, so the internal load counts
    // as on.
    bool internal_load_on_ = true;
    bool gpib_load_on_ = false;
    bool settling_in_progress_ = false;
    bool gpib_error_ = false;
    QString gpib_error_description_ = QStringLiteral("OK");
    bool measurement_requested_ = false;
    bool readings_changed_ = false;
    static constexpr int stale_check_interval_ms = 500;
    long long last_stale_check_ms_ = -stale_check_interval_ms;
    bool temperatures_requested_ = false;
    SentSettings sent_;
    ServoState servo_;
    std::unique_ptr<GpibInstrumentDriver> supply_driver_, load_driver_;
};
