/*
 * Edits the GPIB settings of one meter's setup record: a command template, address, value and
 * maximum for the supply and for the electronic load. refresh copies the record into the widgets
 * with suppress_updates set, so the index-change signals it triggers do not write back, and it
 * clears gpib_changed. update_setup copies every widget back into the record and sets
 * gpib_changed. Only the two SEND buttons and the two address lists call update_setup, so other
 * edits reach the record when one of these is used. The SEND buttons also raise the matching
 * send-requested flag for the meter panel.
 */
#include "panels/gpib_frame.h"

#include "meter/efficiency_meter_setup.h"
#include "panels/panel_widgets.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {
// Item i has the text i, so a list index is the GPIB address itself, from 0 to 30. Address 5 is
// selected at the start.
QComboBox *address_list(QWidget *parent, const QString &name)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(name);
    for (int address = 0; address <= 30; ++address)
        combo->addItem(QString::number(address));
    combo->setCurrentIndex(5);
    return combo;
}
} // namespace

Tgpib_frame::Tgpib_frame(t_efficiency_meter_setup &setup, QWidget *parent) : QFrame(parent), setup(setup)
{
    setObjectName(QStringLiteral("gpib_frame"));
    // gpib_command_text later replaces "%V" with the voltage and "%I" with the current. The load
    // template below uses "%I".
    ed_gpib_ps_command = new QLineEdit(QStringLiteral("APPL P6V,%V,1"), this);
    ed_gpib_ps_command->setObjectName(QStringLiteral("ed_gpib_ps_command"));
    cb_gpib_ps_address = address_list(this, QStringLiteral("cb_gpib_ps_address"));
    ne_gpib_ps_voltage = make_entry(this, QStringLiteral("ne_gpib_ps_voltage"), {QString(), QStringLiteral("V"), 0, 100, true, 4, true});
    ne_gpib_ps_max_voltage = make_entry(this, QStringLiteral("ne_gpib_ps_max_voltage"), {QString(), QStringLiteral("V"), 0, 100, true, 4, true});
    bt_send_gpib_ps_command = new QPushButton(QStringLiteral("SEND"), this);
    bt_send_gpib_ps_command->setObjectName(QStringLiteral("bt_send_gpib_ps_command"));
    ed_gpib_cl_command = new QLineEdit(QStringLiteral("CURRENT %I"), this);
    ed_gpib_cl_command->setObjectName(QStringLiteral("ed_gpib_cl_command"));
    cb_gpib_cl_address = address_list(this, QStringLiteral("cb_gpib_cl_address"));
    ne_gpib_cl_current = make_entry(this, QStringLiteral("ne_gpib_cl_current"), {QString(), QStringLiteral("A"), 0, 100, true, 6, true, 0, 0, 0, 6});
    ne_gpib_cl_max_current = make_entry(this, QStringLiteral("ne_gpib_cl_max_current"), {QString(), QStringLiteral("A"), 0, 500, true, 4, true});
    bt_send_gpib_cl_command = new QPushButton(QStringLiteral("SEND"), this);
    bt_send_gpib_cl_command->setObjectName(QStringLiteral("bt_send_gpib_cl_command"));

    auto *grid = new QGridLayout(this);
    const QStringList ps_labels{QStringLiteral("GPIB Supply Command"), QStringLiteral("Address"), QStringLiteral("Voltage"),
                                QStringLiteral("Max V")};
    const QStringList cl_labels{QStringLiteral("GPIB Load Command"), QStringLiteral("Address"), QStringLiteral("Current"),
                                QStringLiteral("Max I")};
    const QList<QWidget *> ps_fields{ed_gpib_ps_command, cb_gpib_ps_address, ne_gpib_ps_voltage, ne_gpib_ps_max_voltage};
    const QList<QWidget *> cl_fields{ed_gpib_cl_command, cb_gpib_cl_address, ne_gpib_cl_current, ne_gpib_cl_max_current};
    // There are four columns: the supply's labels on row 0 and its fields on row 1, the load's
    // labels on row 2 and its fields on row 3.
    for (int i = 0; i < 4; ++i) {
        grid->addWidget(new QLabel(ps_labels[i], this), 0, i);
        grid->addWidget(ps_fields[i], 1, i);
        grid->addWidget(new QLabel(cl_labels[i], this), 2, i);
        grid->addWidget(cl_fields[i], 3, i);
    }
    grid->addWidget(bt_send_gpib_ps_command, 1, 4);
    grid->addWidget(bt_send_gpib_cl_command, 3, 4);
    pack_panel_grid(grid);

    // currentIndexChanged also fires when refresh sets the index in code. suppress_updates stops
    // that from storing a half-refreshed record.
    connect(cb_gpib_ps_address, &QComboBox::currentIndexChanged, this, [this] { cb_gpib_ps_addressChange(); });
    connect(cb_gpib_cl_address, &QComboBox::currentIndexChanged, this, [this] { cb_gpib_cl_addressChange(); });
    connect(bt_send_gpib_ps_command, &QPushButton::clicked, this, [this] { bt_send_gpib_ps_commandClick(); });
    connect(bt_send_gpib_cl_command, &QPushButton::clicked, this, [this] { bt_send_gpib_cl_commandClick(); });
}

void Tgpib_frame::refresh()
{
    suppress_updates = true;
    ed_gpib_ps_command->setText(setup.gpib_ps_command);
    // The clamp keeps the index inside the 31 items, so an address of 45 in the record shows as
    // 30.
    cb_gpib_ps_address->setCurrentIndex(std::clamp(setup.gpib_ps_address, 0, 30));
    entry_set_value(ne_gpib_ps_voltage, setup.gpib_ps_voltage);
    entry_set_value(ne_gpib_ps_max_voltage, setup.gpib_ps_max_voltage);
    ed_gpib_cl_command->setText(setup.gpib_cl_command);
    cb_gpib_cl_address->setCurrentIndex(std::clamp(setup.gpib_cl_address, 0, 30));
    entry_set_value(ne_gpib_cl_current, setup.gpib_cl_current);
    entry_set_value(ne_gpib_cl_max_current, setup.gpib_cl_max_current);
    // The widgets now match the record, so nothing is pending until the next update_setup.
    setup.gpib_changed = false;
    suppress_updates = false;
}

void Tgpib_frame::update_setup()
{
    // Skipped during refresh, when the widgets are only partly loaded.
    if (suppress_updates)
        return;
    setup.gpib_ps_command = ed_gpib_ps_command->text();
    // The index equals the address because of how address_list fills the list.
    setup.gpib_ps_address = cb_gpib_ps_address->currentIndex();
    setup.gpib_ps_voltage = entry_value(ne_gpib_ps_voltage);
    setup.gpib_ps_max_voltage = entry_value(ne_gpib_ps_max_voltage);
    setup.gpib_cl_command = ed_gpib_cl_command->text();
    setup.gpib_cl_address = cb_gpib_cl_address->currentIndex();
    setup.gpib_cl_current = entry_value(ne_gpib_cl_current);
    setup.gpib_cl_max_current = entry_value(ne_gpib_cl_max_current);
    setup.gpib_changed = true;
}

void Tgpib_frame::bt_send_gpib_ps_commandClick()
{
    // The request flag is set together with a fresh copy of every field, so the pending send uses
    // what the tab shows now.
    setup.supply_send_requested = true;
    update_setup();
}

void Tgpib_frame::bt_send_gpib_cl_commandClick()
{
    setup.load_send_requested = true;
    update_setup();
}
