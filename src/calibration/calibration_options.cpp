/*
 * Turns metercal's argument list into CalibrationOptions, reading the arguments from left to
 * right. The first error stops the parse, leaving options empty and the reason in error. Options
 * that take a value consume the following argument. After the loop, the combinations of options
 * are checked.
 */
#include "calibration/calibration_options.h"

#include <cmath>

namespace {
constexpr int max_simulated_meters = 11; // as many as meterbench takes
} // namespace

QString calibration_usage()
{
    return QStringLiteral(
        "usage: metercal [--simulate [N]] [--seed N] [--headless] [--quit-after SECONDS]\n"
        "                [--screenshot FILE] [--page TITLE] [--self-test]\n"
        "  --simulate [N]    N virtual meters (default 1; 0: the USB devices) with seeded analog errors\n"
        "  --seed N          seed of the virtual meters' analog errors (default 1)\n"
        "  --headless        no window on screen; the status line on stdout\n"
        "  --quit-after S    close through the normal close path after S seconds (0 to 1000000)\n"
        "  --screenshot F    save a picture of the window to F just before --quit-after closes it\n"
        "  --page TITLE      show this page first (\"VM Zero\", \"VM FS\", ..., \"HS2\")\n"
        "  --self-test       calibrate a virtual meter through every page, check its readings against\n"
        "                    the meter's accuracy, print the table; exit 0 when every check passes\n"
        "  --help, --version\n");
}

ParsedCalibrationOptions parse_calibration_options(const QStringList &arguments)
{
    ParsedCalibrationOptions result;
    CalibrationOptions o;
    // The loop starts at 1 because arguments[0] is the program.
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &a = arguments[i];
        // Takes the next argument whatever it looks like, so "--page --headless" makes
        // "--headless" the page title. With nothing after the option, it sets the error and
        // returns false, and each caller then returns at once.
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
            o.simulate = 1;
            // An optional meter count: "--simulate 2" as meterbench takes it, "--simulate" alone for one,
            // "--simulate 0" for the USB devices.
            if (i + 1 < arguments.size() && !arguments[i + 1].startsWith(QLatin1String("--"))) {
                bool ok = false;
                const int n = arguments[i + 1].toInt(&ok);
                // The range is 0 to max_simulated_meters inclusive: "--simulate 11" is accepted
                // and "--simulate 12" is refused.
                if (!ok || n < 0 || n > max_simulated_meters) {
                    result.error = QStringLiteral("--simulate takes 0 to %1 meters, not \"%2\"")
                                       .arg(max_simulated_meters)
                                       .arg(arguments[i + 1]);
                    return result;
                }
                o.simulate = n;
                // Steps past the count, which has now been consumed.
                ++i;
            }
        } else if (a == QLatin1String("--headless")) {
            o.headless = true;
        } else if (a == QLatin1String("--self-test")) {
            o.self_test = true;
        } else if (a == QLatin1String("--seed")) {
            if (!value(v))
                return result;
            bool ok = false;
            // The conversion to an unsigned whole number fails on a sign or a fraction, so "--seed
            // -3" and "--seed 1.5" are refused.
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
            // The finiteness test also rejects any infinite or NaN value the conversion accepts. 0
            // is allowed, so a run can close as soon as it starts.
            if (!ok || !std::isfinite(o.quit_after_s) || o.quit_after_s < 0 || o.quit_after_s > 1e6) {
                result.error = QStringLiteral("--quit-after needs 0 to 1000000 seconds, not \"%1\"").arg(v);
                return result;
            }
        } else if (a == QLatin1String("--page")) {
            // The page title is not checked here; an empty or unknown title reaches the window as
            // given.
            if (!value(o.page))
                return result;
        } else if (a == QLatin1String("--screenshot")) {
            if (!value(o.screenshot))
                return result;
            // An empty name is refused, because an empty screenshot is what the check after the
            // loop reads as "no screenshot".
            if (o.screenshot.isEmpty()) {
                result.error = QStringLiteral("--screenshot needs a file name");
                return result;
            }
        } else {
            result.error = QStringLiteral("unknown option \"%1\"").arg(a);
            return result;
        }
    }
    // The default quit_after_s of -1 means never, and a screenshot is only taken on that timed
    // close.
    if (!o.screenshot.isEmpty() && o.quit_after_s < 0) {
        result.error = QStringLiteral("--screenshot is taken when --quit-after closes the window; give both");
        return result;
    }
    if (o.self_test && o.simulate == 0)
        o.simulate = 1; // the self-test reads the simulator's true values: it runs on the simulated bench
    result.options = o;
    return result;
}
