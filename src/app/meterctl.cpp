// meterctl: the meters on the USB bus from the command line.
//
//   meterctl [--simulate N] list
//   meterctl [--simulate N] measure [--meter K] [--count C] [--interval MS]
//   meterctl [--simulate N] set-load K AMPS
//
// Without --simulate it drives the FTDI devices through libftdi1; with --simulate N it
// builds a simulated bench of N meters (set-load then also prints what each virtual meter
// was left with). Exit codes: 0 done, 1 no meter or a link failure,
// 2 bad command line.

#include "bench/meter_channel.h"
#include "core/standard_options.h"
#include "core/clock.h"
#include "link/libftdi_backend.h"
#include "meter/PX2400_driver.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"
#include "sim/sim_meter.h"

#include <QByteArray>
#include <QString>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

// These are the three exit codes promised in the header comment; run and its helpers return one of
// them, and main passes it on.
constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
// This one bound covers both the --simulate count and every meter number the command line takes.
constexpr int max_simulated_meters = t_ftdi::device_table_size;
constexpr double max_load_current = 30.0; // A, top of the highest range

// Printed on stderr by usage(), and handed to answer_help_or_version for its own help output.
const char *usage_text =
    "usage: meterctl [--simulate N] list\n"
    "       meterctl [--simulate N] measure [--meter K] [--count C] [--interval MS]\n"
    "       meterctl [--simulate N] set-load K AMPS\n"
    "\n"
    "  --simulate N   use a simulated bench of N meters (0-11) instead of the USB bus\n"
    "  --meter K      meter number, 1 = first meter found (default 1)\n"
    "  --count C      readings to take, 0 = until interrupted (default 1)\n"
    "  --interval MS  milliseconds between readings (default 500)\n"
    "measure prints one line per reading: V1,I1,V2,I2,P1,P2 (V, A, W)\n"
    "set-load cuts the current to the internal load's 100 W at the measured V2\n";

// Thrown by parse to carry the complaint; an empty message, as from --help, makes usage() print
// only the usage text.
struct Usage {
    std::string message;
};

// Prints the complaint, when there is one, before the usage text and always returns exit code 2.
int usage(const std::string &message)
{
    if (!message.empty())
        std::fprintf(stderr, "meterctl: %s\n", message.c_str());
    std::fputs(usage_text, stderr);
    return exit_usage;
}

int failure(const std::string &message)
{
    std::fprintf(stderr, "meterctl: %s\n", message.c_str());
    return exit_failure;
}

// Numbers on the command line use '.' whatever the locale; "nan" and "inf" are no numbers.
std::optional<double> parse_number(const std::string &text)
{
    // A failed conversion and a non-finite result both give nullopt, so the callers' range checks
    // only ever see finite values.
    bool ok = false;
    const double value = QByteArray::fromStdString(text).toDouble(&ok);
    if (!ok || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<long long> parse_integer(const std::string &text)
{
    bool ok = false;
    // The ok flag is false for text that is not a whole integer and for values beyond long long,
    // and both give nullopt.
    const long long value = QByteArray::fromStdString(text).toLongLong(&ok);
    if (!ok)
        return std::nullopt;
    return value;
}

// Up to seven significant digits in 'g' form, e.g. 12.3456789 gives "12.34568".
std::string number(double x) { return QString::number(x, 'g', 7).toStdString(); }

// The defaults stand for every option that is not given; meter, count and interval_ms are only
// changed after a "measure" command word.
struct Options {
    std::optional<int> simulate;
    std::string command;
    int meter = 1;          // 1-based
    long long count = 1;    // 0: until interrupted
    int interval_ms = 500;
    double amps = 0;        // set-load
};

// Parses the command line; throws Usage on bad input.
Options parse(const std::vector<std::string> &args)
{
    Options o;
    std::size_t i = 0;
    // Consumes the following argument by advancing the shared index i, so the loop's own ++i then
    // moves past the value.
    auto value_of = [&](const std::string &option) -> const std::string & {
        if (i + 1 >= args.size())
            throw Usage{option + " needs a value"};
        return args[++i];
    };
    // Both bounds are inclusive; text that is missing, non-numeric or out of range throws Usage
    // naming the option.
    auto integer_of = [&](const std::string &option, long long low, long long high) {
        const std::string &text = value_of(option);
        const auto v = parse_integer(text);
        if (!v || *v < low || *v > high)
            throw Usage{"bad value for " + option + ": " + text};
        return *v;
    };

    for (; i < args.size(); ++i) {
        const std::string &a = args[i];
        // Accepted anywhere on the line, before or after the command word.
        if (a == "--simulate") {
            o.simulate = static_cast<int>(integer_of(a, 0, max_simulated_meters));
        } else if (a == "--meter" && o.command == "measure") {
            o.meter = static_cast<int>(integer_of(a, 1, max_simulated_meters));
        } else if (a == "--count" && o.command == "measure") {
            // The count may go up to 2^40 readings.
            o.count = integer_of(a, 0, 1LL << 40);
        } else if (a == "--interval" && o.command == "measure") {
            // The interval may go up to one day, which is 24 × 3600 × 1000 = 86,400,000 ms.
            o.interval_ms = static_cast<int>(integer_of(a, 0, 24 * 3600 * 1000));
        } else if (a == "--help" || a == "-h") {
            throw Usage{};
        } else if (o.command.empty() && (a == "list" || a == "measure" || a == "set-load")) {
            o.command = a;
            if (a == "set-load") {
                // The two values follow set-load directly: "set-load 2 12.5" gives meter 2 and
                // 12.5 A, and i += 2 steps past them.
                if (i + 2 >= args.size())
                    throw Usage{"set-load needs a meter number and a current"};
                const auto k = parse_integer(args[i + 1]);
                const auto amps = parse_number(args[i + 2]);
                if (!k || *k < 1 || *k > max_simulated_meters)
                    throw Usage{"bad meter number: " + args[i + 1]};
                if (!amps || *amps < 0 || *amps > max_load_current)
                    throw Usage{"bad load current (0-30 A): " + args[i + 2]};
                o.meter = static_cast<int>(*k);
                o.amps = *amps;
                i += 2;
            }
        } else {
            throw Usage{"unexpected argument: " + a};
        }
    }
    if (o.command.empty())
        throw Usage{"no command given"};
    return o;
}

// Connects each meter in turn to read its firmware and prints "?" when the connect left an error;
// a meter whose connect failed still counts toward the found total, which is what decides exit
// code 1.
int list(t_efficiency_meter &driver)
{
    for (int n = 0; n < driver.meter_count(); ++n) {
        driver.select_meter(n);
        driver.clear_error();
        const std::string firmware = driver.connect();
        std::printf("meter %d\t%s\t%s\tfirmware %s\n", n + 1, driver.serial_number().c_str(),
                    driver.description().c_str(), driver.error() ? "?" : firmware.c_str());
    }
    for (int n = 0; n < driver.serial_adapter_count(); ++n) {
        const auto &e = driver.serial_adapter_table()[n];
        std::printf("serial adapter %d\t%s\t%s\n", n + 1, t_ftdi::entry_serial(e).c_str(),
                    t_ftdi::entry_description(e).c_str());
    }
    for (int n = 0; n < driver.gpib_adapter_count(); ++n) {
        const auto &e = driver.gpib_adapter_table()[n];
        std::printf("gpib adapter %d\t%s\t%s\n", n + 1, t_ftdi::entry_serial(e).c_str(),
                    t_ftdi::entry_description(e).c_str());
    }
    if (driver.meter_count() + driver.serial_adapter_count() + driver.gpib_adapter_count() == 0)
        return failure("no meter or adapter found");
    return exit_ok;
}

// Selects meter k (1-based) and runs its connection sequence.
int connect_meter(t_efficiency_meter &driver, int k)
{
    // With no meter at all the exit code is 1, while a meter number beyond those found is a usage
    // error with code 2, e.g. --meter 3 when only 2 meters were found.
    if (driver.meter_count() == 0)
        return failure("no meter found");
    if (k > driver.meter_count()) {
        std::fprintf(stderr, "meterctl: Meter #%d not connected (%d found)\n", k, driver.meter_count());
        return exit_usage;
    }
    // The driver's selection is 0-based, while meter numbers on the command line start at 1.
    driver.select_meter(k - 1);
    driver.clear_error();
    driver.connect();
    if (driver.error())
        return failure("meter " + std::to_string(k) + ": " + driver.error_text());
    return exit_ok;
}

int measure(t_efficiency_meter &driver, const Options &o)
{
    if (const int r = connect_meter(driver, o.meter); r != exit_ok)
        return r;
    // One setup record is refilled by every exchange and printed after it.
    t_efficiency_meter_setup setup;
    // A count of 0 keeps the loop going until the process is stopped; the wait comes only between
    // readings, never before the first.
    for (long long n = 0; o.count == 0 || n < o.count; ++n) {
        if (n > 0)
            app_clock().wait_ms(o.interval_ms);
        // The error is cleared first, so an error after the exchange belongs to this reading
        // alone.
        driver.clear_error();
        driver.send_measure(setup);
        driver.read_measurement(setup);
        if (driver.error())
            return failure("meter " + std::to_string(o.meter) + ": " + driver.error_text());
        const std::string line = number(setup.v1) + ',' + number(setup.i1) + ',' + number(setup.v2) + ',' +
                                 number(setup.i2) + ',' + number(setup.p1) + ',' + number(setup.p2);
        std::printf("%s\n", line.c_str());
        // Flushed line by line, so a program reading through a pipe sees each reading as it is
        // taken.
        std::fflush(stdout);
    }
    return exit_ok;
}

int set_load(t_efficiency_meter &driver, const Options &o)
{
    if (const int r = connect_meter(driver, o.meter); r != exit_ok)
        return r;
    // The load changes through the meter's channel, as on the bench: measured first, cut to
    // the internal load's 100 W at that V2, and the load switched on only within its limit.
    MeterChannel channel;
    channel.attach(&driver, o.meter - 1);
    if (!channel.measure_now())
        return failure("meter " + std::to_string(o.meter) + ": " + driver.error_text());
    // The channel may lower the requested current; change.value holds the current it actually
    // kept, and change.cut says whether it was lowered.
    const ChannelChange change = channel.change(ChannelSetting::load_current, o.amps, ChangeOrigin::command_line);
    if (!change.accepted)
        return failure("meter " + std::to_string(o.meter) + ": " + change.problem.toStdString());
    // The load is switched on only after the accepted change, so it never runs at the old setting
    // against the new request.
    channel.enable_load();
    if (driver.error())
        return failure("meter " + std::to_string(o.meter) + ": " + driver.error_text());
    // The V2 printed with a cut is the one from the measurement taken just before the change.
    const t_efficiency_meter_setup &setup = channel.wanted();
    if (change.cut)
        std::printf("meter %d: load current %s A (%s A cut to the 100 W limit at V2 = %s V)\n", o.meter,
                    number(change.value).c_str(), number(o.amps).c_str(), number(setup.v2).c_str());
    else
        std::printf("meter %d: load current %s A\n", o.meter, number(change.value).c_str());
    return exit_ok;
}

// Discovery runs once before any command; parse accepts only three command words, so whatever is
// not list or measure is set-load.
int run(const Options &o, UsbBackend &backend)
{
    t_efficiency_meter driver(backend);
    driver.discover();
    if (o.command == "list")
        return list(driver);
    if (o.command == "measure")
        return measure(driver, o);
    return set_load(driver, o);
}

} // namespace

int main(int argc, char **argv)
{
    // When this returns a code, the help or version request has been answered and that code ends
    // the program.
    if (const auto rc = answer_help_or_version(argc, argv, "meterctl", usage_text))
        return *rc;
    Options options;
    try {
        // argv[0] is skipped, so parse sees only the arguments.
        options = parse(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const Usage &u) {
        return usage(u.message);
    }

    // The bench and its backend live in this block, so the virtual meters' state is still there to
    // print after run returns.
    if (options.simulate) {
        SimBench bench(app_clock(), 1);
        for (int i = 0; i < *options.simulate; ++i)
            bench.add_meter();
        SimBackend backend(bench);
        const int rc = run(options, backend);
        if (rc == exit_ok && options.command == "set-load") {
            // What reached the virtual meters, so a script can check the command took effect.
            int k = 0;
            // Every virtual meter is printed, not only the one addressed, with a 1-based number
            // that matches the command line's numbering.
            for (SimMeter *meter : bench.meters()) {
                const SimMeterState &m = meter->state();
                std::printf("simulated meter %d: load current %s A, load %s\n", ++k, number(m.load_current).c_str(),
                            m.load_enabled ? "on" : "off");
            }
        }
        return rc;
    }
    // Without --simulate, the same run path drives the real USB devices.
    LibFtdiBackend backend;
    return run(options, backend);
}
