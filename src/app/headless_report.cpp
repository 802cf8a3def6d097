/*
 * Formats the text a headless run prints: one reading line per meter, one line per virtual meter
 * giving the outputs it was left at, and the --stats lines. reading_line is the one shared format,
 * so the window's report and the widget-free bench's report print meters alike.
 */
#include "app/headless_report.h"

#include "app/fm_px240.h"
#include "bench/tick_statistics.h"
#include "meter/protocol.h"
#include "panels/EfficiencyMeterFrame.h"
#include "sim/sim_bench.h"

// Voltages get four decimals, currents six significant digits, and the efficiency two decimals.
// The efficiency is the bench total, so it is the same on every meter's line.
QString reading_line(int meter_number, const QString &serial, double v1, double i1, double v2, double i2,
                     double efficiency)
{
    return QStringLiteral("meter %1 %2 V1=%3 I1=%4 V2=%5 I2=%6 efficiency=%7")
        .arg(meter_number)
        .arg(serial, QString::number(v1, 'f', 4), QString::number(i1, 'g', 6), QString::number(v2, 'f', 4),
             QString::number(i2, 'g', 6), QString::number(efficiency, 'f', 2));
}

QString readings_report(const Tfm_px240 &window)
{
    if (window.panel_count() == 0)
        return QStringLiteral("searching for meters");
    QString report;
    // Meters are numbered from 1 in panel order, and lines are joined by newlines with none at the
    // end.
    for (int i = 0; i < window.panel_count(); ++i) {
        const Tefficiency_meter_frame *p = window.panel(i);
        if (i > 0)
            report += QLatin1Char('\n');
        report += reading_line(i + 1, p->serial_number(), p->voltage_1(), p->current_1(), p->voltage_2(),
                               p->current_2(), window.totals().efficiency);
    }
    return report;
}

QString sim_outputs_line(const QString &serial, double load_current, double vout1, double vout2, double regulator,
                         bool pwm_enabled, bool suspended)
{
    // Each voltage goes through clamp_voltage and the load current through clamp_current before
    // six-digit formatting. The two flags print as 1 or 0.
    const auto volts = [](double v) { return QString::number(meter_protocol::clamp_voltage(v), 'g', 6); };
    return QStringLiteral("sim %1 load=%2 vout1=%3 vout2=%4 regulator=%5 pwm=%6 suspended=%7")
        .arg(serial, QString::number(meter_protocol::clamp_current(load_current), 'g', 6), volts(vout1), volts(vout2), volts(regulator))
        .arg(pwm_enabled ? 1 : 0)
        .arg(suspended ? 1 : 0);
}

void print_sim_outputs(std::FILE *out, SimBench &bench)
{
    // One line per virtual meter, in the order bench.meters() gives them, flushed once after the
    // last.
    for (SimMeter *meter : bench.meters()) {
        const SimMeterState &m = meter->state();
        const QString line = sim_outputs_line(QString::fromStdString(meter->serial_number()), m.load_current, m.vout1,
                                              m.vout2, m.regulator_voltage, m.pwm_enabled, m.suspended);
        std::fprintf(out, "%s\n", qPrintable(line));
    }
    std::fflush(out);
}

void print_tick_statistics(const TickStatistics &ticks, const TickStatistics &link, double elapsed_s)
{
    std::printf("%s\n", qPrintable(stats_line(ticks, elapsed_s)));
    // The link mean is in milliseconds, so its rate is 1000 / mean. For example, a 2 ms mean
    // allows 500 per s. 2000 ticks in 10 s give 200 per s, which prints as 40.0 percent of the
    // link rate. A zero mean or elapsed time prints 0 instead of dividing by zero.
    const double link_rate = link.mean() > 0 ? 1000.0 / link.mean() : 0;
    const double tick_rate = elapsed_s > 0 ? ticks.count() / elapsed_s : 0;
    std::printf("link_mean_ms=%.4f link_rate_per_s=%.1f of_link_rate_percent=%.1f\n", link.mean(), link_rate,
                link_rate > 0 ? 100.0 * tick_rate / link_rate : 0.0);
    std::fflush(stdout);
}
