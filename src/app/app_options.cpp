/*
 * Turns the program's argument list into an AppOptions value or an error text, and supplies the
 * usage text. parse_app_options walks the arguments left to right, matches each option, and pulls
 * its value through the take_* helpers. Those helpers move the shared index onto the value they
 * consume, so the loop's own increment then steps past it. The first failure sets result.error and
 * returns with options left empty. After every argument is read, cross-checks reject combinations
 * that exclude each other and sweep settings given without --sweep; parse_engineering_text reads
 * the numbers with SI prefixes that the sweep options take.
 */
#include "app/app_options.h"

#include "bench/sweep_engine.h"
#include "core/number_text.h"

#include <QLocale>
#include <QUuid>

#include <algorithm>
#include <array>
#include <cmath>

namespace {
// Upper bound of --quit-after; 1e6 s is 1e9 ms, about half of the largest 32-bit int.
constexpr double max_quit_after_s = 1e6;    // s, about 11.6 days
// Upper bound of --sim-latency, checked against the parsed value in milliseconds.
constexpr double max_sim_latency_ms = 1e4; // ms; a bench slower than that is no bench

// Reads the value that follows option args[i] as a double and leaves i on that value. When the
// option is the last argument, i is not moved and the error names the option.
bool take_number(const QStringList &args, int &i, double &value, QString &error)
{
    if (i + 1 >= args.size()) {
        error = args[i] + QStringLiteral(" needs a value");
        return false;
    }
    bool ok = false;
    // The C locale makes '.' the decimal point whatever the system locale is, so "0.5" means the
    // same on every machine.
    value = QLocale::c().toDouble(args[++i], &ok);
    // NaN and infinity parse, but no option means them, and they would poison the casts.
    if (!ok || !std::isfinite(value)) {
        error = QStringLiteral("not a number: ") + args[i];
        return false;
    }
    return true;
}

// The only counts --steps accepts, found by std::find, so a count such as 3 or 1000 is rejected
// with the full list in the message.
constexpr std::array<int, 7> step_counts = {1, 2, 5, 10, 20, 50, 100};
constexpr int max_meter_panels = 5; // the window shows at most five meter panels

// The value after option args[i], for options that take a file name. A following option
// ("--log") is taken as a missing name rather than as a file called "--log".
bool take_file(const QStringList &args, int &i, QString &file, QString &error, const QString &option = {})
{
    // An empty argument is also taken as a missing name, so "" never becomes a file path.
    if (i + 1 >= args.size() || args[i + 1].isEmpty() || args[i + 1].startsWith(QLatin1String("--"))) {
        error = (option.isEmpty() ? args[i] : option) + QStringLiteral(" needs a file name");
        return false;
    }
    file = args[++i];
    return true;
}

// Takes the next argument as it stands, even one that begins with "--". So "--start --end 5" takes
// "--end" as the start text, and the number check then rejects it.
bool take_text(const QStringList &args, int &i, QString &text, QString &error)
{
    if (i + 1 >= args.size()) {
        error = args[i] + QStringLiteral(" needs a value");
        return false;
    }
    text = args[++i];
    return true;
}

// Goes through take_text, so on a bad number i already sits on the value and args[i - 1] is the
// option. "--steps ten" gives "--steps takes a whole number, not ten".
bool take_integer(const QStringList &args, int &i, long long &value, QString &error)
{
    QString text;
    if (!take_text(args, i, text, error))
        return false;
    if (!parse_integer(text, value)) {
        error = args[i - 1] + QStringLiteral(" takes a whole number, not ") + text;
        return false;
    }
    return true;
}
} // namespace

// Tries the whole text as a plain number first, so "0.1" and "2.5E-3" never reach the prefix
// handling. Otherwise the last character is read as a prefix and the rest as the number: "100k"
// gives 100 × 10^3 = 100000. 'm' (milli) and 'M' (mega) differ only by case, so the switch is
// case-sensitive.
bool parse_engineering_text(const QString &text, double &value)
{
    const QString t = text.trimmed();
    double number = 0;
    if (parse_real(t, number)) {
        value = number;
        return true;
    }
    // A lone prefix letter such as "k" has no number in front of it.
    if (t.size() < 2)
        return false;
    int power = 0;
    switch (t.back().unicode()) {
    case u'p': power = -12; break;
    case u'n': power = -9; break;
    case u'u':
    // Both the ASCII 'u' and the micro sign stand for 10^-6.
    case u'\u00b5': power = -6; break;
    case u'm': power = -3; break;
    case u'k': power = 3; break;
    case u'M': power = 6; break;
    case u'G': power = 9; break;
    default: return false;
    }
    if (!parse_real(QStringView(t).chopped(1), number))
        return false;
    // A number near the double limit times 10^9 can overflow to infinity; the check below rejects
    // it instead of storing it.
    number *= std::pow(10.0, power);
    if (!std::isfinite(number))
        return false;
    // value is written only on success, so the caller's variable is left alone when this returns
    // false.
    value = number;
    return true;
}

// Index 0 is the program and is skipped. Most value options simply overwrite an earlier one:
// "--steps 5 --steps 10" leaves 10. --script with --run-script, and --log with --linear, are
// checked for conflicts instead. Each branch that fails returns at once with the error set.
ParsedOptions parse_app_options(const QStringList &args)
{
    ParsedOptions result;
    AppOptions o;
    // Scans the whole list before the loop, so --results anywhere, even after --export-run,
    // switches --export-run to its UUID form. "--export-run 3 f.csv --results URL" therefore
    // rejects "3" as a UUID.
    const bool store_named = args.contains(QStringLiteral("--results")); // --export-run then takes a UUID
    for (int i = 1; i < args.size(); ++i) {
        const QString &a = args[i];
        // Shared by the numeric branches that use take_number.
        double value = 0;
        if (a == QLatin1String("--headless")) {
            o.headless = true;
        } else if (a == QLatin1String("--stats")) {
            o.stats = true;
        } else if (a == QLatin1String("--simulate")) {
            if (!take_number(args, i, value, result.error))
                return result;
            // The range test runs before the cast and short-circuits it, so static_cast<int> only
            // sees values from 0 to 11. Comparing the value with its cast then rejects fractions
            // such as 2.5.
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
            // NaN and infinity cannot reach this test, because take_number has already rejected
            // them.
            if (value < 0 || value > max_sim_latency_ms) {
                result.error = QStringLiteral("--sim-latency takes 0 to 10000 milliseconds");
                return result;
            }
            o.sim_latency_ms = value;
        } else if (a == QLatin1String("--screenshot")) {
            // Unlike take_file, this accepts an empty name or one that begins with "--" as the
            // screenshot file.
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
            // The same file named twice is accepted. "--script a.bas --run-script b.bas" is an
            // error, in either order.
            if (!o.script.isEmpty() && o.script != args[i + 1]) {
                result.error = QStringLiteral("--script and --run-script name two different programs");
                return result;
            }
            o.script = args[++i];
        } else if (a == QLatin1String("--run-script")) {
            // --run-script FILE; the older "--script FILE --run-script" still runs FILE.
            o.run_script = true;
            // Without a following file name, --run-script only sets the flag and uses a --script
            // given before or after it. The check after the loop rejects the flag when no file was
            // named at all.
            if (i + 1 < args.size() && !args[i + 1].isEmpty() && !args[i + 1].startsWith(QLatin1String("--"))) {
                if (!o.script.isEmpty() && o.script != args[i + 1]) {
                    result.error = QStringLiteral("--script and --run-script name two different programs");
                    return result;
                }
                o.script = args[++i];
            }
        } else if (a == QLatin1String("--journal")) {
            if (!take_file(args, i, o.journal_path, result.error))
                return result;
        } else if (a == QLatin1String("--setup")) {
            if (!take_file(args, i, o.setup_file, result.error))
                return result;
        } else if (a == QLatin1String("--sweep")) {
            o.sweep = true;
        } else if (a == QLatin1String("--sweep-source")) {
            // The name is trimmed and compared case-insensitively, and the matching list item is
            // stored instead of the typed text, so later code sees only the list's own spellings.
            QString name;
            if (!take_text(args, i, name, result.error))
                return result;
            const QStringList &items = sweep_source_names();
            const auto found = std::find_if(items.begin(), items.end(), [&](const QString &item) {
                return item.compare(name.trimmed(), Qt::CaseInsensitive) == 0;
            });
            if (found == items.end()) {
                result.error = QStringLiteral("--sweep-source: unknown sweep variable \"%1\" (one of: %2)")
                                   .arg(name, items.join(QStringLiteral(", ")));
                return result;
            }
            o.sweep_source = *found;
        } else if (a == QLatin1String("--start") || a == QLatin1String("--end")) {
            QString text;
            if (!take_text(args, i, text, result.error))
                return result;
            double x = 0;
            if (!parse_engineering_text(text, x)) {
                result.error = a + QStringLiteral(" takes a number (engineering text such as 1m or 0.1), not ") + text;
                return result;
            }
            (a == QLatin1String("--start") ? o.sweep_start : o.sweep_end) = x;
        } else if (a == QLatin1String("--steps")) {
            long long k = 0;
            if (!take_integer(args, i, k, result.error))
                return result;
            // k stays a long long until it matches one of the allowed counts, so the later cast to
            // int cannot truncate.
            if (std::find(step_counts.begin(), step_counts.end(), k) == step_counts.end()) {
                result.error = QStringLiteral("--steps takes 1, 2, 5, 10, 20, 50 or 100, not %1").arg(k);
                return result;
            }
            o.sweep_steps = static_cast<int>(k);
        } else if (a == QLatin1String("--log") || a == QLatin1String("--linear")) {
            // The first of --log and --linear sets sweep_log. Repeating the same option is
            // accepted, and the opposite one is an error.
            const bool log = a == QLatin1String("--log");
            if (o.sweep_log && *o.sweep_log != log) {
                result.error = QStringLiteral("--log and --linear exclude each other");
                return result;
            }
            o.sweep_log = log;
        } else if (a == QLatin1String("--meter")) {
            long long k = 0;
            if (!take_integer(args, i, k, result.error))
                return result;
            if (k < 1 || k > max_meter_panels) {
                result.error =
                    QStringLiteral("--meter takes a meter panel from 1 to %1, not %2").arg(max_meter_panels).arg(k);
                return result;
            }
            o.sweep_meter = static_cast<int>(k);
        } else if (a == QLatin1String("--max-dx") || a == QLatin1String("--max-dy") ||
                   a == QLatin1String("--settling")) {
            QString text;
            if (!take_text(args, i, text, result.error))
                return result;
            double x = 0;
            if (!parse_engineering_text(text, x)) {
                result.error = a + QStringLiteral(" takes a number (engineering text such as 5m or 0.1), not ") + text;
                return result;
            }
            (a == QLatin1String("--max-dx") ? o.max_dx : a == QLatin1String("--max-dy") ? o.max_dy : o.settling_s) = x;
        } else if (a == QLatin1String("--bidirectional")) {
            o.bidirectional = true;
        } else if (a == QLatin1String("--append")) {
            o.append = true;
        } else if (a == QLatin1String("--step-source")) {
            QString name;
            if (!take_text(args, i, name, result.error))
                return result;
            // mid keeps the first sweep_time items, so the names listed in the error message leave
            // out Time as well.
            const QStringList items = sweep_source_names().mid(0, sweep_time); // a step cannot be Time
            const auto found = std::find_if(items.begin(), items.end(), [&](const QString &item) {
                return item.compare(name.trimmed(), Qt::CaseInsensitive) == 0;
            });
            if (found == items.end()) {
                result.error = QStringLiteral("--step-source: unknown step variable \"%1\" (one of: %2)")
                                   .arg(name, items.join(QStringLiteral(", ")));
                return result;
            }
            o.step_source = *found;
        } else if (a == QLatin1String("--step-values")) {
            QString text;
            if (!take_text(args, i, text, result.error))
                return result;
            std::vector<double> values;
            // Every comma-separated part must parse. The error gives a one-based position:
            // "1,abc,5" reports value 2 ("abc").
            const QStringList parts = text.split(QLatin1Char(','));
            for (int k = 0; k < parts.size(); ++k) {
                double v = 0;
                if (!parse_engineering_text(parts[k], v)) {
                    result.error = QStringLiteral("--step-values: value %1 (\"%2\") is not a number; give them as "
                                                  "\"1,2,5\" (engineering text such as 500m allowed)")
                                       .arg(k + 1)
                                       .arg(parts[k].trimmed());
                    return result;
                }
                values.push_back(v);
            }
            // The vector is stored only after every part has parsed, and it replaces any list from
            // an earlier --step-values.
            o.step_values = values;
        } else if (a == QLatin1String("--export")) {
            if (!take_file(args, i, o.export_file, result.error))
                return result;
        } else if (a == QLatin1String("--list-runs")) {
            o.list_runs = true;
        } else if (a == QLatin1String("--results")) {
            if (!take_text(args, i, o.results, result.error))
                return result;
            // take_text accepts any text, so this test rejects a blank value or another option
            // where the store address should be.
            if (o.results.trimmed().isEmpty() || o.results.startsWith(QLatin1String("--"))) {
                result.error = QStringLiteral("--results needs a connection string or URL");
                return result;
            }
        } else if (a == QLatin1String("--sync")) {
            o.sync = true;
        } else if (a == QLatin1String("--export-run") && store_named) {
            QString uuid;
            if (!take_text(args, i, uuid, result.error))
                return result;
            // Text QUuid cannot read gives a null UUID and is rejected. The stored form has no
            // braces, so "{…}" and the bare form end up as the same text.
            if (QUuid::fromString(uuid).isNull()) {
                result.error = QStringLiteral("--export-run takes a run's UUID from --results URL --list-runs, not ") + uuid;
                return result;
            }
            o.export_run_uuid = QUuid::fromString(uuid).toString(QUuid::WithoutBraces);
            // Passes the option name, because i now points at the UUID and args[i] would put the
            // UUID in the error.
            if (!take_file(args, i, o.export_run_file, result.error, a))
                return result;
        } else if (a == QLatin1String("--export-run")) {
            long long id = 0;
            if (!take_integer(args, i, id, result.error))
                return result;
            // Run numbers start at 1, so 0 and negative numbers are rejected here, before any file
            // name is read.
            if (id < 1) {
                result.error = QStringLiteral("--export-run takes a run number from --list-runs, not %1").arg(id);
                return result;
            }
            o.export_run_id = id;
            // Same reason as the UUID form: i points at the run number, so the option name is
            // passed for the error text.
            if (!take_file(args, i, o.export_run_file, result.error, a))
                return result;
        } else if (a == QLatin1String("--report")) {
            long long id = 0;
            if (!take_integer(args, i, id, result.error))
                return result;
            if (id < 1) {
                result.error = QStringLiteral("--report takes a run number from --list-runs, not %1").arg(id);
                return result;
            }
            o.report_run_id = id;
            // The report file name is taken with the option name passed for the error, as for
            // --export-run.
            if (!take_file(args, i, o.report_file, result.error, a))
                return result;
        } else {
            // Anything not matched above, including a bare value left after an option that takes
            // none, ends parsing.
            result.error = QStringLiteral("unknown option: ") + a;
            return result;
        }
    }
    // These checks run on the final options, so the order in which the options were given does not
    // matter to them.
    if (o.run_script && o.script.isEmpty()) {
        result.error = QStringLiteral("--run-script needs a file name");
        return result;
    }
    if (o.run_script && o.sweep) {
        result.error = QStringLiteral("--run-script and --sweep exclude each other");
        return result;
    }

    // Options that only make sense together.
    if (o.sweep_meter && o.simulate > 0 && *o.sweep_meter > o.simulate) {
        result.error = QStringLiteral("--meter %1: only %2 simulated meters").arg(*o.sweep_meter).arg(o.simulate);
        return result;
    }
    // The optionals count when they hold a value, not when the value is nonzero. So "--start 0",
    // "--settling 0" and "--linear" (sweep_log set to false) each still need --sweep.
    const bool sweep_detail = !o.sweep_source.isEmpty() || o.sweep_start || o.sweep_end || o.sweep_steps ||
                              o.sweep_log || o.sweep_meter || !o.export_file.isEmpty() || o.max_dx || o.max_dy ||
                              o.bidirectional || !o.step_source.isEmpty() || o.step_values || o.append ||
                              o.settling_s;
    if (sweep_detail && !o.sweep) {
        result.error = QStringLiteral("--sweep-source, --start, --end, --steps, --log, --linear, --meter, --max-dx, "
                                      "--max-dy, --bidirectional, --step-source, --step-values, --append, "
                                      "--settling and --export only go with --sweep");
        return result;
    }
    // Adds the bools as ints to count the commands given. "--list-runs --sync" counts 2 and is
    // rejected. The integer and UUID forms of --export-run count once together.
    if (int(o.list_runs) + int(o.export_run_id.has_value() || !o.export_run_uuid.isEmpty()) + int(o.sync) > 1) {
        result.error = QStringLiteral("--list-runs, --export-run and --sync exclude each other");
        return result;
    }
    if (o.list_runs && o.export_run_id) {
        result.error = QStringLiteral("--list-runs and --export-run exclude each other");
        return result;
    }
    // --report rejects --list-runs, the numbered --export-run, and --sweep.
    if (o.report_run_id && (o.list_runs || o.export_run_id || o.sweep)) {
        result.error = QStringLiteral("--report is a command of its own");
        return result;
    }
    if (o.sync && o.sweep) {
        result.error = QStringLiteral("--sync is a command of its own and does not go with --sweep");
        return result;
    }
    // By this point the count check has left at most one of --list-runs and --export-run set, so
    // the message names the one that was given.
    if ((o.list_runs || o.export_run_id || !o.export_run_uuid.isEmpty()) && o.sweep) {
        result.error = (o.list_runs ? QStringLiteral("--list-runs") : QStringLiteral("--export-run")) +
                       QStringLiteral(" is a command of its own and does not go with --sweep");
        return result;
    }
    // options gets a value only here, after every check has passed, so callers test
    // options.has_value() before reading error.
    result.options = o;
    return result;
}

// Returns fixed text that does not depend on the parser; any change to the options above must be
// made here by hand as well.
QString app_usage()
{
    return QStringLiteral(
        "usage: meterbench [--simulate N] [--headless] [--quit-after SECONDS] [--stats] [--sim-latency MS]\n"
        "                  [--screenshot FILE] [--journal FILE] [--script FILE.bas | --run-script FILE.bas]\n"
        "                  [--setup FILE.ems]\n"
        "                  [--sweep [--sweep-source NAME] [--start X] [--end Y] [--steps K] [--log|--linear]\n"
        "                           [--meter K] [--max-dx X] [--max-dy Y] [--bidirectional]\n"
        "                           [--step-source NAME] [--step-values \"A,B,...\"] [--append]\n"
        "                           [--settling T] [--export FILE.csv]]\n"
        "       meterbench [--journal FILE] --list-runs\n"
        "       meterbench [--journal FILE] --export-run ID FILE.csv\n"
        "       meterbench [--journal FILE] --report ID FILE.pdf\n"
        "       meterbench --results URL --list-runs | --export-run UUID FILE.csv\n"
        "       meterbench [--journal FILE] [--results URL] --sync\n"
        "       meterbench --help | --version\n"
        "Options (each with its argument, if any, and what it does):\n"
        "  --help              print this text and exit\n"
        "  --version           print the program's version and exit\n"
        "  --simulate N        attach N virtual meters (0 to 11) instead of the USB devices\n"
        "  --headless          no window on screen; live readings on stdout every second\n"
        "  --quit-after S      close through the normal shutdown after S seconds (0 to 1000000)\n"
        "  --stats             print tick statistics at exit\n"
        "  --sim-latency MS    USB round trip of the simulated bench (default 1; 0 answers at once)\n"
        "  --screenshot F      save a picture of the window to F just before --quit-after closes it\n"
        "  --script F          load the program F into the Script page and show that page\n"
        "  --run-script F      load the program F and run it as soon as the bench is ready; the lines it\n"
        "                      writes to its text window and the script status go to stdout; with\n"
        "                      --headless the program ends meterbench: exit 0 when it ran to its end,\n"
        "                      2 on a compile error, 3 when it stopped on an error, 1 when stopped\n"
        "  --journal F         the run journal to use (default $XDG_STATE_HOME/meterbench/journal.sqlite)\n"
        "  --setup F.ems       load the setup file F.ems (sweep, axes, formulas, graph, meters) at start\n"
        "  --sweep             run one sweep with the Sweep page's settings, print each recorded row as\n"
        "                      a CSV line, then quit; the options below change single settings:\n"
        "    --sweep-source NAME  sweep variable: Internal Load, GPIB Load, GPIB Supply, Regulator,\n"
        "                         Servo Value, Duty Cycle, Clock Frequency, V1+, V2+ or Time\n"
        "    --start X            start value; engineering text such as 1m, 100k or 0.1\n"
        "    --end Y              end value; engineering text such as 1m, 100k or 0.1\n"
        "    --steps K            points per decade (log) or in all (linear): 1, 2, 5, 10, 20, 50, 100\n"
        "    --log                logarithmic steps\n"
        "    --linear             linear steps\n"
        "    --meter K            the meter panel (1 to 5) the sweep acts on\n"
        "    --max-dx X           check Maximum dX with Max dX/Step X (unit of the sweep variable)\n"
        "    --max-dy Y           check Maximum dY with Max dY/Step Y (unit of Y-Axis 1, which must not be\n"
        "                         the sweep variable)\n"
        "    --bidirectional      run each curve back to its start (not for Time)\n"
        "    --step-source NAME   step variable: Internal Load, GPIB Load, GPIB Supply, Regulator, Servo\n"
        "                         Value, Duty Cycle, Clock Frequency, V1+ or V2+\n"
        "    --step-values LIST   the step values, one curve each (\"1,2,5\"), within the step\n"
        "                         variable's range\n"
        "    --append             Append Data: continue the data and curve numbers already shown\n"
        "    --settling T         every meter's settling time before a measurement, 0 to 4 s in 10 ms\n"
        "                         steps (automatic settling off); engineering text such as 200m\n"
        "    --export F.csv       write the recorded data to F.csv at the end\n"
        "  --list-runs         list the runs of the journal: id, start, points, finished|unfinished, serials\n"
        "  --export-run ID F   write run ID of the journal (header and points) to the CSV file F\n"
        "  --report ID F       write the report of run ID of the journal (graph, summary, settings,\n"
        "                      warnings, every row) to the PDF file F\n"
        "  --results URL       the lab results store (a libpq connection string or URI, no password:\n"
        "                      libpq takes it from ~/.pgpass, PGPASSFILE or a service file); with\n"
        "                      --list-runs and --export-run UUID F the commands read the store (runs of\n"
        "                      every bench); with the window the journal's runs are replicated there\n"
        "  --sync              send the journal's rows that wait for the store (section [Results] of\n"
        "                      PX2400.ini, or --results), then exit: 0 when all arrived, 1 when not\n");
}
