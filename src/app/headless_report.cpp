#include "app/headless_report.h"

#include "app/fm_px240.h"
#include "meter/protocol.h"
#include "panels/EfficiencyMeterFrame.h"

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
    const auto volts = [](double v) { return QString::number(meter_protocol::clamp_voltage(v), 'g', 6); };
    return QStringLiteral("sim %1 load=%2 vout1=%3 vout2=%4 regulator=%5 pwm=%6 suspended=%7")
        .arg(serial, QString::number(meter_protocol::clamp_current(load_current), 'g', 6), volts(vout1), volts(vout2), volts(regulator))
        .arg(pwm_enabled ? 1 : 0)
        .arg(suspended ? 1 : 0);
}
