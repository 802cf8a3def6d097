#pragma once
// Tcontrol_frame: the "Load/Servo" tab of a meter panel. It edits the operating point in the
// meter's setup record (load current and range, internal or GPIB load, summing and tracking
// with the ratio, regulator voltage, servo settings) and marks the edits pending; the meter
// panel's next apply step sends them. Its refresh operations show the record, which the
// servo, the sweep, the master current window and the scripts change behind its back.

#include <QFrame>

struct t_efficiency_meter_setup;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QRadioButton;

class Tcontrol_frame : public QFrame {
    Q_OBJECT

public:
    explicit Tcontrol_frame(t_efficiency_meter_setup &setup, QWidget *parent = nullptr);

    void show_load_current(double amps);
    void refresh_load();
    void refresh_regulator();
    void refresh_servo();
    void refresh_all();
    void update_load_enables();
    void update_sweep_lock();
    double track_current() const;

    // Handlers (named after their controls).
    void tb_currentValueChange();
    void ee_currentValueChange();
    void bt_zeroClick();
    void cb_rangeChange();
    void cb_sumClick();
    void cb_trackClick();
    void ne_ratioValueChange();
    void ee_regulator_voltageValueChange();
    void tb_regulatorValueChange();
    void servo_setup_change();
    void source_measurement_change();

    QLabel *Label1, *Label2, *Label3, *Label5, *Label6, *Label7, *label8, *Label9, *Label11;
    QComboBox *cb_range;
    QWidget *tb_current;
    QWidget *ee_current;
    QPushButton *bt_zero;
    QRadioButton *rb_internal_current_load, *rb_GPIB_current_load;
    QCheckBox *cb_sum, *cb_track;
    QWidget *ne_ratio;
    QComboBox *cb_servo_measurement_source, *cb_servo_control_source;
    QCheckBox *cb_servo_enabled;
    QWidget *ee_servo_value;
    QWidget *ne_servo_maximum_error, *ne_servo_maximum_step;
    QWidget *ee_regulator_voltage;
    QWidget *tb_regulator;

private:
    void show_servo();
    void update_servo_labels();
    void set_load_controls_enabled(bool enabled);
    // Runs f with `store edits` cleared, restoring the previous state afterwards.
    template <class F> void without_storing(F f);

    t_efficiency_meter_setup &setup;
    bool store_edits = true;
    bool show_values = true;
};
