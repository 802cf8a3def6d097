#include "buses/TSerialPort_unit.h"

#include "buses/modbus_rtu.h"
#include "buses/reply_number.h"
#include "buses/serial_port_errors.h"
#include "core/clock.h"
#include "core/delay.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr std::array<int, 14> supported_baud_rates = {110,   300,   600,   1200,  2400,  9600,  12800,
                                                      14400, 19200, 25600, 38400, 56000, 57600, 115200};

// Parity numbers as users of the port know them, in the serial component's order.
constexpr std::array<QSerialPort::Parity, 5> parity_by_number = {
    QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity, QSerialPort::MarkParity,
    QSerialPort::SpaceParity};

} // namespace

TSerialPort::TSerialPort(QObject *parent, bool active) : QObject(parent)
{
    port_.setBaudRate(9600);
    port_.setParity(QSerialPort::NoParity);
    port_.setStopBits(QSerialPort::OneStop);
    port_.setDataBits(QSerialPort::Data8);
    port_.setFlowControl(QSerialPort::NoFlowControl);
    port_.setPortName(device_name());
    connect(&port_, &QSerialPort::readyRead, this, &TSerialPort::on_ready_read);
    connect(&port_, &QSerialPort::errorOccurred, this, &TSerialPort::on_port_error);
    if (active)
        set_active(true);
}

TSerialPort::~TSerialPort() { set_active(false); }

QString TSerialPort::error_string() const { return QString::fromLatin1(serial_error::text(error_code_)); }

// --- settings --------------------------------------------------------------------------------

void TSerialPort::set_comm_port(int port)
{
    comm_port_ = port;
    reopen_if_active();
}

int TSerialPort::baud_rate() const { return port_.baudRate(); }

void TSerialPort::set_baud_rate(int baud)
{
    if (std::find(supported_baud_rates.begin(), supported_baud_rates.end(), baud) == supported_baud_rates.end())
        baud = 9600;
    port_.setBaudRate(baud);
}

int TSerialPort::parity() const
{
    const auto it = std::find(parity_by_number.begin(), parity_by_number.end(), port_.parity());
    return it == parity_by_number.end() ? 0 : int(it - parity_by_number.begin());
}

void TSerialPort::set_parity(int parity)
{
    port_.setParity(parity >= 0 && parity < int(parity_by_number.size()) ? parity_by_number[parity]
                                                                           : QSerialPort::NoParity);
}

std::uint8_t TSerialPort::stop_bits() const { return port_.stopBits() == QSerialPort::TwoStop ? 2 : 1; }

void TSerialPort::set_stop_bits(std::uint8_t stop_bits)
{
    port_.setStopBits(stop_bits == 2 ? QSerialPort::TwoStop : QSerialPort::OneStop);
}

int TSerialPort::data_bits() const { return port_.dataBits(); }

void TSerialPort::set_data_bits(int bits)
{
    if (bits >= 5 && bits <= 8) // the component keeps its value for anything else
        port_.setDataBits(QSerialPort::DataBits(bits));
}

std::uint8_t TSerialPort::flow_control() const
{
    switch (port_.flowControl()) {
    case QSerialPort::HardwareControl: return 1;
    case QSerialPort::SoftwareControl: return 2;
    default: return 0;
    }
}

void TSerialPort::set_flow_control(std::uint8_t flow)
{
    port_.setFlowControl(flow == 1   ? QSerialPort::HardwareControl
                         : flow == 2 ? QSerialPort::SoftwareControl
                                     : QSerialPort::NoFlowControl);
}

// Modem lines are applied when the port opens; a device without them (a pseudo-terminal, some
// adapters) refuses the call, which is no reason to fail the port.
void TSerialPort::set_dtr_state(bool on)
{
    dtr_state_ = on;
    if (port_.isOpen() && !port_.setDataTerminalReady(on))
        port_.clearError();
}

void TSerialPort::set_rts_state(bool on)
{
    rts_state_ = on;
    if (port_.isOpen() && port_.flowControl() != QSerialPort::HardwareControl && !port_.setRequestToSend(on))
        port_.clearError();
}

void TSerialPort::set_device_pattern(const QString &pattern)
{
    device_pattern_ = pattern;
    reopen_if_active();
}

void TSerialPort::set_device_override(const QString &path)
{
    device_override_ = path;
    reopen_if_active();
}

QString TSerialPort::device_name() const
{
    return device_override_.isEmpty() ? serial_device_path(device_pattern_, comm_port_) : device_override_;
}

// --- activation ------------------------------------------------------------------------------

bool TSerialPort::set_active(bool on)
{
    if (!on) {
        if (port_.isOpen())
            port_.close();
        incoming_.clear();
        return true;
    }
    if (port_.isOpen())
        return true;
    const QString name = device_name();
    if (name.isEmpty())
        return false;
    port_.setPortName(name);
    if (!port_.open(QIODevice::ReadWrite)) {
        port_.clearError();
        return false;
    }
    set_dtr_state(dtr_state_);
    set_rts_state(rts_state_);
    port_.clearError();
    return true;
}

void TSerialPort::reopen_if_active()
{
    const bool was_active = port_.isOpen();
    set_active(false);
    port_.setPortName(device_name());
    if (was_active)
        set_active(true);
}

bool TSerialPort::ensure_active() { return port_.isOpen() || set_active(true); }

void TSerialPort::on_port_error(QSerialPort::SerialPortError error)
{
    // A device that went away is closed; the next exchange tries to open it again.
    if (error == QSerialPort::ResourceError && port_.isOpen())
        port_.close();
}

// --- receiving -------------------------------------------------------------------------------

void TSerialPort::on_ready_read()
{
    const QByteArray bytes = port_.readAll();
    if (bytes.isEmpty())
        return;
    // Only the first max_text bytes of a chunk can become the received text; a device that
    // keeps talking between exchanges must not grow the buffer without end.
    const qsizetype room = std::max<qsizetype>(0, max_text - incoming_.size());
    incoming_.append(bytes.constData(), std::min(room, bytes.size()));
    last_byte_us_ = app_clock().now_us();
}

// Four character times (ten bits each) of quiet end a chunk, and never less than
// quiet_gap_min_us: a USB-to-serial adapter hands its bytes on in pieces, one per latency
// timer period (16 ms by default), so shorter pauses are no end of a reply.
std::int64_t TSerialPort::chunk_gap_us() const
{
    const int baud = std::max(1, port_.baudRate());
    return std::max<std::int64_t>(quiet_gap_min_us, 4 * 10 * 1000000LL / baud);
}

void TSerialPort::take_completed_chunk(bool last_look)
{
    if (port_.isOpen())
        on_ready_read();
    if (incoming_.isEmpty())
        return;
    if (expect_line_end_) {
        // A text reply ends at its line feed, whatever pauses it had on the way; when the
        // time is up, what came of it is the reply.
        const qsizetype line_feed = incoming_.indexOf('\n');
        if (line_feed >= 0) {
            received_ = incoming_.left(std::min<qsizetype>(line_feed + 1, max_text));
            incoming_.remove(0, line_feed + 1);
            return;
        }
        if (!last_look && incoming_.size() < max_text)
            return;
    } else if (app_clock().now_us() - last_byte_us_ < chunk_gap_us()) {
        return;
    }
    received_ = incoming_.left(max_text);
    incoming_.clear();
}

void TSerialPort::clear_received()
{
    received_.clear();
    incoming_.clear();
    if (port_.isOpen())
        port_.readAll(); // bytes of an earlier chunk
}

QByteArray TSerialPort::receive_bytes()
{
    if (!ensure_active()) { // no device: fail at once rather than poll a port that is not there
        error_ = true;
        error_code_ = serial_error::rs232_error;
        return {};
    }
    const int polls = timeout_ms_ / polls_per_ms_divisor;
    for (int i = 0; i < polls; ++i) {
        take_completed_chunk();
        if (!received_.isEmpty())
            return received_;
        TDelay(poll_interval_ms);
    }
    // A reply that came during the last wait has arrived: it is no timeout.
    take_completed_chunk(true);
    if (!received_.isEmpty())
        return received_;
    error_ = true;
    error_code_ = serial_error::rs232_error;
    return {};
}

QString TSerialPort::receive() { return QString::fromLatin1(receive_bytes()); }

// --- sending ---------------------------------------------------------------------------------

void TSerialPort::send_bytes(const QByteArray &bytes)
{
    if (!ensure_active()) { // nothing can be sent on a port that does not open
        error_ = true;
        error_code_ = serial_error::rs232_error;
        return;
    }
    port_.write(bytes);
    port_.flush();
}

void TSerialPort::send(const QString &text)
{
    request_ = text.toLatin1().left(max_text);
    if (add_crlf_)
        request_ = (request_ + "\r\n").left(max_text); // the line end only where it fits
    send_bytes(request_);
}

QString TSerialPort::query(const QString &text)
{
    clear_received();
    send(text);
    const LineEndExpected line_end(*this, add_crlf_);
    const QByteArray reply = receive_bytes();
    return error_ ? QStringLiteral("RS232 Error") : QString::fromLatin1(reply);
}

double TSerialPort::query_value(const QString &text)
{
    clear_received();
    send(text);
    const LineEndExpected line_end(*this, add_crlf_);
    QByteArray reply = receive_bytes();
    if (error_)
        return 0;
    const qsizetype cr = reply.indexOf('\r');
    if (cr >= 0)
        reply.truncate(cr);
    return parse_reply_number(QString::fromLatin1(reply)).value_or(0.0);
}

// --- Modbus ----------------------------------------------------------------------------------

std::int32_t TSerialPort::modbus_request(int address, int function, int register1, int register2)
{
    const auto function_code = std::uint8_t(function);
    last_request_was_register_read_ = modbus_rtu::is_register_read(function_code);
    const QByteArray request = modbus_rtu::build_request(std::uint8_t(address), function_code,
                                                         std::uint16_t(register1), std::uint16_t(register2));
    request_ = request;
    clear_received();
    QByteArray reply;
    if (ensure_active()) {
        send_bytes(request);
        TDelay(modbus_wait_time_ms_);
        reply = receive_bytes();
    }
    // The reply check decides the outcome: a timeout of receive reads as "No Response".
    const modbus_rtu::ReplyCheck check = modbus_rtu::check_reply(reply, std::uint8_t(address), function_code);
    error_ = !check.ok();
    error_code_ = check.error_code;
    return error_ ? 0 : std::int32_t(check.value);
}

double TSerialPort::read_temperature() { return modbus_rtu::signed_register(modbus_request(1, 3, 100, 1)) / 10.0; }

double TSerialPort::read_set_point() { return modbus_rtu::signed_register(modbus_request(1, 3, 300, 1)) / 10.0; }

void TSerialPort::write_set_point(double celsius)
{
    // Tenths of a degree, to nearest with ties to even (the default rounding mode), kept within
    // the signed 16-bit register (a negative set point travels in two's complement).
    const double tenths = std::clamp(std::nearbyint(celsius * 10), -32768.0, 32767.0);
    modbus_request(1, 6, 300, std::isnan(tenths) ? 0 : int(std::uint16_t(std::int16_t(tenths))));
}
