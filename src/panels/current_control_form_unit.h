#pragma once
// Tfm_current_control: the small "PX2400 Master Current Control" window that sets the master
// current shared by the summing meters and followed by the tracking meters. It only stores
// into its own record; the main window distributes the current in its next apply step.

#include "meter/efficiency_meter_setup.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QPushButton;

class Tfm_current_control : public QWidget {
    Q_OBJECT

public:
    explicit Tfm_current_control(QWidget *parent = nullptr);

    void disable_controls() { set_controls_enabled(false); }
    void enable_controls() { set_controls_enabled(true); }
    void set_master_current(double amps);
    void show_master_current(double amps);
    double track_current() const;

    void ee_current_1ValueChange();
    void tb_current_1ValueChange();
    void bt_zero_1Click();
    void cb_range_1Change();

    // The window's own record: load current (the master current), panel current, load
    // changed, maximum current, summing count, echo current.
    t_efficiency_meter_setup setup;

    QLabel *Label2, *Label3;
    QComboBox *cb_range_1;
    QPushButton *bt_zero_1;
    QWidget *ee_current_1;
    QWidget *tb_current_1;

private:
    void set_controls_enabled(bool enabled);
};
