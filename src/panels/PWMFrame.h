#pragma once
// Tpwm_frame: the "PWM/Vout" tab of a meter panel: the PWM or clock output (on/off, PWM with
// frequency and duty cycle or clock with frequency, output level) and the two control
// voltage outputs. Edits go into the record and are marked pending.

#include <QFrame>

struct t_efficiency_meter_setup;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

class Tpwm_frame : public QFrame {
    Q_OBJECT

public:
    explicit Tpwm_frame(t_efficiency_meter_setup &setup, QWidget *parent = nullptr);

    void refresh_pwm_panel();
    void show_voltage_outputs();
    void show_pwm_settings();
    void update_voltage_locks();
    void update_pwm_sweep_lock();

    void cb_pwm_frequencyChange();
    void ee_pwm_duty_cycleValueChange();
    void tb_pwm_duty_cycleValueChange();
    void ee_clock_frequencyValueChange();
    void tb_clock_frequencyValueChange();
    void tb_pwm_output_voltageValueChange();
    void cb_pwm_enabledClick();
    void rb_pwmClick();
    void rb_clockClick();
    void ne_v1ValueChange();
    void ne_v2ValueChange();
    void tb_v1ValueChange();
    void tb_v2ValueChange();

    QCheckBox *cb_pwm_enabled;
    QWidget *pn_pwm_source;
    QRadioButton *rb_pwm, *rb_clock;
    QLabel *Label3, *Label5, *Label10;
    QComboBox *cb_pwm_frequency;
    QWidget *ee_pwm_duty_cycle, *tb_pwm_duty_cycle;
    QWidget *ee_clock_frequency, *tb_clock_frequency;
    QWidget *tb_pwm_output_voltage;
    QWidget *ne_v1, *tb_v1, *ne_v2, *tb_v2;

private:
    void store_pwm_settings();
    void store_voltage_outputs();
    void apply_enabling();
    void apply_clock_range(double hz);

    t_efficiency_meter_setup &setup;
    bool store_edits = false; // nothing is stored before the first refresh
    bool echo_values = true;
};
