#pragma once
// TForm1: the calibration program's window. A row of pages, one per calibration topic, each
// a numbered list of steps; every step button sends a short sequence of meter commands and
// most steps take a reading typed from an external instrument. A timer finds the meter and
// shows its serial number and firmware version in the status bar.
//
// Beyond the plain command sequences the window guards the meter's calibration: a typed
// reading that is empty, not a number or outside its field's limits sends nothing; a reading
// that would give a constant the meter cannot hold is refused; a step whose exchange fails
// stops at once, the window shows " No Meter Found", and no SAVE_CALIBRATION goes out until a
// calibration step has succeeded again. A Calibrate step uses only Set steps (and load
// settings) that succeeded on the meter connected now. Without a meter, buttons send nothing
// and say "No meter connected". The page's controls are disabled while a step runs. The
// reason of every refusal is shown in the message line under the pages.

#include "calibration/calibration_meter.h"

#include <QMainWindow>
#include <QMessageBox>

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStatusBar;
class QTabWidget;
class QTimer;
class TNumEdit;
class UsbBackend;

class TForm1 : public QMainWindow
{
    Q_OBJECT

  public:
    explicit TForm1(UsbBackend &backend, QWidget *parent = nullptr);

    // The timer's work; tests call it directly.
    void Timer1Timer();
    void start_timer();
    // Shows the page with this title; false when there is none.
    bool show_page(const QString &title);

    t_calibration_meter &meter() { return meter_; }
    bool connected() const { return connected_; }
    QString panel_text(int panel) const;
    QString message_text() const;
    std::uint16_t load_code() const { return load_code_; }
    double nominal_current() const { return nominal_current_; } // A
    std::uint8_t current_range() const { return current_range_; }

    // Page names, in order.
    static const std::array<const char *, 10> page_names;

    // Asks the user a question (text, the buttons offered) and gives the button chosen; the
    // default shows a message box. Tests and unattended runs install their own.
    using Question = std::function<QMessageBox::StandardButton(const QString &, QMessageBox::StandardButtons)>;
    void set_question(Question question) { question_ = std::move(question); }
    // Calibrations were sent to the meter (load codes, current meters, offsets, heatsink T1)
    // and no SAVE_CALIBRATION has succeeded since.
    bool unsaved_calibration() const { return unsaved_; }
    // The next close asks nothing (a shutdown signal: nobody is there to answer).
    void close_without_questions() { ask_on_close_ = false; }

  signals:
    void status_changed(); // a status panel or the message changed

  protected:
    // Closing leaves the meter in the neutral state (load off, outputs at 0 V, PWM off), so
    // no step's current or voltage stays on after the program, whatever the last step did; a
    // close asked for during a step waits for the step's end. With calibrations sent but not
    // saved it asks first.
    void closeEvent(QCloseEvent *event) override;

  private:
    // plain: sends, stores nothing; stores: sends calibration the meter keeps only until it is
    // saved; calibrates: a calibration followed by its save; saves: SAVE_CALIBRATION alone.
    enum class StepKind { plain, stores, calibrates, saves };
    // A Set step (or a load setting) that succeeded, and on which connection of the meter.
    struct SetPoint {
        std::uint16_t code = 0;
        int connection = -1; // -1: not set, or the step failed
    };
    // The load the Low I or High I page drives, once GET_LOAD_CODE and SET_LOAD_CODE of a
    // digit with a nominal current have succeeded.
    struct LoadSetting {
        bool high = false;
        int range = 0;
        int digit = 0;
        int connection = -1;
    };
    bool on_this_meter(int connection) const { return connected_ && connection == connection_; }
    // Range and digit of the Low I (false) or High I (true) selectors.
    std::pair<int, int> selected_load(bool high) const;
    // The load of that page as now selected, set on this meter; else says why and false.
    bool load_ready(bool high);
    // The neutral state on closing: every command tried even when one fails; false when
    // the meter did not acknowledge them all.
    bool send_neutral_state_on_close();
    QMessageBox::StandardButton ask(const QString &text, QMessageBox::StandardButtons buttons);
    void set_steps_enabled(bool enabled);
    // Runs one step's commands with the guards described above; false when refused or failed.
    bool run_step(StepKind kind, const std::function<void()> &body);
    void meter_lost();
    // Autoranges on, load off, both voltage outputs and the regulator at 0 V, PWM off.
    void send_neutral_state();
    void show_message(const QString &text);
    void set_panel(int panel, const QString &text);
    // A typed reading checked against its field's limits; empty after showing why.
    std::optional<double> entry_value(TNumEdit *field, const QString &what);
    QWidget *load_code_steppers(QWidget *parent, std::array<const char *, 4> names, bool high_current);
    // The two DVM readings of a two-point page, once both read, both Set steps have run and
    // the line through them is one the meter can hold; otherwise says why and gives nothing.
    std::optional<std::pair<double, double>> two_point_readings(TNumEdit *low_field, TNumEdit *high_field,
                                                                const SetPoint &low, const SetPoint &high,
                                                                double (*nominal)(std::uint16_t));

    void build_pages();
    QWidget *page_vm_zero();
    QWidget *page_vm_fs();
    QWidget *page_regulator();
    QWidget *page_pwm();
    QWidget *page_vout(int channel);
    QWidget *page_low_current();
    QWidget *page_high_current();
    QWidget *page_heatsink(int sensor);

    // ---- Handlers (named as the controls they serve) ----
    void pc_mainChange(int index);
    void bt_calibrate_voltmeter_offsetClick();
    void bt_test_voltmeter_offsetClick();
    void bt_calibrate_voltmeter_fsClick();
    void bt_test_voltmeter_fsClick();
    void set_regulator_code(std::uint16_t code, bool high);
    void bt_calibrate_regulatorClick();
    void bt_set_regulatorClick();
    void set_pwm_code(std::uint16_t code, bool high);
    void bt_calibrate_pwmClick();
    void bt_test_pwmClick();
    void set_vout_code(int channel, std::uint16_t code, bool high);
    void calibrate_vout(int channel);
    void test_vout(int channel);
    // The load of the Low I (false) or High I (true) page: range and digit from its selectors.
    void apply_load(bool high);
    void low_current_selection_changed();
    void step_load_code(bool high, int delta);
    void bt_calibrate_current_meter_offsetClick();
    void cb_calibrate_current_meterChange(int index);
    void calibrate_current_meters(double amps, bool high);
    void bt_calibrate_current_meterClick();
    void save_calibration_step();
    void test_current(bool high);
    void fill_high_current_digits();
    void high_current_selection_changed();
    void cb_high_current_calibrateChange(int index);
    void bt_high_current_calibrateClick();
    void heatsink_set_t1(int sensor);
    void heatsink_off(int sensor);
    void heatsink_calibrate(int sensor);
    void heatsink_test(int sensor);

    t_calibration_meter meter_;
    QTimer *Timer1 = nullptr;
    bool connected_ = false;
    int last_meter_count_ = 0;
    bool busy_ = false;        // a step is sending its commands
    bool step_failed_ = false; // the last step that sent commands failed; no save until a calibration succeeds
    bool close_requested_ = false;

    int connection_ = 0;       // counts connection sequences and lost meters
    bool unsaved_ = false;
    bool ask_on_close_ = true;
    Question question_;

    std::uint16_t load_code_ = 0;
    std::optional<LoadSetting> load_setting_;
    SetPoint regulator_low_, regulator_high_;
    std::array<SetPoint, 2> vout_low_{}, vout_high_{};
    std::array<double, 2> vout_low_value_{}, vout_high_value_{}; // V
    SetPoint pwm_low_, pwm_high_;
    std::uint8_t current_range_ = 0;
    double nominal_current_ = 0;                 // A
    std::array<double, 2> heatsink_t1_{-1, -1};  // degC sent with Set T1; -1 before
    std::array<int, 2> heatsink_t1_connection_{-1, -1};
    std::array<double, 2> heatsink_meter_t1_{};  // degC the meter read just before Set T1

    // ---- Controls ----
    QTabWidget *pc_main = nullptr;
    QStatusBar *sb_main = nullptr;
    std::array<QLabel *, 3> panels_{};
    QLabel *lb_message = nullptr;
    QWidget *focus_before_step_ = nullptr;

    QLabel *lb_voltmeter1_offset = nullptr, *lb_voltmeter2_offset = nullptr;
    TNumEdit *ed_voltmeter_fs_cal = nullptr, *ed_voltmeter_fs_test = nullptr;
    QLabel *lb_voltmeter1_fs = nullptr, *lb_voltmeter2_fs = nullptr;
    TNumEdit *ed_regulator_low = nullptr, *ed_regulator_high = nullptr, *ed_regulator_value = nullptr;
    TNumEdit *ed_pwm_low = nullptr, *ed_pwm_high = nullptr, *ed_test_pwm = nullptr;
    std::array<TNumEdit *, 2> ed_voltage_low{}, ed_voltage_high{}, ed_voltage_test_value{};

    QComboBox *cb_current_range = nullptr, *cb_current_digit = nullptr, *cb_calibrate_current_meter = nullptr;
    QLineEdit *ed_current_low_value = nullptr;
    TNumEdit *ed_current_meter = nullptr;
    QLabel *lb_low_current_1 = nullptr, *lb_low_current_2 = nullptr;

    QComboBox *cb_high_current_range = nullptr, *cb_high_current_digit = nullptr, *cb_high_current_calibrate = nullptr;
    TNumEdit *ed_sense_resistor = nullptr, *ed_high_current_calibrate_value = nullptr;
    QLineEdit *ed_high_current_value = nullptr;
    QLabel *lb_high_current_1 = nullptr, *lb_high_current_2 = nullptr;

    std::array<TNumEdit *, 2> ne_hs_t1{}, ne_hs_t2{}, ne_hs_test{};
};
