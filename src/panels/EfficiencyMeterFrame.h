#pragma once
// Tefficiency_meter_frame: one meter's panel on its own tab of the main window. It shows the
// meter's live readings, owns the meter's setup record and its four sub-panels, and carries
// out, when the main window's timer asks, the meter update cycle for this meter: the apply
// step (send half and read half), the temperature poll, the measurement with compensation,
// the servo pass, and the GPIB supply and load commands.
//
// The panel shows its meter's cycle (`MeterCycle`, the bench core, with its `MeterChannel`):
// the wanted settings, the readings, the latches, the power limits and the update cycle live
// there; the panel sends the user's edits to it, passes the window's cycle calls on and shows
// what it holds.
//
// Every exchange first selects this panel's meter on the shared driver. The send and read
// halves stay paired: a read half reads the replies of exactly the commands its send half
// wrote, whatever flags changed in between (user edits run during reply waits).

#include "bench/meter_channel.h"
#include "bench/meter_cycle.h"
#include "meter/efficiency_meter_setup.h"
#include "panels/power_limits.h"
#include "panels/servo_loop.h"

#include <QFrame>

#include <memory>

class t_efficiency_meter;
class GpibInstrumentDriver;
class Tcontrol_frame;
class Tgpib_frame;
class Tpwm_frame;
class Tsetup_frame;
class QLabel;
class QPushButton;
class QRadioButton;
class QTabWidget;

class Tefficiency_meter_frame : public QFrame {
    Q_OBJECT
    Q_PROPERTY(bool busy READ busy WRITE set_busy)
    Q_PROPERTY(int meter_number READ meter_number WRITE set_meter_number)
    Q_PROPERTY(bool error READ error)
    Q_PROPERTY(QString description READ description)
    Q_PROPERTY(QString serial_number READ serial_number WRITE set_serial_number)
    Q_PROPERTY(QString setup_file_name READ setup_file_name WRITE set_setup_file_name)
    Q_PROPERTY(double input_power READ input_power)
    Q_PROPERTY(double output_power READ output_power)
    Q_PROPERTY(double current_1 READ current_1)
    Q_PROPERTY(double voltage_1 READ voltage_1)
    Q_PROPERTY(double current_2 READ current_2)
    Q_PROPERTY(double voltage_2 READ voltage_2)
    Q_PROPERTY(double servo_value READ servo_value)
    Q_PROPERTY(bool upload_firmware_aborted READ upload_firmware_aborted)
    Q_PROPERTY(bool servo_overange READ servo_overange WRITE set_servo_overange)
    Q_PROPERTY(bool servo_count_error READ servo_count_error WRITE set_servo_count_error)
    Q_PROPERTY(bool settling_in_progress READ settling_in_progress)
    Q_PROPERTY(bool current_tracking READ current_tracking WRITE set_current_tracking)
    Q_PROPERTY(bool servo_enabled READ servo_enabled WRITE set_servo_enabled)
    Q_PROPERTY(QString servo_units READ servo_units)
    Q_PROPERTY(bool servo_calculating_slope READ servo_calculating_slope)
    Q_PROPERTY(bool current_sum READ current_sum WRITE set_current_sum)
    Q_PROPERTY(double current_ratio READ current_ratio WRITE set_current_ratio)
    Q_PROPERTY(bool gpib_error READ gpib_error)
    Q_PROPERTY(QString gpib_error_description READ gpib_error_description)

public:
    explicit Tefficiency_meter_frame(QWidget *parent = nullptr);
    ~Tefficiency_meter_frame() override;

    // ---- Published properties ----
    bool busy() const { return cycle_.servo().busy; }
    void set_busy(bool b) { cycle_.servo().busy = b; }
    int meter_number() const { return cycle_.meter_number(); }
    void set_meter_number(int n) { cycle_.set_meter_number(n); }
    void set_meter(t_efficiency_meter *meter) { cycle_.set_driver(meter); }
    t_efficiency_meter *meter() const { return cycle_.driver(); }
    bool error() const { return cycle_.error(); }
    QString description() const { return cycle_.description(); }
    QString serial_number() const { return cycle_.serial_number(); }
    void set_serial_number(const QString &serial) { cycle_.set_serial_number(serial); }
    QString setup_file_name() const { return setup_file_name_; }
    void set_setup_file_name(const QString &file) { setup_file_name_ = file; }
    double input_power() const { return cycle_.input_power(); }   // W
    double output_power() const { return cycle_.output_power(); } // W
    double current_1() const { return setup_.i1; }
    double voltage_1() const { return setup_.v1; }
    double current_2() const { return setup_.i2; }
    double voltage_2() const { return setup_.v2; }
    double servo_value() const { return setup_.servo_measured_value; }
    bool upload_firmware_aborted() const { return setup_.firmware_update_in_progress; }
    bool servo_overange() const { return cycle_.servo().overange; }
    void set_servo_overange(bool b) { cycle_.servo().overange = b; }
    bool servo_count_error() const { return cycle_.servo().count_error; }
    void set_servo_count_error(bool b) { cycle_.servo().count_error = b; }
    bool settling_in_progress() const { return cycle_.settling_in_progress(); }
    bool current_tracking() const { return setup_.current_tracking; }
    void set_current_tracking(bool b) { setup_.current_tracking = b; }
    bool servo_enabled() const { return setup_.servo_enabled; }
    void set_servo_enabled(bool b);
    QString servo_units() const { return setup_.servo_units; }
    bool servo_calculating_slope() const { return !cycle_.servo().probe_applied; }
    bool current_sum() const { return setup_.current_summing; }
    void set_current_sum(bool b) { setup_.current_summing = b; }
    double current_ratio() const { return setup_.current_ratio; }
    void set_current_ratio(double r) { setup_.current_ratio = r; }
    bool gpib_error() const { return cycle_.gpib_error(); }
    QString gpib_error_description() const { return cycle_.gpib_error_description(); }

    // ---- Operations (the cycle's, passed on; the panel shows what they change) ----
    void initialize();
    void load_setup(const QString &file) { cycle_.load_setup(file); }
    void save_setup(const QString &file) { cycle_.save_setup(file); }
    void send_settings() { cycle_.send_settings(); }
    void collect_settings_replies() { cycle_.collect_settings_replies(); }
    void request_measurement() { cycle_.request_measurement(); }
    void update_readings() { cycle_.update_readings(); }
    // Shows the last readings in the six read-outs. Readings arrive with every tick; the
    // main window shows them at a pace the eye can follow (painting every tick would cost
    // more than the measurement itself).
    void refresh_readouts();
    void request_temperatures() { cycle_.request_temperatures(); }
    void read_temperatures() { cycle_.read_temperatures(); }
    void servo_step() { cycle_.servo_step(); }
    void servo_read() { cycle_.servo_read(); }
    void clear_link_error() { cycle_.clear_link_error(); }
    void safe_outputs() { cycle_.safe_outputs(); }
    void shutdown_meter() { cycle_.suspend(); }
    void show_firmware_version();
    void update_panel_states();
    QStringList get_labels() const { return cycle_.labels(); }
    void set_labels(const QStringList &labels) { cycle_.set_labels(labels); }
    bool send_gpib_supply(double current, double voltage) { return cycle_.send_gpib_supply(current, voltage); }
    bool send_gpib_load(double current, double voltage) { return cycle_.send_gpib_load(current, voltage); }
    int settling_time() const { return cycle_.settling_time(); } // ms
    // Pause before a GPIB instrument that failed to open is tried again.
    static constexpr int gpib_reopen_interval_ms = MeterCycle::gpib_reopen_interval_ms;
    // Replaces the two VISA instrument drivers (tests use drivers of their own).
    void set_gpib_instrument_drivers(std::unique_ptr<GpibInstrumentDriver> supply,
                                     std::unique_ptr<GpibInstrumentDriver> load)
    {
        cycle_.set_gpib_instrument_drivers(std::move(supply), std::move(load));
    }

    void efficiency_calculation_change();
    void bt_identifyClick() { cycle_.request_identify(); }

    t_efficiency_meter_setup &setup() { return setup_; }
    const t_efficiency_meter_setup &setup() const { return setup_; }
    bool regulator_limit() const { return channel_.regulator_latch().latched(); }
    bool load_limit() const { return channel_.load_latch().latched(); }
    MeterChannel &channel() { return channel_; }
    const MeterChannel &channel() const { return channel_; }
    MeterCycle &cycle() { return cycle_; }

    // ---- Controls ----
    QLabel *lb_serial_number, *lb_firmware;
    QLabel *Label8, *lb_regulator_heatsink_temperature, *Label9, *lb_load_heatsink_temperature;
    QLabel *Label11, *lb_usb_voltage;
    QPushButton *bt_identify;
    QFrame *pn_1, *pn_2;
    QWidget *ds_voltage_1, *ds_current_1, *ds_power_1, *ds_voltage_2, *ds_current_2, *ds_power_2;
    QRadioButton *rb_calculation_ignore_1, *rb_calculation_input_1, *rb_calculation_output_1;
    QRadioButton *rb_calculation_ignore_2, *rb_calculation_input_2, *rb_calculation_output_2;
    QTabWidget *pc_control;
    Tcontrol_frame *control_frame;
    Tpwm_frame *pwm_frame;
    Tsetup_frame *setup_frame;
    Tgpib_frame *gpib_frame;

signals:
    // A protective action the panel took on its own: a setting cut to a power limit, a
    // heatsink latch set or released, a servo that stopped or gave up. The text names the
    // meter ("Meter 1: ...").
    void protective_action(const QString &text);

private:
    void announce(const QString &what);
    // What a cycle step left stale in the sub-panels.
    void refresh_view(MeterCycle::ViewPart part);
    void show_heatsink(QLabel *label, double temperature, const HeatsinkLatch &latch);

    MeterCycle cycle_;
    MeterChannel &channel_ = cycle_.channel();
    t_efficiency_meter_setup &setup_ = cycle_.setup();
    QString setup_file_name_ = QStringLiteral("PX2400.ini");
};
