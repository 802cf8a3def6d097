/*
 * Registers the meter functions a program can call and performs them on the numbered meter.
 * register_meter_functions adds each declaration to the registry with one shared call-back that
 * forwards to a MeterDispatcher, which maps the upper-case name to its Fn and parameter names.
 * Each call reads and limits its arguments into a Call, refuses values the meter cannot act on,
 * finds the driver and the meter's channel, selects the meter and performs the operation, writing
 * four readings back for the two measure functions. A failure at any of these stages pauses the
 * program with a message, sets the measure results to 0 and sends nothing.
 */
#include "script/meter_functions.h"

#include "meter/PX2400_driver.h"
#include "meter/efficiency_meter_setup.h"
#include "meter/protocol.h"
#include "bench/meter_channel.h"
#include "script/script_arguments.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <memory>

using px::basic::Value;

namespace {

// One value per declared function; the declarations table pairs each with its declaration text,
// and dispatch finds it again by name.
enum class Fn {
    measure,
    measure_current_pulse,
    current_meter1_autorange_on,
    current_meter1_autorange_off,
    current_meter2_autorange_on,
    current_meter2_autorange_off,
    set_current_meter1_range,
    set_current_meter2_range,
    set_measurement_sample_rate,
    set_autorange_sample_rate,
    enable_current_load,
    disable_current_load,
    set_load_current,
    set_regulator,
    set_vout_1,
    set_vout_2,
    pulse_vout,
    set_pwm,
    set_clock,
    enable_pwm_clock,
    disable_pwm_clock,
    identify,
    get_load_heatsink_temperature,
    get_regulator_heatsink_temperature,
    calibrate_v1_offset,
    calibrate_v2_offset,
    calibrate_v1_fullscale,
    calibrate_v2_fullscale,
    calibrate_load_heatsink_1,
    calibrate_load_heatsink_2,
    calibrate_regulator_heatsink_1,
    calibrate_regulator_heatsink_2,
    save_calibration,
};

// The text is handed to the registry as it stands; register_meter_functions takes the function's
// name as the last word before the opening parenthesis.
struct Declaration {
    Fn fn;
    const char *text;
};

// clang-format off
const Declaration declarations[] = {
    {Fn::measure, "procedure measure(meter_number:integer; var voltage1:extended; var voltage2:extended; var current1:extended; var current2:extended)"},
    {Fn::measure_current_pulse, "procedure measure_current_pulse(meter_number:integer; delay:integer; load_current:extended; var voltage1:extended; var voltage2:extended; var current1:extended; var current2:extended)"},
    {Fn::current_meter1_autorange_on, "procedure current_meter1_autorange_on(meter_number:integer)"},
    {Fn::current_meter1_autorange_off, "procedure current_meter1_autorange_off(meter_number:integer)"},
    {Fn::current_meter2_autorange_on, "procedure current_meter2_autorange_on(meter_number:integer)"},
    {Fn::current_meter2_autorange_off, "procedure current_meter2_autorange_off(meter_number:integer)"},
    {Fn::set_current_meter1_range, "procedure set_current_meter1_range(meter_number:integer; range:integer)"},
    {Fn::set_current_meter2_range, "procedure set_current_meter2_range(meter_number:integer; range:integer)"},
    {Fn::set_measurement_sample_rate, "procedure set_measurement_sample_rate(meter_number:integer; sample_rate:integer)"},
    {Fn::set_autorange_sample_rate, "procedure set_autorange_sample_rate(meter_number:integer; sample_rate:integer)"},
    {Fn::enable_current_load, "procedure enable_current_load(meter_number:integer)"},
    {Fn::disable_current_load, "procedure disable_current_load(meter_number:integer)"},
    {Fn::set_load_current, "procedure set_load_current(meter_number:integer; current_value:extended)"},
    {Fn::set_regulator, "procedure set_regulator(meter_number:integer; voltage:extended)"},
    {Fn::set_vout_1, "procedure set_vout_1(meter_number:integer; value:extended)"},
    {Fn::set_vout_2, "procedure set_vout_2(meter_number:integer; value:extended)"},
    {Fn::pulse_vout, "procedure pulse_vout(meter_number:integer; output:byte; value:extended; time:word)"},
    {Fn::set_pwm, "procedure set_pwm(meter_number:integer; frequency:extended; duty_cycle:extended; amplitude:extended)"},
    {Fn::set_clock, "procedure set_clock(meter_number:integer; frequency:extended; amplitude:extended)"},
    {Fn::enable_pwm_clock, "procedure enable_pwm_clock(meter_number:integer)"},
    {Fn::disable_pwm_clock, "procedure disable_pwm_clock(meter_number:integer)"},
    {Fn::identify, "procedure identify(meter_number:integer)"},
    {Fn::get_load_heatsink_temperature, "function get_load_heatsink_temperature(meter_number:integer):extended"},
    {Fn::get_regulator_heatsink_temperature, "function get_regulator_heatsink_temperature(meter_number:integer):extended"},
    {Fn::calibrate_v1_offset, "procedure calibrate_v1_offset(meter_number:integer)"},
    {Fn::calibrate_v2_offset, "procedure calibrate_v2_offset(meter_number:integer)"},
    {Fn::calibrate_v1_fullscale, "procedure calibrate_v1_fullscale(meter_number:integer; voltage:real)"},
    {Fn::calibrate_v2_fullscale, "procedure calibrate_v2_fullscale(meter_number:integer; voltage:real)"},
    {Fn::calibrate_load_heatsink_1, "procedure calibrate_load_heatsink_1(meter_number:integer; temperature:real)"},
    {Fn::calibrate_load_heatsink_2, "procedure calibrate_load_heatsink_2(meter_number:integer; temperature:real)"},
    {Fn::calibrate_regulator_heatsink_1, "procedure calibrate_regulator_heatsink_1(meter_number:integer; temperature:real)"},
    {Fn::calibrate_regulator_heatsink_2, "procedure calibrate_regulator_heatsink_2(meter_number:integer; temperature:real)"},
    {Fn::save_calibration, "procedure save_calibration(meter_number:integer)"},
};
// clang-format on

// Limits of the arguments the meter limits itself to.
constexpr std::int32_t highest_range = meter_protocol::range_count - 1;
// set_vout_1, set_vout_2 and pulse_vout clamp their level into 0 to this value instead of refusing
// it: 7.5 becomes 5 and -1 becomes 0.
constexpr double vout_maximum = 5;                          // V
// Applied after the negative check: set_pwm's frequency is clamped into this band, so 20 Hz
// becomes 50 Hz and 0 Hz also becomes 50 Hz.
constexpr double pwm_minimum = 50, pwm_maximum = 10000;     // Hz
// set_clock's frequency is clamped into this band; its default of 100 Hz, used when the argument
// is Null, therefore becomes 1000 Hz.
constexpr double clock_minimum = 1000, clock_maximum = 5e7; // Hz
// Both set_pwm and set_clock clamp the amplitude into this band; set_clock's default of 1.2 is the
// lower bound itself.
constexpr double amplitude_minimum = 1.2, amplitude_maximum = 5.5; // V

// The first result argument of the two measure functions (four results follow in order).
int first_result(Fn fn) { return fn == Fn::measure ? 1 : 3; }
// Only these two have result arguments, so only they need their results set to 0 when a call
// fails.
bool measures(Fn fn) { return fn == Fn::measure || fn == Fn::measure_current_pulse; }

// Six significant digits, for refusal messages: 12.3456789 is written as "12.3457".
QString number(double value) { return QString::number(value, 'g', 6); }

// The arguments of one call after reading and limiting.
struct Call {
    // Set from the registry entry before any argument is read; every later stage switches on it.
    Fn fn;
    // The meter number as the program gave it, counted from 1; call reads it before
    // read_arguments.
    int n = 0;
    std::int32_t whole = 0;   // range, sample rate
    // Only 1 selects the first output; perform sends any other number to the second.
    std::uint8_t output = 1;  // pulse_vout's output number
    std::uint16_t time = 0;   // ms: a pulse's delay or length
    // set_pwm uses x, y and z as frequency, duty cycle and amplitude; set_clock leaves y alone and
    // puts its amplitude in z.
    double x = 0, y = 0, z = 0; // the real arguments in declared order
};

// One instance serves every meter function: the call-back registered for each holds it through a
// shared pointer.
class MeterDispatcher {
public:
    struct Entry {
        Fn fn;
        QString name;
        QStringList parameters;
    };

    explicit MeterDispatcher(MeterScriptView view) : view_(std::move(view)) {}

    // The key is upper-cased so dispatch finds a name in any case; the parameter names are kept so
    // ScriptArguments can name the argument in its messages.
    void add(const ScriptFunctionRegistry::Entry &e, Fn fn)
    {
        entries_.insert(e.name.toUpper(), Entry{fn, e.name, e.parameter_names});
    }

    // An unknown name returns Null; pending window events are processed after every call, whether
    // it succeeded, failed or matched nothing.
    Value dispatch(const QString &name, std::vector<Value> &args)
    {
        Value result;
        const auto it = entries_.constFind(name.toUpper());
        if (it != entries_.constEnd())
            result = call(*it, args);
        if (view_.process_events)
            view_.process_events();
        return result;
    }

private:
    Value call(const Entry &e, std::vector<Value> &args);
    void read_arguments(Call &c, ScriptArguments &a) const;
    void refuse_what_the_meter_cannot_take(Call &c, ScriptArguments &a, const t_efficiency_meter_setup &s) const;
    Value perform(Call &c, ScriptArguments &a, t_efficiency_meter &m, MeterChannel &channel);
    // Without the view's hook a refusal is silent, but the call still returns without sending
    // anything.
    void pause(const QString &text)
    {
        if (view_.pause_with_message)
            view_.pause_with_message(text);
    }
    // A change through the channel; a refusal pauses the program (nothing was sent).
    bool changed(const Entry &e, MeterChannel &channel, ChannelSetting what, double value)
    {
        // The change is marked as coming from the program; a refusal message is prefixed by the
        // function's name, e.g. "set_load_current: " followed by the channel's problem text.
        const ChannelChange r = channel.change(what, value, ChangeOrigin::program);
        if (!r.accepted)
            pause(e.name + QStringLiteral(": ") + r.problem);
        return r.accepted;
    }
    // The four readings go into the result arguments from `first` on: 1 to 4 for measure, 3 to 6
    // for measure_current_pulse; the view then gets the same readings.
    void show(int n, const MeterReadings &r, ScriptArguments &a, int first)
    {
        a.set(first, Value(r.voltage1));
        a.set(first + 1, Value(r.voltage2));
        a.set(first + 2, Value(r.current1));
        a.set(first + 3, Value(r.current2));
        if (view_.show_readings)
            view_.show_readings(n, r);
    }

    MeterScriptView view_;
    QHash<QString, Entry> entries_;
    // Set by call just before perform, which uses its name in pause messages and in changed.
    const Entry *current_ = nullptr; // the function being performed
};

// Writes 0 into the four result arguments, so the program's variables do not keep the values they
// held before the failed call.
void zero_results(ScriptArguments &a, Fn fn)
{
    for (int i = 0; i < 4; ++i)
        a.set(first_result(fn) + i, Value(0.0));
}

// The order of stages matters: argument conversion, then the meter lookup, then the refusals,
// which need the channel's setup, and only then anything sent to the meter.
Value MeterDispatcher::call(const Entry &e, std::vector<Value> &args)
{
    ScriptArguments a(e.name, e.parameters, args);
    Call c{e.fn};
    // A Null meter number gives 0, which is below 1 and is therefore reported as not connected.
    c.n = a.integer(0, 0);
    read_arguments(c, a);
    // Conversion failures and out-of-range pulse lengths stop the call before the hardware is
    // looked at.
    if (a.failed()) {
        if (measures(c.fn))
            zero_results(a, c.fn);
        pause(a.message());
        return Value();
    }

    // A view without a count hook counts as no meters, so every number is reported as not
    // connected.
    const int count = view_.meter_count ? view_.meter_count() : 0;
    t_efficiency_meter *meter = view_.driver ? view_.driver() : nullptr;
    // The channel is asked for only for numbers from 1 to the count; meter 3 with two meters
    // connected gets no channel and no setup.
    MeterChannel *channel = c.n >= 1 && c.n <= count && view_.channel ? view_.channel(c.n) : nullptr;
    t_efficiency_meter_setup *setup = channel ? &channel->wanted() : nullptr;
    if (!meter || !setup) {
        // A number below 1 reaches no meter either: it is reported like one above N.
        QString text = QStringLiteral("Meter #") + QString::number(c.n) + QStringLiteral(" not connected");
        if (measures(c.fn)) {
            zero_results(a, c.fn);
            text += QStringLiteral(". Setting values to 0");
        }
        pause(text);
        return Value();
    }

    // The limits checked here come from this meter's setup, so they can differ between meters.
    refuse_what_the_meter_cannot_take(c, a, *setup);
    if (a.failed()) {
        if (measures(c.fn))
            zero_results(a, c.fn);
        pause(a.message());
        return Value();
    }

    // The driver numbers meters from 0: program meter 1 is selected as 0.
    meter->select_meter(c.n - 1);
    current_ = &e;
    return perform(c, a, *meter, *channel);
}

namespace {
// A pulse length in ms as the meter takes it (16 bits). A length outside that is refused
// rather than wrapped: -1 would otherwise hold the load or output for 65.5 s.
std::uint16_t pulse_time(ScriptArguments &a, int i, std::uint16_t fallback)
{
    // A Null delay takes the fallback; 65535 is accepted, while 65536 and -1 are refused with the
    // arguments marked failed.
    const std::int32_t ms = a.integer(i, fallback);
    if (ms < 0 || ms > 0xFFFF) {
        a.fail(i, QString::number(ms) + QStringLiteral(" ms is outside the range 0 to 65535 ms"));
        return fallback;
    }
    return static_cast<std::uint16_t>(ms);
}
} // namespace

// Reads every argument by its type, with the defaults for Null, and applies the limits the
// meter's functions have. Only conversions and pulse lengths fail here.
void MeterDispatcher::read_arguments(Call &c, ScriptArguments &a) const
{
    // Functions with only the meter number, such as identify or save_calibration, read nothing
    // more here.
    switch (c.fn) {
    case Fn::measure_current_pulse:
        // The delay is argument 1 and the load current argument 2; the current is checked later
        // against the meter's maximum.
        c.time = pulse_time(a, 1, 0);
        c.x = a.real(2, 0);
        break;
    case Fn::set_current_meter1_range:
    case Fn::set_current_meter2_range:
        // A range is clamped, not refused: 99 becomes highest_range and -3 becomes 0.
        c.whole = std::clamp<std::int32_t>(a.integer(1, 0), 0, highest_range);
        break;
    case Fn::set_measurement_sample_rate:
    case Fn::set_autorange_sample_rate:
        // The sample rate is not limited here; sample_rate_code turns a value outside 1 to 10 into
        // the code that 1 gives.
        c.whole = a.integer(1, 1);
        break;
    case Fn::set_load_current:
    case Fn::set_regulator:
        c.x = a.real(1, 0);
        break;
    case Fn::set_vout_1:
    case Fn::set_vout_2:
        c.x = std::clamp(a.real(1, 0), 0.0, vout_maximum);
        break;
    case Fn::pulse_vout:
        // A Null output number selects output 1, and a Null level gives 5 V.
        c.output = a.byte(1, 1);
        c.x = std::clamp(a.real(2, 5), 0.0, vout_maximum);
        c.time = pulse_time(a, 3, 1);
        break;
    case Fn::set_pwm:
        c.x = a.real(1, 100);
        // The duty cycle is clamped into 0 to 1, so 50 becomes 1 and -0.2 becomes 0.
        c.y = std::clamp(a.real(2, 0), 0.0, 1.0);
        c.z = std::clamp(a.real(3, 3.3), amplitude_minimum, amplitude_maximum);
        break;
    case Fn::set_clock:
        c.x = a.real(1, 100);
        c.z = std::clamp(a.real(2, 1.2), amplitude_minimum, amplitude_maximum);
        break;
    case Fn::calibrate_v1_fullscale:
    case Fn::calibrate_v2_fullscale:
        c.x = a.real(1, 5);
        break;
    case Fn::calibrate_load_heatsink_1:
    case Fn::calibrate_regulator_heatsink_1:
        c.x = a.real(1, 26);
        break;
    case Fn::calibrate_load_heatsink_2:
    case Fn::calibrate_regulator_heatsink_2:
        c.x = a.real(1, 30);
        break;
    default:
        break;
    }
}

// Values the meter would take as they stand but cannot act on: refused, nothing is sent. A
// negative frequency is refused rather than limited up to the lowest one, which would hide
// a sign slip in the program.
void MeterDispatcher::refuse_what_the_meter_cannot_take(Call &c, ScriptArguments &a,
                                                        const t_efficiency_meter_setup &s) const
{
    // Bounds are inclusive; a failure reads, for example, "7.5 is outside the range 0 to 5 A" and
    // marks argument i.
    const auto within = [&](int i, double value, double low, double high, const char *unit) {
        if (value < low || value > high)
            a.fail(i, QStringLiteral("%1 is outside the range %2 to %3 %4")
                          .arg(number(value), number(low), number(high), QLatin1String(unit)));
    };
    switch (c.fn) {
    case Fn::measure_current_pulse:
        // The pulse's load current is checked against the maximum current held in this channel's
        // setup.
        within(2, c.x, 0, s.maximum_current, "A");
        break;
    case Fn::set_load_current:
        within(1, c.x, 0, s.maximum_current, "A");
        break;
    case Fn::set_regulator:
        within(1, c.x, 0, regulator_maximum_voltage, "V");
        break;
    case Fn::set_pwm:
    case Fn::set_clock:
        // Only a negative frequency is refused; 0 passes here and is then clamped to the lowest
        // frequency.
        if (c.x < 0)
            a.fail(1, number(c.x) + QStringLiteral(" Hz is negative"));
        else if (c.fn == Fn::set_pwm)
            c.x = std::clamp(c.x, pwm_minimum, pwm_maximum);
        else
            c.x = std::clamp(c.x, clock_minimum, clock_maximum);
        break;
    default:
        break;
    }
}

// `s` is the channel's wanted setup; the cases that write to it keep that record in line with what
// they send.
Value MeterDispatcher::perform(Call &c, ScriptArguments &a, t_efficiency_meter &m, MeterChannel &channel)
{
    const int n = c.n;
    t_efficiency_meter_setup &s = channel.wanted();
    switch (c.fn) {
    case Fn::measure: {
        // The measurement is sent and then read; the channel hears of arrived readings only when
        // the read succeeds and the driver reports no error.
        m.send_measure(s);
        channel.measurement_sent();
        if (m.read_measurement(s) && !m.error())
            channel.readings_arrived();
        // The results come from the setup whether or not the read succeeded; voltages are rounded
        // to 4 places and currents to 6, so 1.23456789 V is shown as 1.2346.
        show(n,
             {round_to_places(s.v1, 4), round_to_places(s.v2, 4), round_to_places(s.i1, 6), round_to_places(s.i2, 6)},
             a, first_result(c.fn));
        break;
    }
    case Fn::measure_current_pulse: {
        double amps = 0;
        // The channel may hand back a different current in `amps`; when it cannot check the power
        // limit, the results become 0 and nothing is pulsed.
        if (!channel.pulse_load_current(c.x, amps)) {
            zero_results(a, c.fn);
            pause(current_->name + QStringLiteral(": no reading from the meter to check the power limit against"));
            break;
        }
        // The channel's check runs between call's select_meter and the pulse, so meter n-1 is
        // selected again before the pulse is sent.
        m.select_meter(n - 1);
        const auto r = m.measure_pulse(c.time, amps);
        show(n,
             {round_to_places(r.v1, 4), round_to_places(r.v2, 4), round_to_places(r.i1, 6), round_to_places(r.i2, 6)},
             a, first_result(c.fn));
        // The pulse leaves the load off; the record and the control panel say so.
        m.set_load_current(0);
        // The record is cleared alongside the driver call, so the load stays off and is no longer
        // marked as limited.
        s.load_current = 0;
        s.panel_current = 0;
        s.load_limited = false;
        if (view_.refresh_load)
            view_.refresh_load(n);
        break;
    }
    case Fn::current_meter1_autorange_on:
        m.current_meter1_autorange(true);
        break;
    case Fn::current_meter1_autorange_off:
        m.current_meter1_autorange(false);
        break;
    case Fn::current_meter2_autorange_on:
        m.current_meter2_autorange(true);
        break;
    case Fn::current_meter2_autorange_off:
        m.current_meter2_autorange(false);
        break;
    case Fn::set_current_meter1_range:
        m.set_current_meter1_range(static_cast<std::uint8_t>(c.whole));
        break;
    case Fn::set_current_meter2_range:
        m.set_current_meter2_range(static_cast<std::uint8_t>(c.whole));
        break;
    case Fn::set_measurement_sample_rate:
    case Fn::set_autorange_sample_rate: {
        // Argument k from 1 to 10 picks the k-th entry of sample_rate_code's table; the same code
        // is sent and stored in the record.
        const std::uint8_t code = sample_rate_code(c.whole);
        if (c.fn == Fn::set_measurement_sample_rate) {
            m.send_measurement_sample_rate(code);
            s.measurement_oversample = code;
        } else {
            m.send_autorange_sample_rate(code);
            s.autorange_oversample = code;
        }
        // The slow acknowledgement is read after the send and before the view is told to show the
        // new setup.
        m.read_slow_ack();
        if (view_.refresh_setup)
            view_.refresh_setup(n);
        break;
    }
    case Fn::enable_current_load:
        channel.enable_load(); // a load current over its limit at this operating point is cut first
        break;
    case Fn::disable_current_load:
        // Sent straight to the driver, without going through the channel as enable_current_load
        // does.
        m.disable_load();
        break;
    case Fn::set_load_current: {
        // A refused change skips the view refresh as well; nothing was sent.
        if (!changed(*current_, channel, ChannelSetting::load_current, c.x))
            break;
        if (view_.refresh_load)
            view_.refresh_load(n);
        break;
    }
    case Fn::set_regulator: {
        if (!changed(*current_, channel, ChannelSetting::regulator_voltage, c.x))
            break;
        if (view_.refresh_regulator)
            view_.refresh_regulator(n);
        if (s.load_limited && view_.refresh_load) // the check after the change cut the load
            view_.refresh_load(n);
        break;
    }
    case Fn::set_vout_1:
    case Fn::set_vout_2:
        // The function's name picks the output; the clamped level was already limited to 0 to 5 V.
        if (!changed(*current_, channel, c.fn == Fn::set_vout_1 ? ChannelSetting::vout1 : ChannelSetting::vout2, c.x))
            break;
        if (view_.pwm_changed)
            view_.pwm_changed(n);
        if (s.load_limited && view_.refresh_load)
            view_.refresh_load(n);
        break;
    // The record follows the outputs a program switches, so the PWM panel shows them after the
    // run and a later resend from the record keeps them as the program left them.
    case Fn::pulse_vout:
        // Sent straight to the driver; output 1 picks the first output, any other number the
        // second.
        m.pulse_vout(c.output == 1 ? meter_protocol::channel_vout1 : meter_protocol::channel_vout2, c.time, c.x);
        break;
    case Fn::set_pwm:
    case Fn::set_clock:
        if (c.fn == Fn::set_pwm) {
            // Source 1 is the PWM and source 0 the clock; choosing the clock also sets the stored
            // duty cycle to 0.
            s.pwm_source = 1;
            s.pwm_frequency = c.x;
            s.pwm_duty_cycle = c.y;
        } else {
            s.pwm_source = 0;
            s.pwm_clock_frequency = c.x;
            s.pwm_duty_cycle = 0;
        }
        s.pwm_voltage = c.z;
        // Setting either the PWM or the clock also turns the output on in the record before the
        // setup is sent.
        s.pwm_output_enabled = true;
        // Order: send, wait for the acknowledgement, tell the channel the outputs went out, then
        // recheck its limits with the new output level.
        m.send_pwm_clock(s);
        m.read_slow_ack();
        channel.outputs_sent();
        channel.recheck_limits(); // the output level can raise V2 under a set load
        if (view_.pwm_changed)
            view_.pwm_changed(n);
        break;
    case Fn::enable_pwm_clock:
    case Fn::disable_pwm_clock:
        // The record follows the switch; limits are rechecked only when the output is turned on.
        s.pwm_output_enabled = c.fn == Fn::enable_pwm_clock;
        if (s.pwm_output_enabled)
            m.enable_pwm();
        else
            m.disable_pwm_clock();
        channel.outputs_sent();
        if (s.pwm_output_enabled)
            channel.recheck_limits();
        if (view_.pwm_changed)
            view_.pwm_changed(n);
        break;
    case Fn::identify:
        m.identify();
        break;
    case Fn::get_load_heatsink_temperature:
        // Only the two temperature functions return a value; every other function returns Null.
        return Value(m.get_heatsink_temperature(meter_protocol::sensor_load_heatsink));
    case Fn::get_regulator_heatsink_temperature:
        return Value(m.get_heatsink_temperature(meter_protocol::sensor_regulator_heatsink));
    case Fn::calibrate_v1_offset:
        m.calibrate_v1_offset();
        break;
    case Fn::calibrate_v2_offset:
        m.calibrate_v2_offset();
        break;
    case Fn::calibrate_v1_fullscale:
        m.calibrate_v1_fullscale(c.x);
        break;
    case Fn::calibrate_v2_fullscale:
        m.calibrate_v2_fullscale(c.x);
        break;
    case Fn::calibrate_load_heatsink_1:
        m.calibrate_heatsink_1(meter_protocol::sensor_load_heatsink, c.x);
        break;
    case Fn::calibrate_regulator_heatsink_1:
        m.calibrate_heatsink_1(meter_protocol::sensor_regulator_heatsink, c.x);
        break;
    case Fn::calibrate_load_heatsink_2:
        m.calibrate_heatsink_2(meter_protocol::sensor_load_heatsink, c.x);
        break;
    case Fn::calibrate_regulator_heatsink_2:
        m.calibrate_heatsink_2(meter_protocol::sensor_regulator_heatsink, c.x);
        break;
    case Fn::save_calibration:
        m.save_calibration();
        break;
    }
    return Value();
}

} // namespace

// Rounds to `places` decimal places: 2.71828 with 4 places scales to 27182.8, rounds to 27183 and
// gives 2.7183; a scaled value that is not finite returns the value unchanged.
double round_to_places(double value, int places)
{
    // nearbyint rounds in the current mode, to the nearest with ties to even.
    const double scale = std::pow(10.0, places);
    const double scaled = value * scale;
    if (!std::isfinite(scaled))
        return value;
    return std::nearbyint(scaled) / scale;
}

// Arguments 1 to 10 pick the table entry at argument - 1; any other argument gives the same code
// as 1.
std::uint8_t sample_rate_code(std::int32_t argument)
{
    static constexpr std::uint8_t codes[] = {0xF0, 0x90, 0x80, 0x70, 0x60, 0x50, 0x40, 0x30, 0x20, 0x10};
    if (argument >= 1 && argument <= 10)
        return codes[argument - 1];
    return 0xF0;
}

// Every meter function shares one dispatcher; each copy of the call-back holds a shared pointer to
// it, so it lives as long as any registered call-back.
void register_meter_functions(ScriptFunctionRegistry &registry, MeterScriptView view)
{
    auto dispatcher = std::make_shared<MeterDispatcher>(std::move(view));
    const ScriptFunctionRegistry::Callback callback = [dispatcher](const QString &name, std::vector<Value> &args) {
        return dispatcher->dispatch(name, args);
    };
    for (const Declaration &d : declarations) {
        const QString text = QString::fromLatin1(d.text);
        if (!registry.add(text, callback))
            continue; // a name registered before keeps its own function
        // The name is the last space-separated word before '(': "procedure
        // identify(meter_number:integer)" gives "identify".
        const qsizetype open = text.indexOf(QLatin1Char('('));
        const QString name = text.left(open).section(QLatin1Char(' '), -1);
        // The dispatcher learns a function only after the registry accepted it, taking the
        // registry's entry for its name and parameter names.
        if (const ScriptFunctionRegistry::Entry *e = registry.find(name))
            dispatcher->add(*e, d.fn);
    }
}
