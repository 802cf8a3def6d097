#include "python/sweep_runner.h"

#include "bench/run_journal.h"
#include "bench/sweep_record.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "panels/bench_totals.h"

#include <QString>

#include <cmath>

namespace {

bool supported(int source)
{
    return source == sweep_internal_load || source == sweep_regulator || source == sweep_duty_cycle ||
           source == sweep_clock_frequency || source == sweep_v1_plus || source == sweep_v2_plus ||
           source == sweep_time;
}

// Efficiency is the y value the Maximum dY rule watches (the y axis's first choice).
constexpr int efficiency_selection = 1;
// A time sweep's wait is cut into slices so a stop is seen within one.
constexpr int wait_slice_ms = 50;

} // namespace

SweepRunner::SweepRunner(std::shared_ptr<BenchSession> session, std::shared_ptr<RunJournal> journal,
                         SweepOrder request)
    : session_(std::move(session)), journal_(std::move(journal)), request_(std::move(request))
{
    const SweepSettings &s = request_.settings;
    const QString problem = validate_sweep_settings(s);
    if (!problem.isEmpty())
        throw BridgeError(problem.toStdString());
    if (!supported(s.source))
        throw BridgeError("the sweep variable \"" + sweep_source_names().at(s.source).toStdString() +
                          "\" needs the window (a GPIB instrument or the servo loop)");
    if (!s.step_values.empty() && (s.step_source < 0 || !supported(s.step_source) || s.step_source == sweep_time))
        throw BridgeError("the step variable needs a step_source the bridge drives (Internal Load, Regulator, "
                          "Duty Cycle, Clock Frequency, V1+ or V2+)");
    const int count = session_->meter_count();
    if (count == 0)
        throw BridgeError("no meter connected");
    for (int m : {request_.meter, request_.step_meter})
        if (m < 1 || m > count)
            throw BridgeError("Meter #" + std::to_string(m) + " not connected");
    session_->channel(0); // a closed bench refuses
}

SweepRunner::~SweepRunner()
{
    try {
        stop();
    } catch (...) {
        // the bench's close brings the meters to their safe state in any case
    }
}

void SweepRunner::apply(int source, int meter_index, double x)
{
    MeterChannel &c = session_->channel(meter_index);
    t_efficiency_meter_setup &s = c.wanted();
    auto change = [&](ChannelSetting what) {
        const ChannelChange r = c.change(what, x, ChangeOrigin::program);
        session_->check_link(meter_index);
        if (!r.accepted)
            throw BridgeError(r.problem.toStdString());
    };
    switch (source) {
    case sweep_internal_load:
        change(ChannelSetting::load_current);
        break;
    case sweep_regulator:
        change(ChannelSetting::regulator_voltage);
        break;
    case sweep_v1_plus:
        change(ChannelSetting::vout1);
        break;
    case sweep_v2_plus:
        change(ChannelSetting::vout2);
        break;
    case sweep_duty_cycle:
    case sweep_clock_frequency: {
        s.pwm_output_enabled = true;
        if (source == sweep_duty_cycle) {
            s.pwm_source = 1;
            s.pwm_duty_cycle = x / 100;
        } else {
            s.pwm_source = 0;
            s.pwm_clock_frequency = x;
        }
        t_efficiency_meter &m = session_->driver();
        m.select_meter(meter_index);
        m.send_pwm_clock(s);
        m.read_slow_ack();
        c.outputs_sent();
        session_->check_link(meter_index);
        c.recheck_limits();
        session_->check_link(meter_index);
        break;
    }
    default:
        break; // Time: the value only counts minutes
    }
}

void SweepRunner::begin()
{
    started_ = true;
    const SweepSettings &s = request_.settings;
    state_.dy_resolution = dy_resolution_for(efficiency_selection, s.source);
    begin_sweep(state_, s, 0);
    std::vector<QStringList> labels;
    for (int i = 0; i < session_->meter_count(); ++i) {
        const t_efficiency_meter_setup &m = session_->channel(i).wanted();
        labels.push_back({m.voltage1_label, m.current1_label, m.voltage2_label, m.current2_label});
    }
    header_ = data_header(s.source, labels, {});
    if (s.source == sweep_internal_load || (state_.stepping && s.step_source == sweep_internal_load)) {
        // The load takes the swept current only while it is on.
        const int index = (s.source == sweep_internal_load ? request_.meter : request_.step_meter) - 1;
        MeterChannel &c = session_->channel(index);
        c.wanted().load_enabled = true;
        c.enable_load();
        session_->check_link(index);
    }
    apply(s.source, request_.meter - 1, state_.sweep_value);
    if (state_.stepping)
        apply(s.step_source, request_.step_meter - 1, state_.step_value);
    if (journal_ && journal_->is_open()) {
        QStringList serials, firmware;
        for (const std::string &serial : session_->serials())
            serials << QString::fromStdString(serial);
        for (const std::string &version : session_->firmware_versions())
            firmware << QString::fromStdString(version);
        run_ = journal_->begin_run(sweep_settings_text(s), serials, header_, firmware);
    }
}

QStringList SweepRunner::record(const SweepPointResult &point, const std::vector<double> &readings,
                                double efficiency, double loss)
{
    const int sweep_meter = request_.meter - 1;
    SweepColumnInput in;
    in.source = state_.settings.source;
    in.set_value = point.recorded_x;
    in.measured_i2 = readings[std::size_t(sweep_meter) * 4 + 3];
    QStringList cells;
    cells << QString::number(point.recorded_curve) << format_exponent_cell(sweep_column_value(in))
          << format_fixed_cell(efficiency, 1) << format_exponent_cell(loss);
    for (std::size_t i = 0; i + 3 < readings.size(); i += 4)
        cells << format_fixed_cell(readings[i], 4) << format_exponent_cell(readings[i + 1])
              << format_fixed_cell(readings[i + 2], 4) << format_exponent_cell(readings[i + 3]);
    return cells;
}

std::optional<QStringList> SweepRunner::next_row(const std::function<bool()> &should_stop)
{
    if (finished_)
        return std::nullopt;
    if (!started_)
        begin();
    while (!finished_) {
        if (should_stop && should_stop()) {
            stop();
            return std::nullopt;
        }
        // A time sweep's next point waits for its interval; a stop is seen within a slice.
        while (wait_until_ms_ > app_clock().now_ms()) {
            app_clock().wait_ms(int(std::min<long long>(wait_slice_ms, wait_until_ms_ - app_clock().now_ms())));
            if (should_stop && should_stop()) {
                stop();
                return std::nullopt;
            }
        }
        // Every meter measured, then the totals the efficiency and loss columns show.
        std::vector<double> readings;
        std::vector<ChannelPowers> powers;
        for (int i = 0; i < session_->meter_count(); ++i) {
            MeterChannel &c = session_->channel(i);
            if (!c.measure_now()) {
                const QString fault = QStringLiteral("Sweep ended: no valid reading from meter %1; the point was not recorded")
                                          .arg(QString::fromStdString(session_->serial(i)));
                session_->driver().clear_error();
                try {
                    finish(fault);
                } catch (const BridgeError &) {
                    // the meter that failed may refuse the start value too; the fault is what counts
                }
                throw BridgeError(fault.toStdString());
            }
            const t_efficiency_meter_setup &s = c.wanted();
            readings.insert(readings.end(), {s.v1, s.i1, s.v2, s.i2});
            powers.push_back({s.p1, s.p2, s.efficiency_calculation_1, s.efficiency_calculation_2});
        }
        const BenchTotals totals = compute_bench_totals(powers);
        state_.y_value = totals.efficiency;
        const SweepPointResult point = sweep_step(state_);
        std::optional<QStringList> row;
        if (point.accepted) {
            row = record(point, readings, totals.efficiency, totals.input_power - totals.output_power);
            if (journal_ && run_ != 0 && !journal_->append_point(run_, *row))
                run_ = 0; // the rows go on; the journal has stopped (its error says why)
            rows_.push_back(*row);
        }
        if (state_.sweep_finished) {
            finish({});
        } else {
            if (point.apply_sweep)
                apply(state_.settings.source, request_.meter - 1, state_.sweep_value);
            if (point.apply_step)
                apply(state_.settings.step_source, request_.step_meter - 1, state_.step_value);
            if (state_.time_sweep())
                wait_until_ms_ = app_clock().now_ms() + 1000LL * time_sweep_interval_s(state_);
        }
        if (row)
            return row;
    }
    return std::nullopt;
}

void SweepRunner::finish(const QString &ending)
{
    if (finished_)
        return;
    finished_ = true;
    if (journal_ && run_ != 0) {
        if (state_.retries > 0)
            journal_->add_note(run_, QStringLiteral("warning"),
                               QStringLiteral("Maximum dY dropped %1 points and measured closer to the last one")
                                   .arg(state_.retries));
        if (!ending.isEmpty())
            journal_->add_note(run_, QStringLiteral("warning"), ending);
        journal_->finish_run(run_);
    }
    // The swept output goes back to where the user started it.
    if (!session_->closed()) {
        apply(state_.settings.source, request_.meter - 1,
              state_.time_sweep() ? 0.0 : state_.settings.start);
        if (state_.stepping)
            apply(state_.settings.step_source, request_.step_meter - 1, state_.settings.step_values.front());
    }
}

void SweepRunner::stop()
{
    if (!started_ || finished_) {
        finished_ = true;
        return;
    }
    finish(QStringLiteral("Sweep stopped before its end"));
}
