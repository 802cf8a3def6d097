/*
 * Exposes GPIB, RS232, Modbus and USB-to-serial adapter operations to BASIC programs as registered
 * functions. register_bus_functions creates one shared BusFunctions object, and add_to registers
 * each row of its declaration table with a dispatcher that captures that object, so every
 * registered function calls back into it. dispatch finds the handler by its upper-case name and
 * wraps the call's arguments in ScriptArguments. Each handler reads its arguments with defaults,
 * checks them, then drives the meter's adapters, the VISA GPIB driver or the serial port held in
 * BusFunctionTargets. Argument and bus failures are reported through the pause callback, and the
 * call returns a neutral value rather than raising a script error.
 */
#include "script/bus_functions.h"

#include "buses/GPIB_device_driver_unit.h"
#include "buses/TSerialPort_unit.h"
#include "meter/PX2400_driver.h"
#include "script/script_arguments.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <memory>

using px::basic::Value;

// Maps a program's 1-based adapter index to a position in the adapter list: 1 gives 0 and 2 gives
// 1, while 0 or any negative index gives 1. The result is -1 when the position is not below
// `adapter_count`; with one adapter, for example, index 2 gives -1.
int serial_adapter_position(int index, int adapter_count)
{
    int i = index - 1;
    if (i < 0)
        i = 1;
    return i < adapter_count ? i : -1;
}

// The number of bytes to request from an adapter for `byte_count` bytes. Examples: 10 gives 20, 49
// gives 98, 60 gives 120 capped to 98, and 128 gives 256 % 256 = 0. The 64-bit product keeps 2 *
// byte_count from overflowing int before the remainder is taken.
int serial_read_length(int byte_count) { return int(std::min<std::int64_t>((2 * std::int64_t(byte_count)) % 256, 98)); }

namespace {

constexpr int lowest_gpib_address = 0;
constexpr int highest_gpib_address = 30;
// The set point register holds tenths of a degree as a signed 16-bit value.
constexpr double lowest_set_point = -3276.8;
constexpr double highest_set_point = 3276.7;

// Two upper-case hex digits, zero-padded, e.g. 10 gives "0A" and 255 gives "FF".
QString hex_byte(std::uint8_t value) { return QStringLiteral("%1").arg(value, 2, 16, QLatin1Char('0')).toUpper(); }

class BusFunctions {
public:
    explicit BusFunctions(BusFunctionTargets targets) : t_(std::move(targets)) {}

    using Handler = Value (BusFunctions::*)(ScriptArguments &);
    // One script function: the declaration text that the registry parses, and the member that runs
    // it.
    struct Row {
        const char *declaration;
        Handler handler;
    };
    static const Row rows[];

    void add_to(ScriptFunctionRegistry &registry, const std::shared_ptr<BusFunctions> &self);
    Value dispatch(const QString &name, std::vector<Value> &args);

private:
    struct Bound {
        Handler handler = nullptr;
        QString name;
        QStringList parameters;
    };

    // With no pause callback set, the failure is dropped without any message.
    void report(const QString &text)
    {
        if (t_.pause_with_message)
            t_.pause_with_message(text);
    }

    // ---- GPIB ----
    int gpib_address(ScriptArguments &a, int i);
    // Each argument reader returns a value even after a failure, so every caller checks a.failed()
    // before using the result.
    QString gpib_command(ScriptArguments &a, int i);
    bool adapter_present() const { return t_.meter->gpib_adapter_count() > 0; }
    void check_adapter_text(ScriptArguments &a, int i, const QString &text);
    void reopen_visa(int address);
    void visa_failed();
    Value enable_gpib(ScriptArguments &a);
    Value send_gpib_command(ScriptArguments &a);
    Value get_gpib_string(ScriptArguments &a);
    Value get_gpib_value(ScriptArguments &a);

    // ---- RS232 and Modbus ----
    bool rs232_failed();
    Value setup_rs232(ScriptArguments &a);
    Value send_rs232_command(ScriptArguments &a);
    Value get_rs232_string(ScriptArguments &a);
    Value get_rs232_value(ScriptArguments &a);
    Value send_modbus_command(ScriptArguments &a);
    Value get_modbus_temperature(ScriptArguments &a);
    Value get_modbus_setpoint(ScriptArguments &a);
    Value set_modbus_temperature(ScriptArguments &a);

    // ---- USB-to-serial adapters ----
    int adapter_position(int index);
    bool send_to_adapter(int position, const QByteArray &bytes);
    Value enable_quickeval(ScriptArguments &a);
    Value disable_quickeval(ScriptArguments &a);
    Value send_quickeval_command(ScriptArguments &a);
    Value serial_clear_buffer(ScriptArguments &a);
    Value append(const char *letters);
    Value serial_spi_mode(ScriptArguments &) { return append("MS"); }
    Value serial_i2c_mode(ScriptArguments &) { return append("MI"); }
    Value serial_i2c_start(ScriptArguments &) { return append("s"); }
    Value serial_i2c_stop(ScriptArguments &) { return append("p"); }
    Value serial_cs_high(ScriptArguments &) { return append("X"); }
    Value serial_cs_low(ScriptArguments &) { return append("x"); }
    Value serial_read_byte(ScriptArguments &) { return append("R"); }
    Value serial_read_word(ScriptArguments &) { return append("RR"); }
    Value serial_read_byte_ack(ScriptArguments &) { return append("Q"); }
    Value serial_read_word_ack(ScriptArguments &) { return append("QQ"); }
    Value serial_read_byte_nack(ScriptArguments &) { return append("R"); }
    Value serial_read_word_nack(ScriptArguments &) { return append("QR"); }
    Value serial_wait_for_SDO_high(ScriptArguments &) { return append("H"); }
    Value serial_wait_for_SDO_low(ScriptArguments &) { return append("L"); }
    Value byte_letters(ScriptArguments &a, QChar letter);
    Value word_letters(ScriptArguments &a, QChar letter);
    Value serial_send_byte(ScriptArguments &a) { return byte_letters(a, QLatin1Char('S')); }
    Value serial_transceive_byte(ScriptArguments &a) { return byte_letters(a, QLatin1Char('T')); }
    Value serial_send_word(ScriptArguments &a) { return word_letters(a, QLatin1Char('S')); }
    Value serial_transceive_word(ScriptArguments &a) { return word_letters(a, QLatin1Char('T')); }
    Value serial_write_buffer(ScriptArguments &a);
    Value serial_read_buffer(ScriptArguments &a);

    BusFunctionTargets t_;
    // Holds only the rows that registry.add accepted, so dispatch never runs a handler for a name
    // that belongs to another library.
    QHash<QString, Bound> by_name_; // upper-case name -> handler
};

const BusFunctions::Row BusFunctions::rows[] = {
    {"procedure enable_gpib(address:integer)", &BusFunctions::enable_gpib},
    {"procedure send_gpib_command(address:integer; command:string)", &BusFunctions::send_gpib_command},
    {"function get_gpib_string(address:integer; command:string):string", &BusFunctions::get_gpib_string},
    {"function get_gpib_value(address:integer; command:string):extended", &BusFunctions::get_gpib_value},
    {"procedure setup_rs232(com_port:integer; baud_rate:integer; data_bits:integer; stop_bits:integer; "
     "parity:integer; flow_control:integer; timeout:integer; add_crlf:boolean)",
     &BusFunctions::setup_rs232},
    {"procedure send_rs232_command(command:string)", &BusFunctions::send_rs232_command},
    {"function get_rs232_string(command:string):string", &BusFunctions::get_rs232_string},
    {"function get_rs232_value(command:string):extended", &BusFunctions::get_rs232_value},
    {"function send_modbus_command(address:byte; command:byte; register1:word; register2:word):longint",
     &BusFunctions::send_modbus_command},
    {"function get_modbus_temperature():extended", &BusFunctions::get_modbus_temperature},
    {"function get_modbus_setpoint():extended", &BusFunctions::get_modbus_setpoint},
    {"procedure set_modbus_temperature(temperature:extended)", &BusFunctions::set_modbus_temperature},
    {"procedure enable_quickeval()", &BusFunctions::enable_quickeval},
    {"procedure disable_quickeval()", &BusFunctions::disable_quickeval},
    {"procedure send_quickeval_command(index:integer; command:string)", &BusFunctions::send_quickeval_command},
    {"procedure serial_clear_buffer()", &BusFunctions::serial_clear_buffer},
    {"procedure serial_spi_mode()", &BusFunctions::serial_spi_mode},
    {"procedure serial_i2c_mode()", &BusFunctions::serial_i2c_mode},
    {"procedure serial_i2c_start()", &BusFunctions::serial_i2c_start},
    {"procedure serial_i2c_stop()", &BusFunctions::serial_i2c_stop},
    {"procedure serial_cs_high()", &BusFunctions::serial_cs_high},
    {"procedure serial_cs_low()", &BusFunctions::serial_cs_low},
    {"procedure serial_read_byte()", &BusFunctions::serial_read_byte},
    {"procedure serial_read_word()", &BusFunctions::serial_read_word},
    {"procedure serial_read_byte_ack()", &BusFunctions::serial_read_byte_ack},
    {"procedure serial_read_word_ack()", &BusFunctions::serial_read_word_ack},
    {"procedure serial_read_byte_nack()", &BusFunctions::serial_read_byte_nack},
    {"procedure serial_read_word_nack()", &BusFunctions::serial_read_word_nack},
    {"procedure serial_wait_for_SDO_high()", &BusFunctions::serial_wait_for_SDO_high},
    {"procedure serial_wait_for_SDO_low()", &BusFunctions::serial_wait_for_SDO_low},
    {"procedure serial_send_byte(data:byte)", &BusFunctions::serial_send_byte},
    {"procedure serial_transceive_byte(data:byte)", &BusFunctions::serial_transceive_byte},
    {"procedure serial_send_word(data:word)", &BusFunctions::serial_send_word},
    {"procedure serial_transceive_word(data:word)", &BusFunctions::serial_transceive_word},
    {"procedure serial_write_buffer(index:integer)", &BusFunctions::serial_write_buffer},
    {"function serial_read_buffer(index:integer; byte_count:integer):string", &BusFunctions::serial_read_buffer},
};

void BusFunctions::add_to(ScriptFunctionRegistry &registry, const std::shared_ptr<BusFunctions> &self)
{
    // The lambda holds a copy of `self`, so every copy of the dispatcher kept by the registry
    // keeps this object alive.
    auto dispatcher = [self](const QString &name, std::vector<Value> &args) { return self->dispatch(name, args); };
    for (const Row &row : rows) {
        if (!registry.add(QString::fromLatin1(row.declaration), dispatcher))
            continue; // a name some other library already registered keeps its own function
        // Relies on add having appended the new entry at the end. The registry's parsed name and
        // parameter names are stored with the handler, and dispatch uses them to build each
        // ScriptArguments.
        const ScriptFunctionRegistry::Entry &entry = registry.entries().back();
        by_name_.insert(entry.name.toUpper(), Bound{row.handler, entry.name, entry.parameter_names});
    }
}

Value BusFunctions::dispatch(const QString &name, std::vector<Value> &args)
{
    // Upper-casing both the stored key and the looked-up name makes the lookup case-insensitive;
    // an unknown name returns an empty Value.
    const auto it = by_name_.constFind(name.toUpper());
    if (it == by_name_.constEnd())
        return Value();
    ScriptArguments a(it->name, it->parameters, args);
    Value result = (this->*(it->handler))(a);
    // An argument error is reported here once, after the handler has returned its neutral value.
    if (a.failed())
        report(a.message());
    return result;
}

// ---- GPIB ----
// With a USB-to-GPIB adapter found at the last discovery everything goes through it; without
// one through the scripts' VISA driver, which stays open at the last address.

int BusFunctions::gpib_address(ScriptArguments &a, int i)
{
    // Defaults to address 1 and accepts only 0 to 30. The range check runs only when the argument
    // itself was read, so each call gives one message.
    const int address = a.integer(i, 1);
    if (!a.failed() && (address < lowest_gpib_address || address > highest_gpib_address))
        a.fail(i, QStringLiteral("%1 is not a GPIB address (%2 to %3)").arg(address).arg(lowest_gpib_address).arg(highest_gpib_address));
    return address;
}

QString BusFunctions::gpib_command(ScriptArguments &a, int i)
{
    const QString command = a.text(i, QStringLiteral("*IDN"));
    // The line-feed and length checks apply only on the adapter path; the VISA path sends the text
    // unchecked.
    if (!a.failed() && adapter_present())
        check_adapter_text(a, i, command);
    return command;
}

// The adapter takes a command up to its line feed; a line feed inside the text would end the
// message there and hand the rest to the adapter as its own command bytes.
void BusFunctions::check_adapter_text(ScriptArguments &a, int i, const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    if (bytes.contains('\n'))
        a.fail(i, QStringLiteral("contains a line feed, which would end the GPIB message early"));
    else if (bytes.size() > qsizetype(t_gpib::max_command_text))
        a.fail(i, QStringLiteral("is longer than %1 bytes").arg(t_gpib::max_command_text));
}

// Closes the driver if it is open at another address, then opens it if it is closed, so after this
// call it is open at `address` unless opening failed.
void BusFunctions::reopen_visa(int address)
{
    if (t_.gpib->address() != address && t_.gpib->is_open())
        t_.gpib->close();
    if (!t_.gpib->is_open())
        t_.gpib->open(address);
}

// A failed VISA transfer closes the driver so the next call opens it afresh.
void BusFunctions::visa_failed()
{
    // Clears the error, closes the driver and then reports, so the next call starts from a closed
    // driver with no error set.
    t_.gpib->clear_error();
    if (t_.gpib->is_open())
        t_.gpib->close();
    report(QString::fromLatin1(gpib_error_text));
}

Value BusFunctions::enable_gpib(ScriptArguments &a)
{
    // Opens VISA at the address first, then rediscovers the meter's adapters. The message appears
    // only when neither a USB adapter nor the VISA driver is available.
    const int address = gpib_address(a, 0);
    if (a.failed())
        return Value();
    if (t_.gpib->is_open() && t_.gpib->address() != address)
        t_.gpib->close();
    if (!t_.gpib->is_open())
        t_.gpib->open(address);
    t_.meter->discover();
    if (t_.meter->gpib_adapter_count() == 0 && !t_.gpib->is_open())
        report(QString::fromLatin1(gpib_error_text));
    return Value();
}

Value BusFunctions::send_gpib_command(ScriptArguments &a)
{
    const int address = gpib_address(a, 0);
    const QString command = gpib_command(a, 1);
    if (a.failed())
        return Value();
    // Clearing first keeps a stale error from an earlier call out of the checks below.
    t_.gpib->clear_error();
    if (adapter_present()) {
        t_.meter->gpib_write(std::uint8_t(address), command.toStdString());
        if (t_.meter->gpib_error())
            report(QString::fromStdString(t_.meter->gpib_error_description()));
        return Value();
    }
    reopen_visa(address);
    // The write is skipped if reopening failed; both kinds of failure end in visa_failed.
    if (!t_.gpib->error())
        t_.gpib->write(command);
    if (t_.gpib->error())
        visa_failed();
    return Value();
}

Value BusFunctions::get_gpib_string(ScriptArguments &a)
{
    const int address = gpib_address(a, 0);
    const QString command = gpib_command(a, 1);
    if (a.failed())
        return Value(QString());
    if (adapter_present()) {
        const std::string reply = t_.meter->gpib_query(std::uint8_t(address), command.toStdString());
        if (t_.meter->gpib_error())
            report(QString::fromStdString(t_.meter->gpib_error_description()));
        // On the adapter path the reply is returned even when an error was reported.
        return Value(QString::fromStdString(reply));
    }
    t_.gpib->clear_error();
    reopen_visa(address);
    // A reply cut at the driver's 100 characters comes back as far as it was read, with the
    // failure reported, so the program has both the text and the sign that it is incomplete.
    const QString reply = t_.gpib->query(command);
    if (t_.gpib->error())
        visa_failed();
    return Value(reply);
}

Value BusFunctions::get_gpib_value(ScriptArguments &a)
{
    const int address = gpib_address(a, 0);
    const QString command = gpib_command(a, 1);
    if (a.failed())
        return Value(0.0);
    t_.gpib->clear_error();
    if (adapter_present()) {
        const double value = t_.meter->gpib_query_value(std::uint8_t(address), command.toStdString());
        if (t_.meter->gpib_error())
            report(QString::fromStdString(t_.meter->gpib_error_description()));
        return Value(value);
    }
    reopen_visa(address);
    double value = 0;
    if (!t_.gpib->error())
        value = t_.gpib->query_value(command);
    // Unlike get_gpib_string, a failed VISA query returns 0 rather than whatever was read.
    if (t_.gpib->error()) {
        visa_failed();
        return Value(0.0);
    }
    return Value(value);
}

// ---- RS232 and Modbus ----

bool BusFunctions::rs232_failed()
{
    // Reports and clears a pending serial error. It returns whether one was set, so callers can
    // pick a neutral result.
    if (!t_.serial_port->error())
        return false;
    report(QString::fromLatin1(rs232_error_text));
    t_.serial_port->clear_error();
    return true;
}

Value BusFunctions::setup_rs232(ScriptArguments &a)
{
    // Defaults when an argument is omitted: port 2, 9600 baud, 8 data bits, 1 stop bit, parity 0,
    // flow control 3, a 5000 timeout and CR LF added.
    const int com_port = a.integer(0, 2);
    const int baud_rate = a.integer(1, 9600);
    const int data_bits = a.integer(2, 8);
    const int stop_bits = a.integer(3, 1);
    const int parity = a.integer(4, 0);
    const int flow_control = a.integer(5, 3);
    const int timeout = a.integer(6, 5000);
    const bool add_crlf = a.boolean(7, true);
    // A port, character size or parity the serial port cannot take is refused rather than
    // replaced by another one behind the program's back.
    if (!a.failed() && com_port < 1)
        a.fail(0, QStringLiteral("%1 is not a port number (1 or above)").arg(com_port));
    if (!a.failed() && (data_bits < 5 || data_bits > 8))
        a.fail(2, QStringLiteral("%1 is outside 5 to 8").arg(data_bits));
    if (!a.failed() && (parity < 0 || parity > 4))
        a.fail(4, QStringLiteral("%1 is outside 0 to 4").arg(parity));
    if (a.failed())
        return Value();
    TSerialPort &port = *t_.serial_port;
    port.set_add_crlf(add_crlf);
    port.set_comm_port(com_port);
    port.set_baud_rate(baud_rate);
    port.set_data_bits(data_bits);
    // Stop bits and flow control are clamped into a byte rather than refused, e.g. 300 becomes 255
    // and -1 becomes 0.
    port.set_stop_bits(std::uint8_t(std::clamp(stop_bits, 0, 255)));
    port.set_parity(parity);
    port.set_flow_control(std::uint8_t(std::clamp(flow_control, 0, 255)));
    port.set_timeout(timeout);
    // DTR is raised on every setup, after all the other settings.
    port.set_dtr_state(true);
    return Value();
}

Value BusFunctions::send_rs232_command(ScriptArguments &a)
{
    const QString command = a.text(0, QString());
    if (a.failed())
        return Value();
    // The error is checked only after the send, so a failure is reported once and then cleared.
    t_.serial_port->send(command);
    rs232_failed();
    return Value();
}

Value BusFunctions::get_rs232_string(ScriptArguments &a)
{
    const QString command = a.text(0, QString());
    if (a.failed())
        return Value(QString()); // nothing was sent
    const QString reply = t_.serial_port->query(command);
    rs232_failed();
    return Value(reply);
}

Value BusFunctions::get_rs232_value(ScriptArguments &a)
{
    const QString command = a.text(0, QString());
    if (a.failed())
        return Value(0.0);
    // A failed query returns 0.0 instead of the value the port gave back.
    const double value = t_.serial_port->query_value(command);
    return Value(rs232_failed() ? 0.0 : value);
}

Value BusFunctions::send_modbus_command(ScriptArguments &a)
{
    // Defaults: device address 1, command 6, first register 250 and second register 1.
    const std::uint8_t address = a.byte(0, 1);
    const std::uint8_t command = a.byte(1, 6);
    const std::uint16_t register1 = a.word(2, 250);
    const std::uint16_t register2 = a.word(3, 1);
    if (a.failed())
        return Value(std::int64_t(0));
    TSerialPort &port = *t_.serial_port;
    // Cleared before the request so that only this request's failure is reported; the message is
    // the port's own error text rather than the general RS232 one.
    port.clear_error();
    const std::int32_t result = port.modbus_request(address, command, register1, register2);
    if (port.error()) {
        report(port.error_string());
        port.clear_error();
        return Value(std::int64_t(0));
    }
    return Value(std::int64_t(result));
}

Value BusFunctions::get_modbus_temperature(ScriptArguments &)
{
    const double value = t_.serial_port->read_temperature();
    return Value(rs232_failed() ? 0.0 : value);
}

Value BusFunctions::get_modbus_setpoint(ScriptArguments &)
{
    const double value = t_.serial_port->read_set_point();
    return Value(rs232_failed() ? 0.0 : value);
}

Value BusFunctions::set_modbus_temperature(ScriptArguments &a)
{
    // Default 25. The bounds allow half a tenth of slack, so -3276.85 up to just below 3276.75 is
    // accepted: 3276.74 passes and 3276.75 is refused.
    const double celsius = a.real(0, 25);
    // The register holds tenths of a degree in 16 bits; a set point beyond it would be cut.
    if (!a.failed() && (celsius < lowest_set_point - 0.05 || celsius >= highest_set_point + 0.05))
        a.fail(0, QStringLiteral("%1 is outside %2 to %3").arg(celsius).arg(lowest_set_point).arg(highest_set_point));
    if (a.failed())
        return Value();
    t_.serial_port->write_set_point(celsius);
    rs232_failed();
    return Value();
}

// ---- USB-to-serial adapters ----

int BusFunctions::adapter_position(int index)
{
    // A -1 result has already been reported here, so callers only return.
    const int i = serial_adapter_position(index, t_.meter->serial_adapter_count());
    if (i < 0)
        report(QString::fromLatin1(serial_not_connected_text));
    return i;
}

// Sends the text to the adapter in pieces the link's command buffer holds (the adapter reads a
// stream of letters, so a piece may end anywhere). False when the link failed; its error is
// then cleared, so that the meters are not taken for the device that failed.
bool BusFunctions::send_to_adapter(int position, const QByteArray &bytes)
{
    t_efficiency_meter &meter = *t_.meter;
    const bool earlier_error = meter.error();
    // At least 1, so a transfer limit of 0 cannot stall the loop. Example: 100 bytes with a limit
    // of 32 go as 32, 32, 32 and 4; empty text sends nothing and returns true.
    const qsizetype piece = std::max(1, meter.link().transfer_limit());
    for (qsizetype at = 0; at < bytes.size(); at += piece) {
        // The adapter is selected again before every piece.
        meter.select_serial_adapter(position);
        meter.send_text(std::string_view(bytes.constData() + at, std::size_t(std::min(piece, bytes.size() - at))));
        // An error the meter already had before this call is not treated as a failure of this
        // send.
        if (!earlier_error && meter.error()) {
            meter.clear_error();
            report(QString::fromLatin1(serial_not_connected_text));
            return false;
        }
    }
    return true;
}

Value BusFunctions::enable_quickeval(ScriptArguments &)
{
    // The flag is set before discover so that this discovery includes the serial adapters; the
    // program is told when none were found.
    t_.meter->include_serial_adapters = true;
    t_.meter->discover();
    if (t_.meter->serial_adapter_count() == 0)
        report(QString::fromLatin1(serial_not_connected_text));
    return Value();
}

Value BusFunctions::disable_quickeval(ScriptArguments &)
{
    // Rediscovers without the serial adapters, so their positions no longer count.
    t_.meter->include_serial_adapters = false;
    t_.meter->discover();
    return Value();
}

Value BusFunctions::send_quickeval_command(ScriptArguments &a)
{
    // Index 0 is allowed and maps to adapter position 1 through serial_adapter_position.
    const int index = a.integer(0, 0);
    const QString command = a.text(1, QString());
    if (a.failed())
        return Value();
    const int i = adapter_position(index);
    if (i >= 0)
        send_to_adapter(i, command.toUtf8());
    return Value();
}

Value BusFunctions::serial_clear_buffer(ScriptArguments &)
{
    // Letters added by the serial_* mode and data functions collect in this buffer until
    // serial_write_buffer sends them.
    t_.serial_command_buffer->clear();
    return Value();
}

Value BusFunctions::append(const char *letters)
{
    t_.serial_command_buffer->append(QLatin1String(letters));
    return Value();
}

Value BusFunctions::byte_letters(ScriptArguments &a, QChar letter)
{
    const std::uint8_t data = a.byte(0, 0);
    // The letter is followed by the byte in hex: data 90 with `S` appends "S5A".
    if (!a.failed())
        t_.serial_command_buffer->append(letter + hex_byte(data));
    return Value();
}

Value BusFunctions::word_letters(ScriptArguments &a, QChar letter)
{
    const std::uint16_t data = a.word(0, 0);
    // High byte first, each with its own letter: 0x1234 with `T` appends "T12T34".
    if (!a.failed())
        t_.serial_command_buffer->append(letter + hex_byte(std::uint8_t(data >> 8)) + letter + hex_byte(std::uint8_t(data)));
    return Value();
}

Value BusFunctions::serial_write_buffer(ScriptArguments &a)
{
    const int index = a.integer(0, 0);
    if (a.failed())
        return Value();
    const int i = adapter_position(index);
    if (i < 0)
        return Value(); // the buffer keeps its text
    // The buffer is cleared only when every piece was sent, so after a failure it keeps its text
    // and the program can send again.
    if (send_to_adapter(i, t_.serial_command_buffer->toLatin1()))
        t_.serial_command_buffer->clear();
    return Value();
}

Value BusFunctions::serial_read_buffer(ScriptArguments &a)
{
    const int index = a.integer(0, 0);
    const int byte_count = a.integer(1, 0);
    // A negative count is refused here; otherwise it would pass through serial_read_length
    // unchecked.
    if (!a.failed() && byte_count < 0)
        a.fail(1, QStringLiteral("%1 is negative").arg(byte_count));
    if (a.failed())
        return Value(QString());
    const int i = adapter_position(index);
    if (i < 0)
        return Value(QString());
    const int n = serial_read_length(byte_count);
    // Counts whose doubled value is a multiple of 256, such as 0 or 128, give 0 and return an
    // empty string without touching the adapter.
    if (n == 0)
        return Value(QString()); // nothing asked of the adapter
    // Like the GPIB and RS232 calls this one starts with the error cleared, and it hands back
    // what the adapter answered; when that is less than was asked the link's error stays set
    // (the program goes on; the error tells the short answer from a full one).
    t_efficiency_meter &meter = *t_.meter;
    meter.clear_error();
    meter.select_serial_adapter(i);
    // The reply bytes are read as Latin-1, one character per byte.
    return Value(QString::fromLatin1(meter.read_text(std::uint32_t(n))));
}

} // namespace

void register_bus_functions(ScriptFunctionRegistry &registry, BusFunctionTargets targets)
{
    // The object is handed itself so that the dispatchers it registers share ownership of it once
    // this function returns.
    auto functions = std::make_shared<BusFunctions>(std::move(targets));
    functions->add_to(registry, functions);
}
