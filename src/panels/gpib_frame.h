#pragma once
// Tgpib_frame: the "GPIB" tab of a meter panel: command template, address and values of the
// GPIB power supply and electronic load. A SEND button or an address change marks the
// command pending; the meter panel sends it at its next cycle.

#include <QFrame>

struct t_efficiency_meter_setup;
class QComboBox;
class QLineEdit;
class QPushButton;

class Tgpib_frame : public QFrame {
    Q_OBJECT

public:
    explicit Tgpib_frame(t_efficiency_meter_setup &setup, QWidget *parent = nullptr);

    void refresh();
    void update_setup();
    void cb_gpib_ps_addressChange() { update_setup(); }
    void cb_gpib_cl_addressChange() { update_setup(); }
    void bt_send_gpib_ps_commandClick();
    void bt_send_gpib_cl_commandClick();

    QLineEdit *ed_gpib_ps_command, *ed_gpib_cl_command;
    QComboBox *cb_gpib_ps_address, *cb_gpib_cl_address;
    QWidget *ne_gpib_ps_voltage, *ne_gpib_ps_max_voltage, *ne_gpib_cl_current, *ne_gpib_cl_max_current;
    QPushButton *bt_send_gpib_ps_command, *bt_send_gpib_cl_command;

private:
    t_efficiency_meter_setup &setup;
    bool suppress_updates = false;
};
