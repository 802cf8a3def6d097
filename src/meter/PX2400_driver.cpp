/*
 * Runs the efficiency meters, serial adapters and GPIB adapters found on one t_ftdi link, moving
 * the link's current device between them. discover sorts listed devices into tables by
 * description. Each meter command is built in the link buffer between begin_command and
 * end_command and then passed to dispatch_composed. For the current meter, dispatch_composed
 * queues the bytes on that meter's MeterLine, and flush_line sends them and adds the expected
 * reply bytes to owed; take_reply and after_read keep owed in step with reads. A line whose
 * replies may be out of step is marked, and resynchronise must succeed before it sends again.
 */
#include "meter/PX2400_driver.h"

#include "core/clock.h"
#include "link/wire_float.h"
#include "meter/protocol.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace mp = meter_protocol;

// The GPIB driver keeps a pointer to link_, which lives as long as this object; the destructor
// takes it back.
t_efficiency_meter::t_efficiency_meter(UsbBackend &backend) : link_(backend)
{
    gpib_.set_link(&link_);
}

t_efficiency_meter::~t_efficiency_meter()
{
    // The GPIB driver only borrows the link.
    gpib_.set_link(nullptr);
}

// ---- General ----

void t_efficiency_meter::discover()
{
    // Old failures and open handles are dropped before the new listing, so nothing stale carries
    // into the new tables.
    link_.clear_error();
    link_.close_all();

    // The filter is a space-separated list of descriptions. Serial adapters are opened only when
    // include_serial_adapters is set.
    std::string filter = meter_description;
    if (include_serial_adapters) {
        filter += ' ';
        filter += serial_adapter_description;
    }
    filter += ' ';
    filter += gpib_adapter_descriptions;
    link_.set_description_filter(filter);
    link_.enumerate();

    meter_count_ = serial_adapter_count_ = gpib_adapter_count_ = 0;
    const std::string gpib_names = gpib_adapter_descriptions;
    // Listed devices past table_size go into no table.
    const int listed = std::min<int>(link_.listed_count(), table_size);
    for (int i = 0; i < listed; ++i) {
        t_ftdi::DeviceEntry entry = link_.entry(i);
        // Each copy keeps its listing index, because selecting it and looking up its original
        // serial both go back to the link by that index.
        t_ftdi::set_entry_listing_index(entry, i);
        const std::string desc = t_ftdi::entry_description(entry);
        if (desc == meter_description)
            meter_table_[meter_count_++] = entry;
        if (include_serial_adapters && desc == serial_adapter_description)
            serial_adapter_table_[serial_adapter_count_++] = entry;
        // The empty check is needed because find of an empty string returns 0, which would make an
        // empty description match.
        if (!desc.empty() && gpib_names.find(desc) != std::string::npos)
            gpib_adapter_table_[gpib_adapter_count_++] = entry;
    }
    // All per-meter line state is reset, because a meter index may now refer to a different
    // device.
    lines_ = {};
    name_duplicate_serials();
    // With no meters, select_meter(0) finds no entry and deselects the link.
    select_meter(0);
    current_serial_adapter_ = 0;
}

void t_efficiency_meter::name_duplicate_serials()
{
    // Two meters that report one serial number would share one settings section and one
    // name: the second and later ones are named serial-2, serial-3 ... in listing order.
    duplicate_notes_.clear();
    for (int i = 0; i < meter_count_; ++i) {
        const std::string serial = t_ftdi::entry_serial(meter_table_[i]);
        int same = 1;
        // Earlier serials are read from the link's table, not from meter_table_, because earlier
        // copies may already be renamed. Three meters reporting AB become AB, AB-2 and AB-3.
        for (int j = 0; j < i; ++j)
            if (t_ftdi::entry_serial(link_.entry(t_ftdi::entry_listing_index(meter_table_[j]))) == serial)
                ++same;
        if (same == 1)
            continue;
        // The serial is cut to 13 characters so the name and a "-n" suffix fit the 16-byte field
        // with its NUL. A 15-character serial keeps its first 13 and gets "-2".
        const std::string name = serial.substr(0, t_ftdi::entry_serial_size - 3) + "-" + std::to_string(same);
        // The field is zeroed first, so a shorter name leaves no old characters behind.
        std::memset(meter_table_[i].data() + t_ftdi::entry_serial_offset, 0, t_ftdi::entry_serial_size);
        std::memcpy(meter_table_[i].data() + t_ftdi::entry_serial_offset, name.data(),
                    std::min<std::size_t>(name.size(), t_ftdi::entry_serial_size - 1));
        // The note gives the USB path when the backend knows it, and the meter's table position
        // otherwise.
        const std::string where = link_.device_path(t_ftdi::entry_listing_index(meter_table_[i]));
        duplicate_notes_.push_back("two meters report the serial number " + serial + "; the one at " +
                                   (where.empty() ? std::string("listing ") + std::to_string(i) : where) +
                                   " is named " + name);
    }
}

std::vector<std::string> t_efficiency_meter::discovery_notes() const
{
    std::vector<std::string> notes = link_.access_problems();
    notes.insert(notes.end(), duplicate_notes_.begin(), duplicate_notes_.end());
    return notes;
}

std::string t_efficiency_meter::usb_path(int n)
{
    // An index outside the meter table gives an empty path.
    if (n < 0 || n >= meter_count_)
        return {};
    return link_.device_path(t_ftdi::entry_listing_index(meter_table_[n]));
}

void t_efficiency_meter::select_meter(int n)
{
    current_meter_ = n;
    // current_meter_ is stored even when out of range. The link is then deselected, so commands
    // fail with an invalid handle instead of reaching another device.
    if (n >= 0 && n < meter_count_)
        link_.select_device(t_ftdi::entry_listing_index(meter_table_[n]));
    else
        link_.select_none();
}

void t_efficiency_meter::select_serial_adapter(int n)
{
    current_serial_adapter_ = n;
    if (n >= 0 && n < serial_adapter_count_)
        link_.select_device(t_ftdi::entry_listing_index(serial_adapter_table_[n]));
    else
        link_.select_none();
}

std::string t_efficiency_meter::serial_number() const
{
    if (current_meter_ < 0 || current_meter_ >= meter_count_)
        return {};
    return t_ftdi::entry_serial(meter_table_[current_meter_]);
}

std::string t_efficiency_meter::description() const
{
    if (current_meter_ < 0 || current_meter_ >= meter_count_)
        return {};
    return t_ftdi::entry_description(meter_table_[current_meter_]);
}

bool t_efficiency_meter::wait_for_reply()
{
    // A reply already waiting costs no wait at all.
    if (link_.queue_count() > 0)
        return true;
    if (link_.status != usb_ok)
        return false; // the device is gone; the read that follows reports it
    Clock &clock = app_clock();
    const std::int64_t start = clock.now_ms();
    int step = 1; // ms; short first steps keep fast replies fast
    while (clock.now_ms() - start < reply_wait_limit_ms) {
        clock.wait_ms(step); // processes the window's pending events
        if (link_.queue_count() > 0)
            return true;
        if (link_.status != usb_ok)
            return false;
        // Waits grow 1, 2, 4 ms and so on up to reply_wait_step_max_ms, and the whole wait stops
        // after reply_wait_limit_ms. The result is true only when bytes are waiting.
        step = std::min(step * 2, reply_wait_step_max_ms);
    }
    return false;
}

// ---- Composition ----

void t_efficiency_meter::begin_batch()
{
    // While batching, begin_command no longer clears the buffer and end_command no longer
    // dispatches, so several commands pile up and leave together at send_batch.
    batching_ = true;
    link_.clear_buffer();
}

void t_efficiency_meter::send_batch()
{
    batching_ = false;
    dispatch_composed();
}

void t_efficiency_meter::begin_command(std::uint8_t opcode)
{
    if (!batching_)
        link_.clear_buffer();
    link_.put_byte(opcode);
}

void t_efficiency_meter::end_command()
{
    if (!batching_)
        dispatch_composed();
}

t_efficiency_meter::MeterLine *t_efficiency_meter::current_line()
{
    // Only while the link is on the current meter: pass-through traffic is not a meter's.
    if (current_meter_ < 0 || current_meter_ >= meter_count_ || link_.current_handle() == 0 ||
        link_.current_index() != t_ftdi::entry_listing_index(meter_table_[current_meter_]))
        return nullptr;
    // Callers that get null send and read directly, with no owed counting.
    return &lines_[current_meter_];
}

// Steps through the composed bytes one opcode at a time, skipping each opcode's argument bytes. It
// adds each command's reply data plus one acknowledge. An opcode the protocol tables do not know
// stops the walk, so only the commands before it are counted.
std::size_t t_efficiency_meter::reply_bytes(const std::uint8_t *bytes, std::size_t n)
{
    std::size_t total = 0;
    for (std::size_t i = 0; i < n;) {
        const int args = mp::argument_length(bytes[i]);
        const int data = mp::reply_data_length(bytes[i]);
        if (args < 0 || data < 0)
            break;
        total += static_cast<std::size_t>(data) + mp::ack_length;
        i += 1 + static_cast<std::size_t>(args);
    }
    return total;
}

void t_efficiency_meter::dispatch_composed()
{
    MeterLine *line = current_line();
    if (!line) {
        link_.send_buffer();
        return;
    }
    const auto n = static_cast<std::size_t>(link_.buffer_length());
    // If adding these bytes would push the queue past the transfer limit, the queue is sent first,
    // so no single write is larger than one transfer.
    if (line->outgoing.size() + n > static_cast<std::size_t>(link_.transfer_limit()))
        flush_line(*line);
    line->outgoing.insert(line->outgoing.end(), link_.buffer(), link_.buffer() + n);
    link_.clear_buffer();
    // While writes are held, the bytes stay queued until release_writes or a reply read sends
    // them.
    if (!holding_)
        flush_line(*line);
}

void t_efficiency_meter::flush_line(MeterLine &line)
{
    if (line.outgoing.empty())
        return;
    const std::vector<std::uint8_t> bytes = std::move(line.outgoing);
    // A moved-from vector is left in an unspecified state, so clear makes sure the bytes cannot be
    // sent twice.
    line.outgoing.clear();
    if (line.needs_resync && !resynchronise()) {
        // The meter's replies cannot be told apart: nothing is sent until they can.
        link_.error_flag = true;
        return;
    }
    // The link buffer is reused for the send, so whatever it held is discarded here.
    link_.clear_buffer();
    link_.put_bytes(bytes.data(), bytes.size());
    link_.send_buffer();
    if (link_.take_write_aborted()) {
        // Part of a command reached the meter and the rest cannot follow: resetting the chip
        // restarts the meter's command reader (as a fresh open does), so the part is dropped
        // rather than completed by the next command's bytes. Replies still due go with it.
        link_.reset_device();
        line.owed = 0;
        line.needs_resync = true;
    } else if (link_.last_write_sent() == bytes.size()) {
        line.owed += reply_bytes(bytes.data(), bytes.size());
    }
}

void t_efficiency_meter::hold_writes() { holding_ = true; }

// Each meter with queued bytes is selected and sent in turn, then the meter that was current is
// selected again, so the caller's selection does not change.
void t_efficiency_meter::release_writes()
{
    holding_ = false;
    const int keep = current_meter_;
    for (int i = 0; i < meter_count_; ++i) {
        if (lines_[i].outgoing.empty())
            continue;
        select_meter(i);
        if (MeterLine *line = current_line())
            flush_line(*line);
    }
    select_meter(keep);
}

bool t_efficiency_meter::take_reply(std::size_t n)
{
    MeterLine *line = current_line();
    if (!line)
        return true; // not a meter: read as asked
    // A held command has to be written before its reply can come.
    flush_line(*line);
    if (line->owed < n) {
        // The command of this reply never left (or its replies were dropped): waiting for it
        // would only stall every meter.
        line->owed = 0;
        if (link_.status == usb_ok) // else the failure that lost the reply is the one to tell
            link_.status = usb_read_timeout;
        link_.error_flag = true;
        return false;
    }
    // Example: 10 bytes owed and a 5-byte read leave 5 still owed.
    line->owed -= n;
    return true;
}

void t_efficiency_meter::after_read()
{
    MeterLine *line = current_line();
    if (line && link_.status != usb_ok) {
        // Part of a reply may still come and would be read as the next one.
        line->owed = 0;
        line->needs_resync = true;
    }
}

// Returns true only when all n bytes came with no error. A reply that is not owed is never read.
bool t_efficiency_meter::read_reply(std::size_t n)
{
    if (!take_reply(n))
        return false;
    const bool complete = link_.read_bytes(static_cast<std::uint32_t>(n)) == n && link_.status == usb_ok;
    after_read();
    return complete;
}

// Used when a reply came but its content shows the stream is out of step. It drops what is owed,
// forces a resync before the next send, and sets the sticky error flag.
void t_efficiency_meter::doubt_reply()
{
    if (MeterLine *line = current_line()) {
        line->owed = 0;
        line->needs_resync = true;
    }
    link_.error_flag = true;
}

bool t_efficiency_meter::resynchronise()
{
    MeterLine *line = current_line();
    if (!line)
        return false;
    line->needs_resync = true;
    line->owed = 0;
    // Whatever is in flight is stale. The meter answers in order, so once the reply of a fresh
    // GET_FIRMWARE_VERSION has come and nothing follows it, every earlier reply is out.
    link_.purge(true, false);
    link_.clear_buffer();
    link_.put_byte(mp::GET_FIRMWARE_VERSION);
    link_.send_buffer();
    // The resync fails unless exactly the one opcode byte left.
    if (link_.take_write_aborted() || link_.last_write_sent() != 1)
        return false;
    std::vector<std::uint8_t> got;
    Clock &clock = app_clock();
    const std::int64_t start = clock.now_ms();
    int quiet_polls = 0;
    // Collects replies until two polls in a row find nothing after at least four bytes came. It
    // stops at reply_wait_limit_ms or 4096 bytes. The 1 ms wait happens only while fewer than four
    // bytes have come.
    while (clock.now_ms() - start < reply_wait_limit_ms && got.size() < 4096) {
        const std::uint32_t waiting = link_.queue_count();
        if (link_.status != usb_ok)
            return false;
        if (waiting == 0) {
            if (got.size() >= 4 && ++quiet_polls >= 2)
                break;
            if (got.size() < 4)
                clock.wait_ms(1);
            continue;
        }
        quiet_polls = 0;
        const std::uint32_t n = std::min<std::uint32_t>(waiting, static_cast<std::uint32_t>(link_.transfer_limit()));
        if (link_.read_bytes(n) < n)
            return false;
        got.insert(got.end(), link_.buffer(), link_.buffer() + n);
    }
    const std::size_t v = mp::firmware_version_length;
    // The tail must hold a version and its acknowledge. If this meter's version was read before,
    // the tail must equal it, which shows it is the fresh reply and not stale bytes.
    bool ok = got.size() >= v + mp::ack_length;
    if (ok && line->firmware_known)
        ok = std::equal(line->firmware.begin(), line->firmware.end(), got.end() - (v + mp::ack_length));
    // The error flag stays as it was: it is sticky, and the failure that made the resync
    // necessary is still for the caller to see.
    line->needs_resync = !ok;
    return ok;
}

bool t_efficiency_meter::measurement_ok(int n) const
{
    return n >= 0 && n < meter_count_ && lines_[n].measurement_ok;
}

bool t_efficiency_meter::needs_resync(int n) const
{
    return n >= 0 && n < meter_count_ && lines_[n].needs_resync;
}

// Sets both outputs and the regulator to 0, turns the load off and disables it, and stops the PWM
// clock. It reports for each command whether its acknowledge came.
t_efficiency_meter::SafeStateReport t_efficiency_meter::make_safe()
{
    SafeStateReport report;
    MeterLine *line = current_line();
    if (!line) {
        report.problem = "unplugged";
        return report;
    }
    // Replies still owed are read first, so the acknowledges below are the safe state's own.
    if (line->owed > 0 && !line->needs_resync) {
        const std::size_t owed = line->owed;
        wait_for_reply();
        read_reply(owed);
    }
    // Errors from the drain read are cleared, so the report shows only the safe-state commands.
    link_.clear_error();
    if (line->needs_resync && !resynchronise()) {
        // An ok status or a read timeout means the meter is there but silent. Any other status
        // counts as unplugged.
        report.problem = link_.status == usb_ok || link_.status == usb_read_timeout ? "no answer" : "unplugged";
        return report;
    }
    struct Step {
        const char *name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Step> steps;
    auto add = [&steps](const char *name, std::vector<std::uint8_t> bytes) { steps.push_back({name, std::move(bytes)}); };
    for (std::uint8_t channel = 0; channel < 2; ++channel) {
        std::vector<std::uint8_t> b{mp::SET_VOUT, channel};
        mp::append_float(b, 0.0);
        add(channel == 0 ? "SET_VOUT 1" : "SET_VOUT 2", b);
    }
    std::vector<std::uint8_t> regulator{mp::SET_REGULATOR};
    mp::append_float(regulator, 0.0);
    add("SET_REGULATOR", regulator);
    add("LOAD_OFF", {mp::LOAD_OFF});
    add("SET_LOAD_ENABLE", {mp::SET_LOAD_ENABLE, 0});
    add("DISABLE_PWM_CLOCK", {mp::DISABLE_PWM_CLOCK});

    // One write, then one acknowledge per command.
    link_.clear_buffer();
    for (const Step &s : steps)
        link_.put_bytes(s.bytes.data(), s.bytes.size());
    // Dispatching through the line makes the acknowledges count as owed. If writes are held, the
    // first read_reply sends them.
    dispatch_composed();
    // Read before the acknowledge reads, which can replace the status.
    const bool gone = link_.status == usb_io_error || link_.status == usb_invalid_handle;
    report.confirmed = !link_.error();
    for (const Step &s : steps) {
        const bool acked = read_reply(mp::ack_length);
        report.commands.emplace_back(s.name, acked);
        report.confirmed = report.confirmed && acked;
    }
    if (!report.confirmed)
        report.problem = gone || link_.status == usb_io_error ? "unplugged" : "no acknowledge";
    return report;
}

void t_efficiency_meter::simple_command(std::uint8_t opcode)
{
    begin_command(opcode);
    end_command();
}

void t_efficiency_meter::command_with_byte(std::uint8_t opcode, std::uint8_t b)
{
    begin_command(opcode);
    link_.put_byte(b);
    end_command();
}

// ---- Meter commands ----

void t_efficiency_meter::send_resume() { simple_command(mp::RESUME); }
void t_efficiency_meter::read_ack() { read_reply(mp::ack_length); }

void t_efficiency_meter::resume()
{
    simple_command(mp::RESUME);
    read_ack();
}

void t_efficiency_meter::suspend()
{
    simple_command(mp::SUSPEND);
    read_ack();
}

void t_efficiency_meter::identify()
{
    // Outside a batch the acknowledge is read at once: the blocking read's timeout covers the
    // identify time, and no window events run in between.
    simple_command(mp::IDENTIFY);
    read_ack();
}

void t_efficiency_meter::send_identify() { simple_command(mp::IDENTIFY); }

// Waits first with wait_for_reply, whose sleeps let window events run, then reads the one
// acknowledge byte. A wait that times out on a healthy link still tries the read, so the read's
// own timeout decides.
void t_efficiency_meter::read_slow_ack()
{
    if (!take_reply(mp::ack_length))
        return;
    if (!wait_for_reply() && link_.status != usb_ok) {
        after_read(); // the transfer failed: what it carried is lost, so do not wait for it
        return;
    }
    link_.read_byte();
    after_read();
}

void t_efficiency_meter::send_wait(std::uint16_t ms)
{
    begin_command(mp::WAIT);
    link_.put_word(ms);
    end_command();
}

void t_efficiency_meter::send_connect() { simple_command(mp::CONNECT); }
void t_efficiency_meter::send_get_firmware_version() { simple_command(mp::GET_FIRMWARE_VERSION); }

std::string t_efficiency_meter::read_firmware_version()
{
    const bool complete = read_reply(mp::firmware_version_length + mp::ack_length);
    const std::uint8_t *b = link_.buffer();
    // Only a complete reply is stored as the line's firmware, which resynchronise later compares
    // against.
    if (MeterLine *line = current_line(); line && complete) {
        std::copy(b, b + mp::firmware_version_length, line->firmware.begin());
        line->firmware_known = true;
    }
    char text[16];
    // The version text is the first three reply bytes in decimal, for example "2.1.0".
    std::snprintf(text, sizeof text, "%u.%u.%u", unsigned(b[0]), unsigned(b[1]), unsigned(b[2]));
    return text;
}

// Order: connect with its acknowledge, then resume, then the firmware version query and its reply.
std::string t_efficiency_meter::connect()
{
    send_connect();
    read_ack();
    resume();
    send_get_firmware_version();
    return read_firmware_version();
}

void t_efficiency_meter::send_measure(const t_efficiency_meter_setup &setup)
{
    // The good flag is cleared when the query is sent, so an earlier result is not reported while
    // this reply is still due.
    if (MeterLine *line = current_line())
        line->measurement_ok = false;
    simple_command(setup.load_enabled ? mp::MEASURE_WITH_LOAD : mp::MEASURE);
}

bool t_efficiency_meter::read_measurement(t_efficiency_meter_setup &setup)
{
    MeterLine *line = current_line();
    if (line)
        line->measurement_ok = false;
    constexpr auto length = mp::measurement_reply_length + mp::ack_length;
    if (!take_reply(length))
        return false;
    // A wait that timed out on a healthy link still tries the read, so the read's timeout decides.
    if (!wait_for_reply() && link_.status != usb_ok) {
        after_read(); // the transfer failed: what it carried is lost, so do not wait for it
        return false;
    }
    const bool complete = link_.read_bytes(length) == length && link_.status == usb_ok;
    after_read();
    if (!complete) {
        // A reply that did not arrive leaves the last readings in place rather than
        // showing the zeros of an empty buffer as a measurement.
        return false;
    }
    // Bytes beyond the replies asked for, or values no meter can report, mean the replies
    // are off by some bytes: the reading is not used and the link is resynchronised.
    if (!mp::plausible_measurement(link_.buffer()) || (line && line->owed == 0 && link_.buffered_count() > 0)) {
        doubt_reply();
        return false;
    }
    const mp::Measurement m = mp::decode_measurement(link_.buffer());
    // Earlier readings move to the previous fields before the new ones overwrite them. Power is
    // voltage times current: 5 V and 0.2 A give 1 W.
    setup.previous_v1 = setup.v1;
    setup.previous_v2 = setup.v2;
    setup.previous_i1 = setup.i1;
    setup.previous_i2 = setup.i2;
    setup.v1 = m.v1;
    setup.v2 = m.v2;
    setup.i1 = m.i1;
    setup.i2 = m.i2;
    setup.p1 = m.v1 * m.i1;
    setup.p2 = m.v2 * m.i2;
    setup.current_range = m.range1;
    if (line)
        line->measurement_ok = true;
    return true;
}

// Works on readings already stored by read_measurement, using each channel's own voltage.
void t_efficiency_meter::compensate(t_efficiency_meter_setup &setup)
{
    if (setup.compensate_current1)
        setup.i1 = mp::compensated_current1(setup.i1, setup.v1);
    if (setup.compensate_current2)
        setup.i2 = mp::compensated_current2(setup.i2, setup.v2);
}

void t_efficiency_meter::send_load(const t_efficiency_meter_setup &setup)
{
    begin_command(mp::SET_LOAD);
    link_.put_byte(setup.load_enabled ? 1 : 0);
    link_.put_float(setup.load_current);
    // The load current goes both as a wire float and as digit text, and last_digits_ keeps that
    // text.
    last_digits_ = mp::digit_string(setup.load_current);
    link_.put_bytes(last_digits_.data(), last_digits_.size());
    link_.put_word(static_cast<std::uint16_t>(setup.load_settling_time));
    end_command();
}

void t_efficiency_meter::set_load_current(double amps)
{
    begin_command(mp::SET_LOAD_CURRENT);
    last_digits_ = mp::digit_string(amps);
    link_.put_bytes(last_digits_.data(), last_digits_.size());
    end_command();
    read_ack();
}

void t_efficiency_meter::send_load_enable(bool enable) { command_with_byte(mp::SET_LOAD_ENABLE, enable ? 1 : 0); }

void t_efficiency_meter::enable_load()
{
    send_load_enable(true);
    read_ack();
}

void t_efficiency_meter::disable_load()
{
    send_load_enable(false);
    read_ack();
}

void t_efficiency_meter::send_measurement_sample_rate(std::uint8_t n)
{
    command_with_byte(mp::SET_MEASUREMENT_SAMPLE_RATE, n);
}

void t_efficiency_meter::send_autorange_sample_rate(std::uint8_t n)
{
    command_with_byte(mp::SET_AUTORANGE_SAMPLE_RATE, n);
}

void t_efficiency_meter::set_current_meter1_range(std::uint8_t range)
{
    command_with_byte(mp::SET_CURRENT_METER1_RANGE, range);
    read_ack();
}

void t_efficiency_meter::set_current_meter2_range(std::uint8_t range)
{
    command_with_byte(mp::SET_CURRENT_METER2_RANGE, range);
    read_ack();
}

void t_efficiency_meter::current_meter1_autorange(bool on)
{
    simple_command(on ? mp::CURRENT_METER1_AUTORANGE_ON : mp::CURRENT_METER1_AUTORANGE_OFF);
    read_ack();
}

void t_efficiency_meter::current_meter2_autorange(bool on)
{
    simple_command(on ? mp::CURRENT_METER2_AUTORANGE_ON : mp::CURRENT_METER2_AUTORANGE_OFF);
    read_ack();
}

void t_efficiency_meter::send_vouts(const t_efficiency_meter_setup &setup)
{
    begin_command(mp::SET_VOUTS);
    link_.put_float(setup.voltage1);
    link_.put_float(setup.voltage2);
    link_.put_word(static_cast<std::uint16_t>(setup.voltage_settling_time));
    end_command();
}

void t_efficiency_meter::set_vout(std::uint8_t channel, double volts)
{
    begin_command(mp::SET_VOUT);
    link_.put_byte(channel);
    link_.put_float(volts);
    end_command();
    read_ack();
}

void t_efficiency_meter::send_regulator(const t_efficiency_meter_setup &setup)
{
    begin_command(mp::SET_REGULATOR_SETTLED);
    link_.put_float(setup.regulator_voltage);
    link_.put_word(static_cast<std::uint16_t>(setup.regulator_settling_time));
    end_command();
}

void t_efficiency_meter::set_regulator(double volts)
{
    begin_command(mp::SET_REGULATOR);
    link_.put_float(volts);
    end_command();
    read_ack();
}

void t_efficiency_meter::send_pwm_clock(t_efficiency_meter_setup &setup)
{
    // The derived codes are written back into setup before encoding, so the caller sees the values
    // the meter gets.
    const mp::PwmCodes codes = mp::compute_pwm_codes(setup.pwm_frequency, setup.pwm_duty_cycle);
    setup.pwm_divider = codes.divider;
    setup.pwm_timer_code = codes.timer_code;
    setup.pwm_ccp1_code = codes.ccp1_code;
    setup.pwm_clock_data = mp::clock_word(setup.pwm_clock_frequency);

    const mp::PwmClockBlock block{setup.pwm_frequency,   setup.pwm_clock_frequency,
                                  setup.pwm_duty_cycle,  setup.pwm_voltage,
                                  setup.pwm_source,      setup.pwm_output_enabled,
                                  setup.pwm_clock_data,  setup.pwm_ccp1_code,
                                  setup.pwm_timer_code,  setup.pwm_divider,
                                  static_cast<std::uint16_t>(setup.pwm_settling_time)};
    const auto bytes = mp::encode_pwm_clock_block(block);
    begin_command(mp::SET_PWM_CLOCK);
    link_.put_bytes(bytes.data(), bytes.size());
    end_command();
}

void t_efficiency_meter::enable_pwm()
{
    simple_command(mp::ENABLE_PWM);
    read_ack();
}

void t_efficiency_meter::disable_pwm_clock()
{
    simple_command(mp::DISABLE_PWM_CLOCK);
    read_ack();
}

void t_efficiency_meter::send_status_poll()
{
    // Three queries in one composition: the first opcode comes from begin_command and the rest
    // follow as plain bytes. reply_bytes still finds all three opcodes, so all their replies count
    // as owed.
    begin_command(mp::GET_HEATSINK_TEMPERATURE);
    link_.put_byte(mp::sensor_load_heatsink);
    link_.put_byte(mp::GET_HEATSINK_TEMPERATURE);
    link_.put_byte(mp::sensor_regulator_heatsink);
    link_.put_byte(mp::GET_USB_VOLTAGE);
    end_command();
}

void t_efficiency_meter::read_status_poll(t_efficiency_meter_setup &setup)
{
    if (!read_reply(mp::status_poll_reply_length))
        return; // the last values stay; the error flag tells the caller
    const mp::StatusPoll poll = mp::decode_status_poll(link_.buffer());
    // Values no meter could report mean the bytes are out of step, so the stored readings are
    // kept.
    if (!mp::plausible_status_poll(poll)) {
        doubt_reply();
        return;
    }
    setup.load_heatsink_temperature = poll.load_heatsink_temperature;
    setup.regulator_heatsink_temperature = poll.regulator_heatsink_temperature;
    setup.usb_voltage = poll.usb_voltage;
}

double t_efficiency_meter::get_heatsink_temperature(std::uint8_t sensor)
{
    command_with_byte(mp::GET_HEATSINK_TEMPERATURE, sensor);
    // Returns 0.0 when the reply is incomplete. Otherwise its first four bytes are the wire float.
    if (!read_reply(mp::float_reply_length + mp::ack_length))
        return 0.0;
    const std::uint8_t *b = link_.buffer();
    return wire_to_float(b[0], b[1], b[2], b[3]);
}

void t_efficiency_meter::calibrate_heatsink_1(std::uint8_t sensor, double degrees)
{
    begin_command(mp::CALIBRATE_HEATSINK_1);
    link_.put_byte(sensor);
    link_.put_float(degrees);
    end_command();
    read_ack();
}

void t_efficiency_meter::calibrate_heatsink_2(std::uint8_t sensor, double degrees)
{
    begin_command(mp::CALIBRATE_HEATSINK_2);
    link_.put_byte(sensor);
    link_.put_float(degrees);
    end_command();
    read_ack();
}

void t_efficiency_meter::calibrate_v1_offset()
{
    simple_command(mp::CALIBRATE_V1_OFFSET);
    read_ack();
}

void t_efficiency_meter::calibrate_v2_offset()
{
    simple_command(mp::CALIBRATE_V2_OFFSET);
    read_ack();
}

void t_efficiency_meter::calibrate_v1_fullscale(double volts)
{
    begin_command(mp::CALIBRATE_V1_FULLSCALE);
    link_.put_float(volts);
    end_command();
    read_ack();
}

void t_efficiency_meter::calibrate_v2_fullscale(double volts)
{
    begin_command(mp::CALIBRATE_V2_FULLSCALE);
    link_.put_float(volts);
    end_command();
    read_ack();
}

void t_efficiency_meter::save_calibration()
{
    simple_command(mp::SAVE_CALIBRATION);
    read_ack();
}

t_efficiency_meter::PulseResult t_efficiency_meter::measure_pulse(std::uint16_t ms, double amps)
{
    // The whole pulse sequence leaves as one composition, and its reply is owed as one amount.
    const auto sequence = mp::pulse_measurement_sequence(ms, amps);
    last_digits_ = mp::digit_string(amps); // the sequence's SET_LOAD_CURRENT carries them
    link_.clear_buffer();
    link_.put_bytes(sequence.data(), sequence.size());
    dispatch_composed();
    if (!take_reply(mp::pulse_measurement_reply_length))
        return {0.0, 0.0, 0.0, 0.0};

    link_.read_bytes(6); // acknowledges of 102, 60, 96, 54, 52, 9
    PulseResult r;
    r.v1 = link_.read_float();
    r.v2 = link_.read_float();
    r.i1 = mp::clamp_current(link_.read_float());
    link_.read_float(); // measured I2: the programmed current is reported instead
    r.i2 = mp::clamp_current(amps);
    link_.read_bytes(6); // two range bytes, acknowledges of 67, 51, 101, 59
    after_read();
    return r;
}

std::uint8_t t_efficiency_meter::pulse_vout(std::uint8_t channel, std::uint16_t ms, double volts)
{
    const auto sequence = mp::voltage_pulse_sequence(channel, ms, volts);
    link_.clear_buffer();
    link_.put_bytes(sequence.data(), sequence.size());
    dispatch_composed();
    // The last reply byte is returned even if the read came up short.
    read_reply(mp::voltage_pulse_reply_length);
    return link_.buffer()[mp::voltage_pulse_reply_length - 1];
}

// ---- Pass-through ----

void t_efficiency_meter::send_text(std::string_view text)
{
    // The text goes to whatever device the link has selected, such as a serial adapter chosen with
    // select_serial_adapter. The current meter is then selected again, so the next meter command
    // reaches it.
    link_.send_text(text);
    select_meter(current_meter_);
}

std::string t_efficiency_meter::read_text(std::uint32_t n)
{
    std::string text = link_.read_text(n);
    select_meter(current_meter_);
    return text;
}

void t_efficiency_meter::select_gpib_adapter()
{
    // This is always the first GPIB adapter; the callers here check the count first.
    link_.select_device(t_ftdi::entry_listing_index(gpib_adapter_table_[0]));
}

void t_efficiency_meter::gpib_write(std::uint8_t address, std::string_view text)
{
    if (gpib_adapter_count_ == 0)
        return;
    select_gpib_adapter();
    // The link is on the adapter, so current_line gives null and the GPIB traffic skips the meter
    // bookkeeping.
    gpib_.write(address, text);
    select_meter(current_meter_);
}

std::string t_efficiency_meter::gpib_query(std::uint8_t address, std::string_view text)
{
    if (gpib_adapter_count_ == 0)
        return {};
    select_gpib_adapter();
    std::string reply = gpib_.query(address, text);
    select_meter(current_meter_);
    return reply;
}

double t_efficiency_meter::gpib_query_value(std::uint8_t address, std::string_view text)
{
    if (gpib_adapter_count_ == 0)
        return 0.0;
    select_gpib_adapter();
    const double value = gpib_.query_value(address, text);
    select_meter(current_meter_);
    return value;
}

std::string t_efficiency_meter::gpib_controller_description()
{
    if (gpib_adapter_count_ == 0)
        return {};
    select_gpib_adapter();
    std::string text = gpib_.controller_description();
    select_meter(current_meter_);
    return text;
}

bool t_efficiency_meter::gpib_error()
{
    if (gpib_adapter_count_ == 0)
        return false;
    // Reads the GPIB driver's error state without switching the link.
    return gpib_.error();
}

std::string t_efficiency_meter::gpib_error_description()
{
    if (gpib_adapter_count_ == 0)
        return {};
    return gpib_.error_description();
}
