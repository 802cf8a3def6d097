// The main window's master current routines: keep the group of summing and tracking meters
// up to date and hand each member its share of the master current. Both run inside the
// apply step, so every current they set reaches the meters in the same batch.
#include "app/fm_px240.h"

#include "panels/EfficiencyMeterFrame.h"
#include "panels/control_frame_unit.h"
#include "panels/current_control_form_unit.h"

void Tfm_px240::update_current_group()
{
    // Cleared first and set again below when any meter's load changed, the master's load changed,
    // a sweep is starting or the group is reset.
    distribution_needed_ = false;
    // With fewer than two panels there is no group, so the master control is hidden and no counts
    // are taken.
    if (panel_count_ < 2) {
        fm_current_control_->hide();
        return;
    }
    int summing = 0, tracking = 0;
    bool group_reset = false;
    for (int i = 0; i < panel_count_; ++i) {
        const t_efficiency_meter_setup &s = panels_[i]->setup();
        if (panels_[i]->current_sum())
            ++summing;
        if (panels_[i]->current_tracking())
            ++tracking;
        if (s.group_changed || s.over_temperature)
            group_reset = true;
        if (s.load_changed)
            distribution_needed_ = true;
    }
    t_efficiency_meter_setup &master = fm_current_control_->setup;
    // Each summing meter adds 30 to the master's maximum, so three summing meters allow 90; with
    // none the maximum stays 30.
    master.maximum_current = summing > 0 ? 30.0 * summing : 30.0;
    master.summing_count = summing;
    if (master.load_changed || state_ == BenchState::sweep_starting)
        distribution_needed_ = true;
    if (summing > 0 || tracking > 0) {
        if (!fm_current_control_->isVisible())
            fm_current_control_->show();
    } else {
        fm_current_control_->hide();
    }
    const bool group_counts_changed = summing != summing_meters_ || tracking != tracking_meters_;
    summing_meters_ = summing;
    tracking_meters_ = tracking;
    // Refilling the meter selectors with the new counts keeps the load fields' maximum in step
    // with the group's size.
    if (group_counts_changed)
        refill_meter_selectors(); // with the new counts: the load fields' maximum follows them
    // A changed group or an over-temperature meter zeroes every meter's load and panel current and
    // the master current, then marks every load as changed.
    if (group_reset) {
        refill_meter_selectors();
        for (int i = 0; i < panel_count_; ++i) {
            t_efficiency_meter_setup &s = panels_[i]->setup();
            s.load_current = 0;
            s.panel_current = 0;
            panels_[i]->control_frame->refresh_load();
            s.group_changed = false;
            s.load_changed = true;
        }
        fm_current_control_->set_master_current(0);
        distribution_needed_ = true;
    }
}

void Tfm_px240::distribute_master_current(double master_current)
{
    // A lone meter cannot share a current: its summing and tracking are switched off and it is
    // marked as a single meter.
    if (panel_count_ < 2) {
        if (panel_count_ == 1) {
            Tefficiency_meter_frame *only = panels_[0];
            if (only->current_sum() || only->current_tracking()) {
                only->set_current_sum(false);
                only->set_current_tracking(false);
                only->control_frame->update_load_enables();
            }
            only->setup().single_meter = true;
        }
        return;
    }
    // Runs only when the group has members and something asked for a distribution; clearing the
    // flag makes each request distribute once.
    if (!(summing_meters_ > 0 || tracking_meters_ > 0) || !distribution_needed_)
        return;
    distribution_needed_ = false;
    for (int i = 0; i < panel_count_; ++i) {
        t_efficiency_meter_setup &s = panels_[i]->setup();
        s.single_meter = false;
        if (s.current_summing) {
            // Summing meters split the master current evenly, so 12 A over three summing meters
            // gives 4 A each.
            s.load_current = s.panel_current = master_current / summing_meters_;
            panels_[i]->control_frame->refresh_load();
            s.load_changed = true;
        }
        if (s.current_tracking) {
            // A tracking meter takes the master current times its ratio, so 12 A at 0.5 gives 6 A;
            // this assignment comes after the summing share, so a meter with both flags ends with
            // this value.
            s.load_current = s.panel_current = master_current * s.current_ratio;
            panels_[i]->control_frame->refresh_load();
            s.load_changed = true;
        }
    }
}
