/*
 * Builds the master current window and keeps its own setup record in step with three controls: a
 * range list, a track bar and a typed entry. Moving the bar stores its current as both load
 * current and panel current, marks the load changed and sends a postpone-tick request. A typed
 * value first redraws the range and bar with echoing off, then stores the exact typed number.
 * Choosing a range resets the bar to 0 and resizes it. The fourth range's text and top position
 * follow the maximum current.
 */
#include "panels/current_control_form_unit.h"

#include "panels/load_current_scale.h"
#include "panels/panel_widgets.h"
#include "panels/request_event.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>

#include <cmath>

// A tool window whose frame shows only a title bar.
Tfm_current_control::Tfm_current_control(QWidget *parent) : QWidget(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint)
{
    setObjectName(QStringLiteral("fm_current_control"));
    setWindowTitle(QStringLiteral("PX2400 Master Current Control"));
    // The record starts with no master current, nothing pending, and the entry echoing.
    setup.load_current = 0;
    setup.panel_current = 0;
    setup.load_changed = false;
    setup.echo_current = true;
    // 30 A matches the "30A" text of the fourth range item and the entry's maximum.
    // show_master_current later rewrites both from this field.
    setup.maximum_current = 30;
    setup.summing_count = 0;

    Label2 = new QLabel(QStringLiteral("Range"), this);
    Label2->setObjectName(QStringLiteral("Label2"));
    cb_range_1 = new QComboBox(this);
    cb_range_1->setObjectName(QStringLiteral("cb_range_1"));
    cb_range_1->addItems({QStringLiteral("100mA"), QStringLiteral("1A"), QStringLiteral("10A"), QStringLiteral("30A")});
    cb_range_1->setCurrentIndex(0);
    bt_zero_1 = new QPushButton(QStringLiteral("Zero"), this);
    bt_zero_1->setObjectName(QStringLiteral("bt_zero_1"));
    Label3 = new QLabel(QStringLiteral("Current Adjust"), this);
    Label3->setObjectName(QStringLiteral("Label3"));
    ee_current_1 = make_entry(this, QStringLiteral("ee_current_1"), {QStringLiteral(" Current"), QStringLiteral("A"), 0, 30, false, 4, true, -2, 0, 2});
    // The empty caption makes make_track_bar build a plain TValueTrackBar. 370 is
    // track_top_position, the top of the first three ranges.
    tb_current_1 = make_track_bar(this, QStringLiteral("tb_current_1"), {QString(), QString(), 0, 370, 370, 0, 3, false});

    auto *grid = new QGridLayout(this);
    grid->addWidget(Label2, 0, 0);
    grid->addWidget(cb_range_1, 0, 1);
    grid->addWidget(bt_zero_1, 0, 2);
    grid->addWidget(ee_current_1, 0, 3);
    grid->addWidget(Label3, 1, 0);
    grid->addWidget(tb_current_1, 1, 1, 1, 3);
    resize(244, 91);

    on_entry_change(ee_current_1, this, [this] { ee_current_1ValueChange(); });
    on_track_change(tb_current_1, this, [this] { tb_current_1ValueChange(); });
    connect(bt_zero_1, &QPushButton::clicked, this, [this] { bt_zero_1Click(); });
    // activated fires only on a user's choice, so the index changes made in show_master_current do
    // not come back through this connection.
    connect(cb_range_1, &QComboBox::activated, this, [this] { cb_range_1Change(); });
}

void Tfm_current_control::set_controls_enabled(bool enabled)
{
    // The casts give the initializer list a single element type.
    for (QWidget *w : {ee_current_1, tb_current_1, static_cast<QWidget *>(cb_range_1), static_cast<QWidget *>(bt_zero_1),
                       static_cast<QWidget *>(Label2), static_cast<QWidget *>(Label3)})
        w->setEnabled(enabled);
}

double Tfm_current_control::track_current() const
{
    // currentIndex is -1 when nothing is selected; the clamp reads that case as the first range.
    return ::track_current(track_bar_position(tb_current_1), std::max(0, cb_range_1->currentIndex()));
}

void Tfm_current_control::set_master_current(double amps)
{
    setup.load_current = amps;
    setup.panel_current = amps;
    show_master_current(amps);
}

// Redraws every control for a given current. With echo current off, the entry keeps what the user
// typed.
void Tfm_current_control::show_master_current(double amps)
{
    const int selected = cb_range_1->currentIndex();
    // The fourth item names the rounded maximum, so a maximum of 25 shows "25A". The selection is
    // restored afterwards.
    cb_range_1->setItemText(3, QString::number(std::lround(setup.maximum_current)) + QLatin1Char('A'));
    cb_range_1->setCurrentIndex(selected);
    entry_set_maximum(ee_current_1, setup.maximum_current);
    // Example: 0.5 A selects range 1 ("1A", step 10 uA). track_position gives 270 + 0.5/(1000 x 10
    // uA) = 320.
    cb_range_1->setCurrentIndex(track_range_for_current(amps));
    // Called directly because setCurrentIndex does not emit activated.
    cb_range_1Change();
    // When the current is beyond the range's four decades, the bar stays at the 0 where the range
    // change left it.
    if (const auto position = track_position(amps, cb_range_1->currentIndex()))
        track_set_position(tb_current_1, static_cast<int>(std::lround(*position)));
    if (setup.echo_current)
        entry_set_value(ee_current_1, amps);
}

void Tfm_current_control::cb_range_1Change()
{
    // Example: a maximum of 30 A puts the fourth range's top at 300 (track_top_30a). The other
    // ranges use 370. The increments equal the top, so there is one increment per position.
    const int top = cb_range_1->currentIndex() == 3 ? track_top_for_maximum(setup.maximum_current) : track_top_position;
    if (track_bar_position(tb_current_1) == 0)
        tb_current_1ValueChange(); // the move to 0 stores 0 even when the bar is there already
    else
        track_set_position(tb_current_1, 0);
    track_set_range(tb_current_1, 0, top, top);
    // The reset to 0 above marks the load changed; a range choice by itself leaves nothing
    // pending.
    setup.load_changed = false;
}

void Tfm_current_control::tb_current_1ValueChange()
{
    const double amps = track_current();
    setup.load_current = amps;
    setup.panel_current = amps;
    setup.load_changed = true;
    send_request(request_postpone_tick);
    entry_set_value(ee_current_1, amps);
}

void Tfm_current_control::ee_current_1ValueChange()
{
    const double typed = entry_value(ee_current_1);
    setup.echo_current = false;
    // Redrawing moves the bar, and the bar can hold only a rounded current. The typed number is
    // therefore stored after the redraw so that it wins.
    show_master_current(typed);
    setup.echo_current = true;
    setup.load_current = typed;
    setup.panel_current = typed;
    setup.load_changed = true;
    send_request(request_postpone_tick);
}

void Tfm_current_control::bt_zero_1Click()
{
    if (track_bar_position(tb_current_1) == 0)
        tb_current_1ValueChange();
    else
        track_set_position(tb_current_1, 0);
    // The panel current is cleared here as well, whether or not the bar was already at 0.
    setup.panel_current = 0;
}
