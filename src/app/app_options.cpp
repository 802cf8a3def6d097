#include "app/app_options.h"

#include <QLocale>

#include <cmath>

namespace {
constexpr double max_quit_after_s = 1e6;    // s, about 11.6 days
constexpr double max_sim_latency_ms = 1e4; // ms; a bench slower than that is no bench

bool take_number(const QStringList &args, int &i, double &value, QString &error)
{
    if (i + 1 >= args.size()) {
        error = args[i] + QStringLiteral(" needs a value");
        return false;
    }
    bool ok = false;
    value = QLocale::c().toDouble(args[++i], &ok);
    // NaN and infinity parse, but no option means them, and they would poison the casts.
    if (!ok || !std::isfinite(value)) {
        error = QStringLiteral("not a number: ") + args[i];
        return false;
    }
    return true;
}
} // namespace

ParsedOptions parse_app_options(const QStringList &args)
{
    ParsedOptions result;
    AppOptions o;
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        double value = 0;
        if (a == QLatin1String("--headless")) {
            o.headless = true;
        } else if (a == QLatin1String("--stats")) {
            o.stats = true;
        } else if (a == QLatin1String("--simulate")) {
            if (!take_number(args, i, value, result.error))
                return result;
            if (value < 0 || value > 11 || value != static_cast<int>(value)) {
                result.error = QStringLiteral("--simulate takes 0 to 11 meters");
                return result;
            }
            o.simulate = static_cast<int>(value);
        } else if (a == QLatin1String("--quit-after")) {
            if (!take_number(args, i, value, result.error))
                return result;
            // Written this way round so NaN fails too; the timer takes whole milliseconds in
            // an int, which the upper bound keeps well clear of.
            if (!(value >= 0 && value <= max_quit_after_s)) {
                result.error = QStringLiteral("--quit-after takes 0 to 1000000 seconds");
                return result;
            }
            o.quit_after_s = value;
        } else if (a == QLatin1String("--sim-latency")) {
            if (!take_number(args, i, value, result.error))
                return result;
            if (value < 0 || value > max_sim_latency_ms) {
                result.error = QStringLiteral("--sim-latency takes 0 to 10000 milliseconds");
                return result;
            }
            o.sim_latency_ms = value;
        } else if (a == QLatin1String("--screenshot")) {
            if (i + 1 >= args.size()) {
                result.error = a + QStringLiteral(" needs a file name");
                return result;
            }
            o.screenshot = args[++i];
        } else if (a == QLatin1String("--script")) {
            if (i + 1 >= args.size()) {
                result.error = a + QStringLiteral(" needs a file name");
                return result;
            }
            o.script = args[++i];
        } else if (a == QLatin1String("--run-script")) {
            o.run_script = true;
        } else {
            result.error = QStringLiteral("unknown option: ") + a;
            return result;
        }
    }
    if (o.run_script && o.script.isEmpty()) {
        result.error = QStringLiteral("--run-script needs --script FILE");
        return result;
    }
    result.options = o;
    return result;
}

QString app_usage()
{
    return QStringLiteral(
        "usage: meterbench [--simulate N] [--headless] [--quit-after SECONDS] [--stats] [--sim-latency MS]\n"
        "                  [--screenshot FILE] [--script FILE.bas [--run-script]]\n"
        "  --simulate N      attach N virtual meters instead of the USB devices\n"
        "  --headless        no window on screen; live readings on stdout every second\n"
        "  --quit-after S    close through the normal shutdown after S seconds (0 to 1000000)\n"
        "  --stats           print tick statistics at exit\n"
        "  --sim-latency MS  USB round trip of the simulated bench (default 1; 0 answers at once)\n"
        "  --screenshot F    save a picture of the window to F just before --quit-after closes it\n"
        "  --script F        load the program F into the Script page and show that page\n"
        "  --run-script      run that program as soon as the bench is ready\n");
}
