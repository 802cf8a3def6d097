#include "calibration/calibration_options.h"

#include <cmath>

QString calibration_usage()
{
    return QStringLiteral("usage: metercal [--simulate] [--seed N] [--headless] [--quit-after SECONDS] "
                          "[--screenshot FILE] [--page TITLE]\n");
}

ParsedCalibrationOptions parse_calibration_options(const QStringList &arguments)
{
    ParsedCalibrationOptions result;
    CalibrationOptions o;
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        auto value = [&](QString &out) {
            if (i + 1 >= arguments.size()) {
                result.error = a + QStringLiteral(" needs a value");
                return false;
            }
            out = arguments[++i];
            return true;
        };
        QString v;
        if (a == QLatin1String("--simulate")) {
            o.simulate = true;
        } else if (a == QLatin1String("--headless")) {
            o.headless = true;
        } else if (a == QLatin1String("--seed")) {
            if (!value(v))
                return result;
            bool ok = false;
            o.seed = v.toULongLong(&ok);
            if (!ok) {
                result.error = QStringLiteral("--seed needs a whole number, not \"%1\"").arg(v);
                return result;
            }
        } else if (a == QLatin1String("--quit-after")) {
            if (!value(v))
                return result;
            bool ok = false;
            o.quit_after_s = v.toDouble(&ok);
            if (!ok || !std::isfinite(o.quit_after_s) || o.quit_after_s < 0 || o.quit_after_s > 1e6) {
                result.error = QStringLiteral("--quit-after needs 0 to 1000000 seconds, not \"%1\"").arg(v);
                return result;
            }
        } else if (a == QLatin1String("--page")) {
            if (!value(o.page))
                return result;
        } else if (a == QLatin1String("--screenshot")) {
            if (!value(o.screenshot))
                return result;
            if (o.screenshot.isEmpty()) {
                result.error = QStringLiteral("--screenshot needs a file name");
                return result;
            }
        } else {
            result.error = QStringLiteral("unknown option \"%1\"").arg(a);
            return result;
        }
    }
    if (!o.screenshot.isEmpty() && o.quit_after_s < 0) {
        result.error = QStringLiteral("--screenshot is taken when --quit-after closes the window; give both");
        return result;
    }
    result.options = o;
    return result;
}
