#pragma once
// Tsetup_frame: the "Setup" tab of a meter panel: conversion rates, the settling delay
// (fixed, or computed from an input capacitance), load or current-meter mode, and the
// compensation of the two current meters. Edits go into the record and are marked pending.

#include <QFrame>

struct t_efficiency_meter_setup;
class QCheckBox;
class QComboBox;
class QLabel;
class QRadioButton;

class Tsetup_frame : public QFrame {
    Q_OBJECT

public:
    explicit Tsetup_frame(t_efficiency_meter_setup &setup, QWidget *parent = nullptr);

    void refresh_setup_panel();
    void store_setup() { update_setup(); }
    void update_setup();
    void rb_load_click();

    QLabel *Label1, *Label2, *Label3, *Label4, *Label7, *Label8;
    QCheckBox *cb_auto_settling;
    QWidget *tb_settling_time;
    QWidget *ee_input_capacitance;
    QComboBox *cb_measurement_conversion_rate, *cb_autorange_conversion_rate;
    QRadioButton *rb_load, *rb_meter;
    QCheckBox *cb_compensate_current_meter1, *cb_compensate_current_meter2;

private:
    void apply_enabling();

    t_efficiency_meter_setup &setup;
    bool store_edits = true;
};
