// A libusb-1.0 of our own for tests, loaded with LD_PRELOAD under the unmodified libftdi1.
// It serves virtual FT232R chips (vendor 0x0403, product 0x6001), each wired to a virtual
// PX2400 meter that parses the command bytes, answers reply data and an acknowledge, keeps
// its output state, and logs every command it executed and every byte sequence that was not
// a whole, valid bench command. Faults are injected from environment variables (see
// tests/usb_standin/README.md). At exit the meters' final state and logs go to the file named
// by PXUSB_REPORT.

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using steady = std::chrono::steady_clock;
// Start of the library's own clock, taken when its statics are initialised. Every time below is in
// milliseconds from here: reply queues, log lines, fault delays and replug times.
const steady::time_point t0 = steady::now();

double now_ms() { return std::chrono::duration<double, std::milli>(steady::now() - t0).count(); }

// Sleeps to microsecond resolution. Zero or negative durations return at once, so callers can pass
// time differences that have already run out.
void sleep_ms(double ms)
{
    if (ms > 0)
        std::this_thread::sleep_for(std::chrono::microseconds(static_cast<long long>(ms * 1000)));
}


// An unset or empty variable gives the fallback. Text that atof cannot read gives 0 rather than
// the fallback.
double env_number(const char *name, double fallback)
{
    const char *v = std::getenv(name);
    return v && *v ? std::atof(v) : fallback;
}

// Unlike env_number, a variable set to the empty string yields the empty string, not the fallback.
std::string env_text(const char *name, const char *fallback)
{
    const char *v = std::getenv(name);
    return v ? std::string(v) : std::string(fallback);
}

// Keeps empty fields between separators but drops a trailing empty one: "a,,b," gives "a", "",
// "b". Empty text gives no parts at all, so an unset list variable means no entries.
std::vector<std::string> split(const std::string &text, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        parts.push_back(cur);
    return parts;
}

// printf-style formatting into a fixed 512-byte buffer; vsnprintf cuts longer output to 511
// characters.
std::string format(const char *fmt, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    std::vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    return buf;
}

// ---- The meter ----

// The meter's 4-byte real: exponent byte, then sign and the mantissa's top 7 bits, then 16
// mantissa bits.
double wire_value(const std::uint8_t *b)
{
    // The exponent byte carries a bias of 127, and the mantissa is an implied leading 1 over 23
    // stored bits (8388608 is 2^23). For bytes 80 20 00 00, the exponent is 1 and the fraction
    // 0.25, giving 1.25 x 2 = 2.5. Four zero bytes decode to 2^-127, not to 0.
    const int exponent = int(b[0]) - 127;
    const bool negative = b[1] & 0x80;
    const std::uint32_t fraction = (std::uint32_t(b[1] & 0x7F) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    const double v = (1.0 + fraction / 8388608.0) * std::ldexp(1.0, exponent);
    return negative ? -v : v;
}

// Inverse of wire_value, with 0 sent as four zero bytes. For 2.5, floor(log2 2.5) = 1 and m =
// 1.25, so the fraction is 0.25 x 2^23 = 0x200000 and the bytes are 80 20 00 00. A negative value
// sets the top bit of the second byte, and the fraction is truncated rather than rounded.
void put_wire(std::vector<std::uint8_t> &out, double x)
{
    std::uint8_t b[4] = {0, 0, 0, 0};
    if (x != 0) {
        if (x < 0) {
            b[1] = 0x80;
            x = -x;
        }
        int e = static_cast<int>(std::floor(std::log2(x)));
        double m = x / std::ldexp(1.0, e);
        // Covers floor(log2(x)) landing one below the true exponent, which would leave the
        // mantissa at 2 or more.
        if (m >= 2) {
            m /= 2;
            ++e;
        }
        const auto fraction = static_cast<std::uint32_t>((m - 1.0) * 8388608.0);
        b[0] = static_cast<std::uint8_t>(e + 127);
        b[1] |= static_cast<std::uint8_t>((fraction >> 16) & 0x7F);
        b[2] = static_cast<std::uint8_t>(fraction >> 8);
        b[3] = static_cast<std::uint8_t>(fraction);
    }
    out.insert(out.end(), b, b + 4);
}

// Maps the 2^-127 that four zero wire bytes decode to, and anything as small, back to an exact 0.
// This lets state checks such as safe() see zero volts.
double zero_if_tiny(double x) { return std::fabs(x) < 1e-30 ? 0.0 : x; }

// One row per opcode. args is the number of argument bytes after the opcode, and bench separates
// bench commands from calibration commands.
struct Opcode {
    std::uint8_t code;
    const char *name;
    int args;
    int reply;
    bool bench; // a command the bench program sends; the others are calibration commands
};

// receive() relies on these argument counts to find where each command ends. A wrong count would
// shift every following byte of the stream into the wrong command.
const Opcode opcodes[] = {
    {0, "RESUME", 0, 0, true},
    {1, "SUSPEND", 0, 0, true},
    {7, "IDENTIFY", 0, 0, true},
    {9, "WAIT", 2, 0, true},
    {10, "GET_FIRMWARE_VERSION", 0, 3, true},
    {15, "CONNECT", 0, 0, true},
    {16, "SET_REGULATOR_CODE", 2, 0, false},
    {17, "SET_REGULATOR", 4, 0, true},
    {18, "CALIBRATE_REGULATOR", 12, 0, false},
    {20, "SET_REGULATOR_SETTLED", 6, 0, true},
    {40, "CALIBRATE_HEATSINK_1", 5, 0, false},
    {41, "CALIBRATE_HEATSINK_2", 5, 0, false},
    {42, "GET_HEATSINK_TEMPERATURE", 1, 4, true},
    {43, "GET_USB_VOLTAGE", 0, 4, true},
    {47, "GET_LOAD_CODE", 2, 2, false},
    {48, "SET_LOAD_CODE", 3, 0, false},
    {49, "STORE_LOAD_CODE", 4, 0, false},
    {51, "LOAD_OFF", 0, 0, true},
    {52, "SET_LOAD_CURRENT", 8, 0, true},
    {53, "SET_LOAD_ENABLE", 1, 0, true},
    {54, "SET_CURRENT_METER2_RANGE", 1, 0, true},
    {55, "CALIBRATE_CURRENT_METER2_OFFSET", 0, 0, false},
    {56, "CALIBRATE_CURRENT_METER2_FULLSCALE", 4, 0, false},
    {59, "CURRENT_METER2_AUTORANGE_ON", 0, 0, true},
    {60, "CURRENT_METER2_AUTORANGE_OFF", 0, 0, true},
    {63, "SET_LOAD", 15, 0, true},
    {67, "MEASURE", 0, 19, true},
    {69, "SET_MEASUREMENT_SAMPLE_RATE", 1, 0, true},
    {71, "SET_AUTORANGE_SAMPLE_RATE", 1, 0, true},
    {74, "MEASURE_WITH_LOAD", 0, 19, true},
    {80, "CALIBRATE_V1_OFFSET", 0, 0, false},
    {81, "CALIBRATE_V2_OFFSET", 0, 0, false},
    {82, "CALIBRATE_V1_FULLSCALE", 4, 0, false},
    {83, "CALIBRATE_V2_FULLSCALE", 4, 0, false},
    {85, "SAVE_CALIBRATION", 0, 0, false},
    {96, "SET_CURRENT_METER1_RANGE", 1, 0, true},
    {97, "CALIBRATE_CURRENT_METER1_OFFSET", 0, 0, false},
    {98, "CALIBRATE_CURRENT_METER1_FULLSCALE", 4, 0, false},
    {101, "CURRENT_METER1_AUTORANGE_ON", 0, 0, true},
    {102, "CURRENT_METER1_AUTORANGE_OFF", 0, 0, true},
    {110, "SET_PWM_CLOCK", 27, 0, true},
    {111, "SET_VOUTS", 10, 0, true},
    {112, "SET_VOUT_CODE", 3, 0, false},
    {113, "CALIBRATE_VOUT", 13, 0, false},
    {114, "SET_VOUT", 5, 0, true},
    {119, "DISABLE_PWM_CLOCK", 0, 0, true},
    {120, "ENABLE_PWM", 0, 0, true},
    {123, "SET_PWM_VOLTAGE_CODE", 2, 0, false},
    {124, "SET_PWM_VOLTAGE", 4, 0, false},
    {125, "CALIBRATE_PWM_VOLTAGE", 12, 0, false},
    {126, "PREPARE_PWM_VOLTAGE", 0, 0, false},
};

// Linear search; nullptr for a byte that is no opcode, which receive() treats as garbage.
const Opcode *find_opcode(std::uint8_t code)
{
    for (const Opcode &op : opcodes)
        if (op.code == code)
            return &op;
    return nullptr;
}

// Big-endian, high byte first: WAIT with arguments 0, 200 waits 200 ms.
std::uint16_t word_at(const std::uint8_t *b) { return static_cast<std::uint16_t>(b[0] << 8 | b[1]); }

// Upper-case two-digit hex bytes separated by single spaces, for the log.
std::string hex(const std::uint8_t *b, std::size_t n)
{
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += format(i ? " %02X" : "%02X", b[i]);
    return s;
}

// A virtual meter. receive() assembles command bytes, execute() changes the driven state and
// appends timed reply bytes to out, and bulk_in hands over only the bytes whose time has come. The
// Meter is shared, so it outlives a chip: a replug attaches the same Meter, with its state and
// log, to a new Chip.
struct Meter {
    std::string serial;
    std::string label; // the serial, or serial-n when two meters share it
    double sample_ms = 0.1; // one sample of a measurement

    // What the meter drives.
    bool load_enabled = false;
    double load_current = 0; // A, from the digit string
    double vout1 = 0, vout2 = 0, regulator = 0;
    bool pwm_enabled = false;
    bool suspended = false;
    int range1 = 2, range2 = 2;
    int oversample = 10;

    // Command parser and reply stream.
    std::vector<std::uint8_t> pending;            // bytes of a command not yet complete
    // Commands run one after another. Each one's work starts at the later of its arrival and this
    // time, so waits queue behind each other.
    double busy_until = 0;                        // when the meter finishes the commands it has
    // Times never decrease along this queue: busy_until only grows, and stray bytes go in front
    // with time 0. This is what lets ready_bytes stop at the first byte not yet due.
    std::deque<std::pair<double, std::uint8_t>> out; // reply bytes with the time they are ready
    std::vector<std::string> log;
    // garbage counts sequences logged as garbage; measures counts MEASURE and MEASURE_WITH_LOAD
    // commands. Both appear in the report line.
    int garbage = 0;
    int measures = 0;

    // True when nothing is driven: no load current whether the load is enabled or not, all three
    // voltages zero and PWM off.
    bool safe() const
    {
        return (!load_enabled || load_current == 0) && load_current == 0 && vout1 == 0 && vout2 == 0 &&
               regulator == 0 && !pwm_enabled;
    }

    // Each log line starts with the milliseconds since library load, to three decimals.
    void note(const std::string &line) { log.push_back(format("%.3f ", now_ms()) + line); }

    // Called on a chip reset request and when a replugged meter comes back. Without it, the bytes
    // of an unfinished command would be read as the start of the next one.
    void reset_parser()
    {
        if (!pending.empty())
            note("partial " + hex(pending.data(), pending.size()) + " discarded by a chip reset");
        pending.clear();
    }

    // Checks the arguments of a bench command; empty when they are what the bench sends.
    std::string check(const Opcode &op, const std::uint8_t *a) const
    {
        // Arguments are checked for bench commands only. Offsets follow each layout: SET_LOAD (63)
        // is a flag, a real, eight digits and a word, while SET_PWM_CLOCK (110) starts with four
        // reals and has its source and enable flags at bytes 16 and 17.
        auto flag = [](std::uint8_t b) { return b <= 1; };
        auto plausible = [](double v, double limit) { return std::isfinite(v) && std::fabs(v) <= limit; };
        switch (op.code) {
        case 17: return plausible(wire_value(a), 100) ? "" : "regulator volts out of range";
        case 20: return plausible(wire_value(a), 100) ? "" : "regulator volts out of range";
        case 42: return a[0] <= 1 ? "" : "no such sensor";
        case 52:
            for (int i = 0; i < 8; ++i)
                if (a[i] > 9)
                    return "digit above 9";
            return "";
        case 53: return flag(a[0]) ? "" : "flag not 0 or 1";
        case 54:
        case 96: return a[0] <= 7 ? "" : "no such range";
        case 63:
            if (!flag(a[0]))
                return "flag not 0 or 1";
            if (!plausible(wire_value(a + 1), 100))
                return "load amps out of range";
            for (int i = 5; i < 13; ++i)
                if (a[i] > 9)
                    return "digit above 9";
            return "";
        case 69:
        case 71: return a[0] >= 1 ? "" : "oversample of 0";
        case 110:
            if (!flag(a[16]) || !flag(a[17]))
                return "source or enable not 0 or 1";
            for (int i = 0; i < 4; ++i)
                if (!plausible(wire_value(a + 4 * i), 1e9))
                    return "PWM float out of range";
            return "";
        case 111:
            return plausible(wire_value(a), 100) && plausible(wire_value(a + 4), 100) ? "" : "volts out of range";
        case 114: return a[0] <= 1 && plausible(wire_value(a + 1), 100) ? "" : "bad channel or volts";
        default: return "";
        }
    }

    // Digit i weighs 10^(1-i): the first digit is tens, the second units and the rest decimals. So
    // 0,1,2,3,4,5,0,0 gives 1.2345 A, and 0,0,9,0,0,0,0,0 gives 0.9 A.
    static double digits_value(const std::uint8_t *d)
    {
        double v = 0;
        double scale = 10;
        for (int i = 0; i < 8; ++i, scale /= 10)
            v += d[i] * scale;
        return v;
    }

    // Every command ends with one acknowledge byte 0x06, whether or not it has data. All its bytes
    // carry the same ready time.
    void reply(double ready, const std::vector<std::uint8_t> &data)
    {
        for (std::uint8_t b : data)
            out.emplace_back(ready, b);
        out.emplace_back(ready, std::uint8_t(0x06)); // acknowledge
    }

    // Applies the command's effect at once and queues its reply for when its work is done. Work is
    // in milliseconds: 100 for IDENTIFY, the wait or settling word for WAIT and the settled
    // commands, and oversample x sample_ms for a measurement.
    void execute(const Opcode &op, const std::uint8_t *a, double received)
    {
        double work = 0;
        std::vector<std::uint8_t> data;
        switch (op.code) {
        case 0: suspended = false; break;
        case 1: suspended = true; break;
        case 7: work = 100; break;
        case 9: work = word_at(a); break;
        case 10: data = {2, 4, 17}; break;
        case 17: regulator = zero_if_tiny(wire_value(a)); break;
        case 20:
            regulator = zero_if_tiny(wire_value(a));
            work = word_at(a + 4);
            break;
        // Fixed temperatures: sensor 0 reads 31.5 and any other sensor 29.25.
        case 42: put_wire(data, a[0] == 0 ? 31.5 : 29.25); break;
        case 43: put_wire(data, 5.02); break;
        case 51: load_current = 0; break;
        case 52: load_current = digits_value(a); break;
        case 53: load_enabled = a[0] == 1; break;
        case 54: range2 = a[0]; break;
        case 96: range1 = a[0]; break;
        case 63:
            load_enabled = a[0] == 1;
            load_current = digits_value(a + 5);
            work = word_at(a + 13);
            break;
        case 67:
        case 74: {
            ++measures;
            work = oversample * sample_ms;
            // Converter model: the input is 12 V less the regulator, and the output is 5 V plus
            // half of vout1. Input current comes from output power plus losses of 50 mW fixed and
            // 1 % of the load current. With the regulator at 0, vout1 at 0 and 1 A drawn: v1 = 12,
            // v2 = 5, i1 = (5 + 0.05 + 0.01) / 12, about 0.4217 A.
            const double drawn = load_enabled ? load_current : 0;
            const double v1 = 12.0 - regulator;
            const double v2 = 5.0 + 0.5 * vout1;
            const double i2 = drawn;
            const double i1 = v1 > 0 ? (v2 * i2 + 0.05 + 0.01 * i2) / v1 : 0;
            put_wire(data, v1);
            put_wire(data, v2);
            // Currents of 1 uA or less read as exactly 0, so a disabled load reports 0 on both
            // meters.
            put_wire(data, i1 > 1e-6 ? i1 : 0);
            put_wire(data, i2 > 1e-6 ? i2 : 0);
            // The two range bytes follow the four reals, making 18 data bytes before the
            // acknowledge.
            data.push_back(static_cast<std::uint8_t>(range1));
            data.push_back(static_cast<std::uint8_t>(range2));
            break;
        }
        case 69: oversample = a[0]; break;
        case 110:
            pwm_enabled = a[17] == 1;
            work = word_at(a + 25);
            break;
        case 111:
            vout1 = zero_if_tiny(wire_value(a));
            vout2 = zero_if_tiny(wire_value(a + 4));
            work = word_at(a + 8);
            break;
        case 114:
            (a[0] == 0 ? vout1 : vout2) = zero_if_tiny(wire_value(a + 1));
            break;
        case 119: pwm_enabled = false; break;
        case 120: pwm_enabled = true; break;
        default: break;
        }
        // Example: an idle meter receives WAIT 0, 200 at 5 ms, so its acknowledge is due at 205. A
        // MEASURE in the same transfer, with oversample 10 and 0.1 ms samples, is then due at 206.
        busy_until = std::max(busy_until, received) + work;
        reply(busy_until, data);
    }

    // Bytes from the UART, as the chip passes them on.
    void receive(const std::uint8_t *data, std::size_t n)
    {
        // All bytes of one transfer share this arrival time, however many commands they hold.
        const double t = now_ms();
        for (std::size_t i = 0; i < n; ++i) {
            pending.push_back(data[i]);
            // Looked up from the first pending byte each time. A command cut across two transfers
            // resumes here, because pending persists between calls.
            const Opcode *op = find_opcode(pending[0]);
            // An unknown first byte is dropped alone, so the parser tries the very next byte as an
            // opcode.
            if (!op) {
                ++garbage;
                note(format("garbage unknown opcode %02X", pending[0]));
                pending.clear();
                continue;
            }
            if (static_cast<int>(pending.size()) < 1 + op->args)
                continue;
            // A command that fails its check is logged as garbage but still executed. Calibration
            // commands always count as garbage here.
            const std::string problem = op->bench ? check(*op, pending.data() + 1) : "not a bench command";
            if (!problem.empty()) {
                ++garbage;
                note(format("garbage %s [%s] ", op->name, problem.c_str()) + hex(pending.data(), pending.size()));
            }
            note(format("cmd %s %s", op->name, hex(pending.data(), pending.size()).c_str()));
            execute(*op, pending.data() + 1, t);
            pending.clear();
        }
    }

    // Counts due bytes from the front, relying on the queue's non-decreasing times.
    std::size_t ready_bytes(double t) const
    {
        std::size_t n = 0;
        while (n < out.size() && out[n].first <= t)
            ++n;
        return n;
    }

    // One report line per meter. partial is 1 when a command was left unfinished at exit.
    std::string state_line() const
    {
        return format("meter %s load_enabled=%d load_current=%g vout1=%g vout2=%g regulator=%g pwm_enabled=%d "
                      "suspended=%d safe=%d garbage=%d partial=%d measures=%d",
                      label.c_str(), load_enabled, load_current, vout1, vout2, regulator, pwm_enabled, suspended,
                      safe(), garbage, pending.empty() ? 0 : 1, measures);
    }
};

// ---- Faults ----

struct Fault {
    std::string kind; // split, in_error, out_error, write_timeout, short_write, stray, unplug, replug
    int param = 0;
    std::string serial;
    double after_ms = 0; // from the meter's first CONNECT
    int count = 1;       // how many transfers it hits (split: for good)
    // For split, marks that its event was logged, so the report names it once even though it
    // applies to every later read.
    bool fired = false;
};

// ---- Chips and devices ----

struct Chip {
    // id becomes the port number and address the device address. Both are new on each attach, so a
    // replugged meter looks like a different device.
    int id = 0;
    std::shared_ptr<Meter> meter;
    int address = 0;
    bool present = true;
    // Set from PXUSB_ACCESS_DENIED by serial; libusb_open then fails with LIBUSB_ERROR_ACCESS.
    bool access_denied = false;
    // How long, in ms, the chip holds back a short packet before a read returns it; changed by
    // control request 9.
    int latency_ms = 16;
    // Set far in the past, so the first read is not held back by the latency timer.
    double last_flush = -1e9;
    std::vector<std::uint8_t> stray;
};

} // namespace

// A listing entry. Each libusb_get_device_list call makes fresh entries sharing the chip, and an
// entry is deleted when refs reaches 0.
struct libusb_device {
    std::shared_ptr<Chip> chip;
    int refs = 1;
};

// The handle keeps its own pointer to the chip. After an unplug it still reaches the chip and sees
// present false.
struct libusb_device_handle {
    std::shared_ptr<Chip> chip;
    libusb_device *dev = nullptr;
};

struct libusb_context {
    int unused = 0;
};

namespace {

// The shared state of all chips and meters, behind one mutex that every transfer, listing and
// control request takes. It is built from environment variables on first use.
struct World {
    std::mutex mutex;
    std::vector<std::shared_ptr<Chip>> chips; // attached, in listing order
    std::vector<std::shared_ptr<Meter>> meters;
    std::vector<Fault> faults;
    // Time of each serial's first CONNECT; that serial's faults stay dormant until it has one.
    // Because it is keyed by serial, the time survives a replug.
    std::map<std::string, double> connected_at;
    std::vector<std::pair<double, std::shared_ptr<Meter>>> returns; // replugs due
    // PXUSB_TRANSFER_MS, slept before every bulk transfer.
    double transfer_ms = 0;
    int next_id = 1;
    int next_address = 4;
    std::string report;
    libusb_context context;
    std::vector<std::string> events;

    World()
    {
        transfer_ms = env_number("PXUSB_TRANSFER_MS", 0);
        report = env_text("PXUSB_REPORT", "");
        // PXUSB_METERS meters are created. Serials are taken from PXUSB_SERIALS in order, and the
        // rest are generated from the meter's position.
        const int n = static_cast<int>(env_number("PXUSB_METERS", 0));
        std::vector<std::string> serials = split(env_text("PXUSB_SERIALS", ""), ',');
        const std::vector<std::string> denied = split(env_text("PXUSB_ACCESS_DENIED", ""), ',');
        const double sample_ms = env_number("PXUSB_SAMPLE_MS", 0.1);
        for (int i = 0; i < n; ++i) {
            auto m = std::make_shared<Meter>();
            m->serial = i < static_cast<int>(serials.size()) ? serials[i] : format("PXA%04d", i + 1);
            m->sample_ms = sample_ms;
            m->label = m->serial;
            // A repeated serial labels the later meter serial-n, n being its 1-based position, so
            // its report lines stay apart.
            for (const auto &other : meters)
                if (other->serial == m->serial)
                    m->label = format("%s-%d", m->serial.c_str(), i + 1);
            meters.push_back(m);
            auto chip = attach(m);
            chip->access_denied = std::find(denied.begin(), denied.end(), m->serial) != denied.end();
        }
        // kind[=param]@serial[+after_ms][*count], separated by ';'
        for (const std::string &entry : split(env_text("PXUSB_FAULTS", ""), ';')) {
            Fault f;
            std::string rest = entry;
            // Cuts rest at the first sep and returns what followed, or an empty string when sep is
            // absent. Cutting from the last field inward, "replug=500@PXA0001+2000*3" gives count
            // 3, after 2000, serial PXA0001, param 500 and kind replug.
            auto take = [&rest](char sep) {
                const auto p = rest.find(sep);
                if (p == std::string::npos)
                    return std::string();
                std::string tail = rest.substr(p + 1);
                rest.erase(p);
                return tail;
            };
            const std::string count = take('*');
            const std::string after = take('+');
            f.serial = take('@');
            const std::string param = take('=');
            f.kind = rest;
            f.param = param.empty() ? 0 : std::atoi(param.c_str());
            f.after_ms = after.empty() ? 0 : std::atof(after.c_str());
            f.count = count.empty() ? 1 : std::atoi(count.c_str());
            faults.push_back(f);
        }
    }

    // The World is a function-local static, so its destructor writes the report at normal process
    // exit.
    ~World() { write_report(); }

    // The new chip goes last in listing order, with the next id and address.
    std::shared_ptr<Chip> attach(const std::shared_ptr<Meter> &m)
    {
        auto chip = std::make_shared<Chip>();
        chip->id = next_id++;
        chip->address = next_address++;
        chip->meter = m;
        chips.push_back(chip);
        return chip;
    }

    // Events come first, then each meter's log lines and its state line. Nothing is written when
    // PXUSB_REPORT is unset or empty, or the file will not open.
    void write_report()
    {
        if (report.empty())
            return;
        FILE *f = std::fopen(report.c_str(), "w");
        if (!f)
            return;
        for (const auto &e : events)
            std::fprintf(f, "event %s\n", e.c_str());
        for (const auto &m : meters) {
            for (const auto &line : m->log)
                std::fprintf(f, "log %s %s\n", m->label.c_str(), line.c_str());
            std::fprintf(f, "%s\n", m->state_line().c_str());
        }
        std::fclose(f);
    }

    // Replugs that are due come back as new devices, listed last.
    void advance()
    {
        // Runs at the start of every transfer, listing and control request. A replug shows up only
        // at the first of those after its due time.
        const double t = now_ms();
        for (auto it = returns.begin(); it != returns.end();) {
            if (it->first <= t) {
                auto m = it->second;
                // Bytes of half a command sent before the unplug must not prefix the first command
                // after it.
                m->reset_parser();
                attach(m);
                events.push_back(format("%.3f %s plugged in again", t, m->serial.c_str()));
                it = returns.erase(it);
            } else {
                ++it;
            }
        }
    }

    // The fault of this kind due for a chip's meter now, taken (its count used) when found.
    Fault *due(Chip &chip, const char *kind)
    {
        const auto c = connected_at.find(chip.meter->serial);
        if (c == connected_at.end())
            return nullptr;
        // Fault delays count from the meter's first CONNECT. The first listed fault of this kind
        // with uses left wins.
        const double since = now_ms() - c->second;
        for (Fault &f : faults)
            if (f.count > 0 && f.kind == kind && f.serial == chip.meter->serial && since >= f.after_ms)
                return &f;
        return nullptr;
    }

    // Spends one use of a due fault and copies out its param. Returns false, spending nothing,
    // when none is due.
    bool take(Chip &chip, const char *kind, int *param = nullptr)
    {
        Fault *f = due(chip, kind);
        if (!f)
            return false;
        if (param)
            *param = f->param;
        // split never uses up its count: once due, it applies to every later read.
        if (f->kind != "split")
            --f->count;
        if (!f->fired || f->kind != "split")
            events.push_back(format("%.3f %s %s", now_ms(), chip.meter->serial.c_str(), kind));
        f->fired = true;
        return true;
    }

    void unplug(Chip &chip, double back_after_ms)
    {
        // The chip leaves the listing. Open handles still hold it and get LIBUSB_ERROR_NO_DEVICE
        // from then on.
        chip.present = false;
        chips.erase(std::remove_if(chips.begin(), chips.end(), [&](const auto &c) { return c.get() == &chip; }),
                    chips.end());
        // A negative delay, as the unplug kind passes, never brings the meter back. For replug,
        // param is the delay in ms before the meter is attached to a new chip.
        if (back_after_ms >= 0)
            returns.emplace_back(now_ms() + back_after_ms, chip.meter);
    }

    // Unplug faults act whenever a transfer meets them.
    void check_unplug(Chip &chip)
    {
        int param = 0;
        if (take(chip, "unplug"))
            unplug(chip, -1);
        else if (take(chip, "replug", &param))
            unplug(chip, param);
    }
};

// The first call builds the World from the environment; C++ runs this construction only once, even
// with several threads.
World &world()
{
    static World w;
    return w;
}

// Bulk packets of 64 bytes each start with the chip's two status bytes, so each carries at most 62
// reply bytes.
constexpr int packet_size = 64;
constexpr int status_bytes = 2;

int bulk_out(Chip &chip, const unsigned char *data, int length, int *transferred, unsigned timeout)
{
    World &w = world();
    // The transfer delay is slept before taking the mutex, so transfers on other chips are not
    // held up by it.
    sleep_ms(w.transfer_ms);
    std::lock_guard lock(w.mutex);
    w.advance();
    // Faults are tried in order: unplug or replug, out_error, write_timeout, short_write. The
    // first that applies ends the transfer.
    w.check_unplug(chip);
    if (!chip.present)
        return LIBUSB_ERROR_NO_DEVICE;
    int param = 0;
    if (w.take(chip, "out_error"))
        return LIBUSB_ERROR_IO;
    if (w.take(chip, "write_timeout")) {
        sleep_ms(timeout);
        return LIBUSB_ERROR_TIMEOUT;
    }
    // A one-byte write cannot be cut short. Since the length test comes first, such a write leaves
    // the short_write fault unspent.
    if (length > 1 && w.due(chip, "short_write") && w.take(chip, "short_write", &param)) {
        // At least one byte is delivered and at least one withheld: param 0 on a 5-byte write
        // delivers 1, and param 9 delivers 4. The meter parses the delivered bytes as usual and
        // waits for the rest.
        const int taken = std::clamp(param, 1, length - 1);
        chip.meter->receive(data, static_cast<std::size_t>(taken));
        *transferred = taken;
        // The timeout reported for a short write sleeps at most 50 ms.
        sleep_ms(std::min<unsigned>(timeout, 50));
        return LIBUSB_ERROR_TIMEOUT;
    }
    chip.meter->receive(data, static_cast<std::size_t>(length));
    *transferred = length;
    return 0;
}

int bulk_in(Chip &chip, unsigned char *data, int length, int *transferred, unsigned timeout)
{
    World &w = world();
    sleep_ms(w.transfer_ms);
    // Taken after the transfer delay, so the timeout and the latency hold both run from here.
    const double start = now_ms();
    std::unique_lock lock(w.mutex);
    w.advance();
    w.check_unplug(chip);
    if (!chip.present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (w.take(chip, "in_error")) {
        // The transfer fails after the chip sent a packet: its bytes are lost on the way.
        std::size_t lost = std::min<std::size_t>(chip.meter->ready_bytes(now_ms()), packet_size - status_bytes);
        while (lost-- > 0)
            chip.meter->out.pop_front();
        return LIBUSB_ERROR_IO;
    }
    int stray = 0;
    if (w.take(chip, "stray", &stray))
        chip.meter->out.emplace_front(0.0, static_cast<std::uint8_t>(stray));
    int split = 0;
    const bool splitting = w.due(chip, "split") != nullptr && w.take(chip, "split", &split);

    // The chip sends what it holds when its latency timer runs out, or at once a full packet.
    const double deadline = start + timeout;
    // A read soon after the previous flush waits out the latency. With the default 16 ms, a read 4
    // ms after the last flush waits 12 ms, unless 62 bytes become ready first.
    double flush_at = std::max(start, chip.last_flush + chip.latency_ms);
    Meter &m = *chip.meter;
    while (true) {
        const double t = now_ms();
        const std::size_t ready = m.ready_bytes(t);
        // The flush time is tested before the deadline. When the latency ends within the timeout,
        // the read succeeds even with nothing ready, returning only the two status bytes.
        if (ready >= packet_size - status_bytes || t >= flush_at)
            break;
        if (t >= deadline) {
            *transferred = 0;
            return LIBUSB_ERROR_TIMEOUT;
        }
        // The mutex is released while sleeping so other transfers can proceed. The chip may be
        // unplugged meanwhile, hence the check after relocking.
        lock.unlock();
        sleep_ms(std::min({0.2, flush_at - t, deadline - t}));
        lock.lock();
        if (!chip.present)
            return LIBUSB_ERROR_NO_DEVICE;
    }
    chip.last_flush = now_ms();
    std::size_t ready = m.ready_bytes(now_ms());
    // A split read hands over at most max(1, param) bytes; the rest stay queued for later reads.
    if (splitting)
        ready = std::min<std::size_t>(ready, static_cast<std::size_t>(std::max(1, split)));
    int pos = 0;
    // Each packet is two status bytes and up to 62 data bytes. 20 ready bytes give 22 transferred;
    // 130 give packets of 62, 62 and 6, 136 bytes in all. A buffer too small for the next status
    // pair stops early and leaves the rest queued.
    do {
        if (pos + status_bytes > length)
            break;
        data[pos++] = 0x31; // modem status: CTS, DSR
        data[pos++] = 0x60; // line status: transmitter empty
        int payload = 0;
        while (ready > 0 && payload < packet_size - status_bytes && pos < length) {
            data[pos++] = m.out.front().second;
            m.out.pop_front();
            --ready;
            ++payload;
        }
        if (payload < packet_size - status_bytes)
            break; // a short packet ends the transfer
    } while (ready > 0);
    *transferred = pos;
    return 0;
}

int control(Chip &chip, std::uint8_t request_type, std::uint8_t request, std::uint16_t value, unsigned char *data,
            std::uint16_t length)
{
    World &w = world();
    std::lock_guard lock(w.mutex);
    w.advance();
    if (!chip.present)
        return LIBUSB_ERROR_NO_DEVICE;
    // Bit 0x80 of the request type marks a device-to-host request, the only kind that fills data
    // here.
    const bool in = request_type & 0x80;
    switch (request) {
    case 0: // reset / purge
        // Value 0 clears the parser and every queued reply byte. Value 2 drops only reply bytes
        // already due and keeps those still being worked out. Other values change nothing.
        if (value == 0) {
            chip.meter->reset_parser();
            chip.meter->out.clear();
        } else if (value == 2) {
            chip.meter->out.erase(
                std::remove_if(chip.meter->out.begin(), chip.meter->out.end(),
                               [](const auto &b) { return b.first <= now_ms(); }),
                chip.meter->out.end());
        }
        return 0;
    case 5: // modem status
        if (in && length >= 2) {
            data[0] = 0x31;
            data[1] = 0x60;
            return 2;
        }
        return 0;
    // Only the low byte of the value counts, and 0 becomes 1 ms.
    case 9: chip.latency_ms = std::max(1, value & 0xFF); return 0;
    case 10:
        if (in && length >= 1) {
            data[0] = static_cast<unsigned char>(chip.latency_ms);
            return 1;
        }
        return 0;
    case 12: // pins
        if (in && length >= 1) {
            data[0] = 0xFF;
            return 1;
        }
        return 0;
    case 0x90: // EEPROM word
        if (in && length >= 2) {
            data[0] = data[1] = 0xFF;
            return 2;
        }
        return 0;
    default: return in ? 0 : 0;
    }
}

// All descriptor parts live in one allocation and point into each other.
// libusb_free_config_descriptor finds the block again from its config member.
struct ConfigStore {
    libusb_endpoint_descriptor endpoints[2];
    libusb_interface_descriptor altsetting;
    libusb_interface interface;
    libusb_config_descriptor config;
};

} // namespace

extern "C" {

// Every caller shares the World's one context, and libusb_exit leaves all state in place.
int LIBUSB_CALL libusb_init(libusb_context **ctx)
{
    if (ctx)
        *ctx = &world().context;
    return 0;
}

void LIBUSB_CALL libusb_exit(libusb_context *) {}

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context *, libusb_device ***list)
{
    World &w = world();
    std::lock_guard lock(w.mutex);
    w.advance();
    // A null-terminated array, as libusb_free_device_list walks it, with a new entry per attached
    // chip, each holding one reference.
    auto **devs = static_cast<libusb_device **>(std::calloc(w.chips.size() + 1, sizeof(libusb_device *)));
    for (std::size_t i = 0; i < w.chips.size(); ++i)
        devs[i] = new libusb_device{w.chips[i], 1};
    *list = devs;
    return static_cast<ssize_t>(w.chips.size());
}

libusb_device *LIBUSB_CALL libusb_ref_device(libusb_device *dev)
{
    if (dev)
        ++dev->refs;
    return dev;
}

void LIBUSB_CALL libusb_unref_device(libusb_device *dev)
{
    if (dev && --dev->refs == 0)
        delete dev;
}

void LIBUSB_CALL libusb_free_device_list(libusb_device **list, int unref_devices)
{
    if (!list)
        return;
    // With unref_devices set, entries nobody opened are deleted here. The extra reference an open
    // handle holds keeps its entry alive.
    if (unref_devices)
        for (libusb_device **d = list; *d; ++d)
            libusb_unref_device(*d);
    std::free(list);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device *, struct libusb_device_descriptor *desc)
{
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = 18;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 8;
    // The descriptor is the same for every device. String indexes 1 to 3 are served by
    // libusb_get_string_descriptor_ascii.
    desc->idVendor = 0x0403;
    desc->idProduct = 0x6001;
    desc->bcdDevice = 0x0600; // FT232R
    desc->iManufacturer = 1;
    desc->iProduct = 2;
    desc->iSerialNumber = 3;
    desc->bNumConfigurations = 1;
    return 0;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device *, uint8_t, struct libusb_config_descriptor **config)
{
    auto *s = new ConfigStore{};
    for (int i = 0; i < 2; ++i) {
        s->endpoints[i].bLength = 7;
        s->endpoints[i].bDescriptorType = LIBUSB_DT_ENDPOINT;
        // Endpoint 0x81 is bulk in and 0x02 bulk out; libusb_bulk_transfer picks the direction
        // from bit 0x80 of the endpoint.
        s->endpoints[i].bEndpointAddress = i == 0 ? 0x81 : 0x02;
        s->endpoints[i].bmAttributes = LIBUSB_TRANSFER_TYPE_BULK;
        s->endpoints[i].wMaxPacketSize = packet_size;
    }
    s->altsetting.bLength = 9;
    s->altsetting.bNumEndpoints = 2;
    s->altsetting.endpoint = s->endpoints;
    s->interface.altsetting = &s->altsetting;
    s->interface.num_altsetting = 1;
    s->config.bLength = 9;
    s->config.bNumInterfaces = 1;
    s->config.bConfigurationValue = 1;
    s->config.interface = &s->interface;
    *config = &s->config;
    return 0;
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor *config)
{
    if (config)
        delete reinterpret_cast<ConfigStore *>(reinterpret_cast<char *>(config) - offsetof(ConfigStore, config));
}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device *) { return 1; }

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device *dev)
{
    return dev ? static_cast<uint8_t>(dev->chip->address) : 0;
}

int LIBUSB_CALL libusb_get_port_numbers(libusb_device *dev, uint8_t *ports, int len)
{
    if (!dev || len < 1)
        return LIBUSB_ERROR_OVERFLOW;
    // The chip id, new on each attach, serves as the single port number, so a replugged meter sits
    // on a new port.
    ports[0] = static_cast<uint8_t>(dev->chip->id);
    return 1;
}

int LIBUSB_CALL libusb_open(libusb_device *dev, libusb_device_handle **handle)
{
    World &w = world();
    std::lock_guard lock(w.mutex);
    if (!dev->chip->present)
        return LIBUSB_ERROR_NO_DEVICE;
    if (dev->chip->access_denied)
        return LIBUSB_ERROR_ACCESS;
    *handle = new libusb_device_handle{dev->chip, libusb_ref_device(dev)};
    return 0;
}

void LIBUSB_CALL libusb_close(libusb_device_handle *handle)
{
    if (!handle)
        return;
    libusb_unref_device(handle->dev);
    delete handle;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle *handle, uint8_t index, unsigned char *data,
                                                   int length)
{
    if (!handle->chip->present)
        return LIBUSB_ERROR_NO_DEVICE;
    std::string text;
    switch (index) {
    case 1: text = "FTDI"; break;
    case 2: text = "PX2400 Efficiency Meter"; break;
    case 3: text = handle->chip->meter->serial; break;
    default: return LIBUSB_ERROR_INVALID_PARAM;
    }
    // The text is cut to length - 1 bytes and NUL terminated. The return value is the number of
    // bytes copied.
    const int n = std::min<int>(static_cast<int>(text.size()), length - 1);
    std::memcpy(data, text.data(), static_cast<std::size_t>(std::max(0, n)));
    if (n >= 0)
        data[n] = 0;
    return n;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle *, int *config)
{
    *config = 1;
    return 0;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle *, int) { return 0; }
int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle *, int) { return 0; }
int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle *, int) { return 0; }
int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle *, int) { return 0; }

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle *handle, int)
{
    return handle->chip->present ? 0 : LIBUSB_ERROR_NO_DEVICE;
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle *, int) { return 0; }

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle *handle, uint8_t request_type, uint8_t request,
                                        uint16_t value, uint16_t, unsigned char *data, uint16_t length, unsigned)
{
    return control(*handle->chip, request_type, request, value, data, length);
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle *handle, unsigned char endpoint, unsigned char *data,
                                     int length, int *transferred, unsigned int timeout)
{
    int moved = 0;
    // A zero timeout, which libusb treats as no limit, becomes 60 s here.
    const unsigned limit = timeout == 0 ? 60000u : timeout;
    const int r = endpoint & 0x80 ? bulk_in(*handle->chip, data, length, &moved, limit)
                                  : bulk_out(*handle->chip, data, length, &moved, limit);
    if (transferred)
        *transferred = moved;
    // The first CONNECT starts the clock of the meter's faults.
    if (!(endpoint & 0x80)) {
        World &w = world();
        std::lock_guard lock(w.mutex);
        // Only bytes the meter actually received count. Any byte equal to 15 among them sets the
        // time, once per serial.
        if (!w.connected_at.count(handle->chip->meter->serial))
            for (int i = 0; i < moved; ++i)
                if (data[i] == 15) {
                    w.connected_at[handle->chip->meter->serial] = now_ms();
                    break;
                }
    }
    return r;
}

// The asynchronous API: libftdi's streaming and async reads, which the bench does not use.
struct libusb_transfer *LIBUSB_CALL libusb_alloc_transfer(int iso_packets)
{
    const std::size_t size = sizeof(libusb_transfer) + sizeof(libusb_iso_packet_descriptor) * std::max(0, iso_packets);
    return static_cast<libusb_transfer *>(std::calloc(1, size));
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer *transfer) { std::free(transfer); }

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer *transfer)
{
    // Done at once, synchronously; the callback runs from the event handling below.
    int moved = 0;
    // The transfer is performed synchronously, and its status follows the result. The callback
    // runs before this returns 0.
    const int r = libusb_bulk_transfer(transfer->dev_handle, transfer->endpoint, transfer->buffer, transfer->length,
                                       &moved, transfer->timeout);
    transfer->actual_length = moved;
    transfer->status = r == 0                         ? LIBUSB_TRANSFER_COMPLETED
                       : r == LIBUSB_ERROR_TIMEOUT    ? LIBUSB_TRANSFER_TIMED_OUT
                       : r == LIBUSB_ERROR_NO_DEVICE ? LIBUSB_TRANSFER_NO_DEVICE
                                                      : LIBUSB_TRANSFER_ERROR;
    if (transfer->callback)
        transfer->callback(transfer);
    return 0;
}

// Nothing is ever pending, so there is nothing to cancel.
int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer *) { return LIBUSB_ERROR_NOT_FOUND; }

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context *, struct timeval *) { return 0; }

// Completion is reported at once, because submitted transfers have already finished inside
// libusb_submit_transfer.
int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context *, struct timeval *, int *completed)
{
    if (completed)
        *completed = 1;
    return 0;
}

const char *LIBUSB_CALL libusb_error_name(int code)
{
    // Names the I/O, access, no-device and timeout codes; every other code reads as
    // LIBUSB_ERROR_OTHER.
    switch (code) {
    case LIBUSB_ERROR_IO: return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_ACCESS: return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE: return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_TIMEOUT: return "LIBUSB_ERROR_TIMEOUT";
    default: return "LIBUSB_ERROR_OTHER";
    }
}

} // extern "C"
