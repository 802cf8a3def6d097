/*
 * Keeps one shared connection per gateway to the GPIB controller and runs every write and read
 * through it within the caller's timeout. acquire hands out a link from a registry of weak
 * pointers keyed by transport, connecting and probing when needed. write_message and read_message
 * first call ensure_connected, then settle to drain any earlier message, then address the
 * instrument. Reads go through start_read, which sends the read command and resets the message
 * state, and receive_more, which waits for bytes and asks again once the controller's own read has
 * surely ended. The MessageScanner finds the message end in unread_, and close_message resets that
 * state when the end is taken or the message is dropped.
 */
#include "buses/prologix_link.h"

#include "buses/bounded_io.h"

#include <QSerialPort>
#include <QTcpSocket>

#include <algorithm>
#include <chrono>
#include <map>

namespace {

// The key names only the transport, so different settings for one host and port share a slot; for
// example host "gw" and port 1234 give "tcp:gw:1234". acquire compares the full settings.
QString link_key(const VisaGatewaySettings &settings)
{
    return settings.host.isEmpty() ? QStringLiteral("serial:") + settings.serial_device
                                   : QStringLiteral("tcp:") + settings.host + ':' + QString::number(settings.port);
}

// Weak pointers never keep a link alive: once the last holder releases it, lock() yields null and
// acquire builds a new one.
std::map<QString, std::weak_ptr<PrologixLink>> &open_links()
{
    static std::map<QString, std::weak_ptr<PrologixLink>> links;
    return links;
}

std::int64_t steady_now_us()
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

// The controller's read has surely ended when nothing came for its read timeout and this
// margin (transport delays).
constexpr int controller_read_margin_ms = 250;
// 500 + 250 = 750 ms, kept in microseconds as 750000 to compare with steady_now_us().
constexpr std::int64_t controller_read_over_us =
    std::int64_t(prologix::controller_read_timeout_ms + controller_read_margin_ms) * 1000;

} // namespace

std::shared_ptr<PrologixLink> PrologixLink::acquire(const VisaGatewaySettings &settings, VisaStatus &status)
{
    if (!settings.configured()) {
        status = VisaStatus::not_configured;
        return nullptr;
    }
    const QString key = link_key(settings);
    // operator[] inserts an empty weak pointer for a new key, so lock() returns null there.
    std::shared_ptr<PrologixLink> link = open_links()[key].lock();
    if (link && link->settings_ == settings && link->healthy()) {
        status = VisaStatus::success;
        return link;
    }
    // A link with the same settings that is merely unhealthy is kept and reconnected, so sessions
    // already holding it keep working; only different settings replace the registry entry.
    if (!link || !(link->settings_ == settings)) {
        link.reset(new PrologixLink(settings));
        open_links()[key] = link;
    }
    status = link->connect_and_probe();
    return status == VisaStatus::success ? link : nullptr;
}

PrologixLink::PrologixLink(const VisaGatewaySettings &settings) : settings_(settings) {}

PrologixLink::~PrologixLink()
{
    if (device_)
        device_->close();
}

bool PrologixLink::healthy() const
{
    if (!device_ || !device_->isOpen())
        return false;
    if (const auto *socket = qobject_cast<const QTcpSocket *>(device_.get()))
        return socket->state() == QAbstractSocket::ConnectedState;
    return true;
}

VisaStatus PrologixLink::connect_and_probe()
{
    // After a new connection the controller's addressing is unknown and any half-read message is
    // meaningless, so both are forgotten first.
    device_.reset();
    addressed_ = -1;
    close_message();
    const Deadline deadline(settings_.connect_timeout_ms);
    if (!settings_.host.isEmpty()) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(settings_.host, quint16(settings_.port));
        // At least 1 ms, so a deadline that has already passed still gets a short wait rather than
        // a zero one.
        if (!socket->waitForConnected(std::max(1, deadline.remaining_ms())))
            return VisaStatus::resource_not_found;
        // Disables Nagle's algorithm so short command lines leave at once instead of being held
        // back.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        device_ = std::move(socket);
    } else {
        auto port = std::make_unique<QSerialPort>(settings_.serial_device);
        port->setBaudRate(settings_.serial_baud_rate);
        if (!port->open(QIODevice::ReadWrite))
            return VisaStatus::resource_not_found;
        device_ = std::move(port);
    }
    // The controller must answer its version query, or there is no GPIB board.
    discard_input(*device_);
    QByteArray answer;
    // Setup commands go out at every connection, with the version query in the same write; any
    // line ending in a line feed counts as an answer, its content is not checked.
    if (!write_all(*device_, prologix::setup_commands() + prologix::version_query(), deadline)) {
        device_.reset();
        return VisaStatus::resource_not_found;
    }
    while (!answer.contains('\n')) {
        if (!read_more(*device_, answer, deadline)) {
            device_.reset();
            return VisaStatus::resource_not_found;
        }
    }
    // From now on an unhealthy device counts as a drop that ensure_connected may repair.
    was_connected_ = true;
    return VisaStatus::success;
}

VisaStatus PrologixLink::ensure_connected()
{
    // Looking at the input also notices a connection the gateway has closed meanwhile.
    if (device_ && message_open_) {
        // With a message open, arrived bytes belong to it and are kept; a received byte restarts
        // the controller-read clock.
        if (take_available(*device_, unread_) > 0)
            last_activity_us_ = steady_now_us();
    } else if (device_) {
        // With no message open, any input is stale and dropped.
        discard_input(*device_);
    }
    if (healthy())
        return VisaStatus::success;
    // A link whose connection never completed its probe is not retried here.
    if (!was_connected_)
        return VisaStatus::io_error;
    // The gateway dropped the connection (idle, or reset): connect again, with its settings.
    return connect_and_probe() == VisaStatus::success ? VisaStatus::success : VisaStatus::io_error;
}

// addressed_ is left alone, since the controller still talks to the same instrument; the scanner
// is replaced by start_read.
void PrologixLink::close_message()
{
    message_open_ = false;
    late_ = false;
    message_address_ = -1;
    unread_.clear();
    data_end_ = -1;
}

VisaStatus PrologixLink::fail_transport(const Deadline &deadline)
{
    // Forgetting the message and the addressing makes the next call start from a fresh connection.
    if (!healthy()) { // the connection is gone: this call reports it, the next one reconnects
        close_message();
        addressed_ = -1;
        return VisaStatus::io_error;
    }
    return deadline.passed() ? VisaStatus::timeout : VisaStatus::io_error;
}

VisaStatus PrologixLink::address_instrument(int address, const Deadline &deadline)
{
    // Skips the ++addr line when the controller already talks to this address.
    if (addressed_ == address)
        return VisaStatus::success;
    if (!write_all(*device_, prologix::address_command(address), deadline))
        return fail_transport(deadline);
    addressed_ = address;
    return VisaStatus::success;
}

VisaStatus PrologixLink::receive_more(const Deadline &deadline)
{
    for (;;) {
        // Bytes already buffered are still used after the connection closed.
        if (!healthy() && device_->bytesAvailable() == 0)
            return fail_transport(deadline);
        const std::int64_t now = steady_now_us();
        const std::int64_t controller_over_at = last_activity_us_ + controller_read_over_us;
        // Stopped at a line feed inside a binary block: the controller's read ends there.
        const bool stopped_in_block = message_to_line_feed_ && scanner_.inside_block() &&
                                      unread_.endsWith('\n') && received_total_ != asked_again_at_;
        // late_ means this read already timed out once, so a drain stops at the controller's end
        // instead of asking again. A line feed inside a binary block with "++read 10" ends the
        // controller's read early; asked_again_at_ makes that case ask again only once per stop,
        // until new bytes arrive.
        if (now >= controller_over_at || stopped_in_block) {
            if (late_ || deadline.passed())
                return VisaStatus::timeout;
            // The controller gave up waiting; the instrument may still answer: read again.
            if (!write_all(*device_, prologix::read_command(message_to_line_feed_), deadline))
                return fail_transport(deadline);
            last_activity_us_ = steady_now_us();
            asked_again_at_ = received_total_;
            continue;
        }
        // Waits until the earlier of the deadline and the controller read's end, rounded up: 300
        // ms left and the controller over in 120.4 ms give 121 ms.
        const int wait_ms = int(std::min<std::int64_t>(deadline.remaining_ms(), (controller_over_at - now + 999) / 1000));
        if (wait_ms <= 0 && deadline.passed())
            return VisaStatus::timeout;
        const qsizetype before = unread_.size();
        const Deadline step(std::max(1, wait_ms));
        // Success only when the buffer actually grew.
        if (read_more(*device_, unread_, step) && unread_.size() > before) {
            last_activity_us_ = steady_now_us();
            received_total_ += unread_.size() - before;
            return VisaStatus::success;
        }
        if (!healthy() && device_->bytesAvailable() == 0)
            return fail_transport(deadline);
        if (deadline.passed())
            return VisaStatus::timeout;
    }
}

VisaStatus PrologixLink::settle(const Deadline &deadline)
{
    if (message_open_) {
        // Drain the rest of the message to its end: a long reply read in part, or a reply
        // that came too late for its read.
        while (data_end_ < 0) {
            // The scanner resumes where it stopped, so rescanning unread_ here costs only the new
            // bytes.
            const prologix::MessageScanner::End end = scanner_.scan(unread_);
            if (end.data_end >= 0) {
                data_end_ = end.data_end;
                break;
            }
            const VisaStatus status = receive_more(deadline);
            // A lost connection is returned at once; a timeout only stops the drain and leads to
            // the clear below.
            if (status == VisaStatus::io_error)
                return status;
            if (status != VisaStatus::success)
                break;
        }
        const bool ended = data_end_ >= 0;
        // Saved because close_message resets message_address_.
        const int address = message_address_;
        close_message();
        if (!ended) {
            // The instrument never finished its message: clear it, so its output queue holds
            // nothing that a later read could take.
            const VisaStatus status = address_instrument(address, deadline);
            if (status != VisaStatus::success)
                return status;
            // The clear goes to the instrument just addressed, which is the one whose message
            // never ended.
            if (!write_all(*device_, prologix::device_clear_command(), deadline))
                return fail_transport(deadline);
        }
    }
    return VisaStatus::success;
}

VisaStatus PrologixLink::start_read(int address, bool to_line_feed, const Deadline &deadline)
{
    VisaStatus status = address_instrument(address, deadline);
    if (status != VisaStatus::success)
        return status;
    // Drops anything that arrived before this read command, so it cannot count as the reply.
    discard_input(*device_);
    if (!write_all(*device_, prologix::read_command(to_line_feed), deadline))
        return fail_transport(deadline);
    message_open_ = true;
    late_ = false;
    message_address_ = address;
    message_to_line_feed_ = to_line_feed;
    unread_.clear();
    // A fresh scanner, since block state and position belong to the previous message.
    scanner_ = prologix::MessageScanner(to_line_feed);
    data_end_ = -1;
    last_activity_us_ = steady_now_us();
    return VisaStatus::success;
}

VisaStatus PrologixLink::write_message(int address, const QByteArray &bytes, int timeout_ms)
{
    const Deadline deadline(timeout_ms);
    VisaStatus status = ensure_connected();
    if (status != VisaStatus::success)
        return status;
    // Settling first keeps an unfinished reply from being mixed with the answer to this write.
    status = settle(deadline);
    if (status != VisaStatus::success)
        return status;
    discard_input(*device_);
    status = address_instrument(address, deadline);
    if (status != VisaStatus::success)
        return status;
    if (!write_all(*device_, prologix::data_line(bytes), deadline))
        return fail_transport(deadline);
    return VisaStatus::success;
}

VisaStatus PrologixLink::read_message(int address, int max_count, int timeout_ms, bool to_line_feed,
                                      QByteArray &bytes, bool &ended)
{
    bytes.clear();
    ended = false;
    const Deadline deadline(timeout_ms);
    VisaStatus status = ensure_connected();
    if (status != VisaStatus::success)
        return status;
    // A new read starts unless an open, not-late message from the same address and line mode
    // continues.
    if (!message_open_ || late_ || message_address_ != address || message_to_line_feed_ != to_line_feed) {
        status = settle(deadline);
        if (status != VisaStatus::success)
            return status;
        status = start_read(address, to_line_feed, deadline);
        if (status != VisaStatus::success)
            return status;
    }
    // A negative max_count is taken as 0.
    const qsizetype limit = std::max(0, max_count);
    for (;;) {
        if (data_end_ < 0) {
            const prologix::MessageScanner::End end = scanner_.scan(unread_);
            if (end.data_end >= 0) {
                data_end_ = end.data_end;
            }
        }
        // Bytes that are surely message data: up to the end, or everything scanned so far.
        const qsizetype available = data_end_ >= 0 ? data_end_ : unread_.size();
        // Example: data_end_ 10 and limit 4 take 4 bytes, leave data_end_ 6 and ended false; the
        // next read from this address gets the rest.
        if (data_end_ >= 0 || available >= limit) {
            const qsizetype take = std::min(available, limit);
            bytes = unread_.left(take);
            unread_.remove(0, take);
            // Keeps the scanner's position aligned with the shortened unread_.
            scanner_.consumed(take);
            if (data_end_ >= 0) {
                data_end_ -= take;
                // The marker and any bytes after it are still in unread_; close_message drops
                // them.
                if (data_end_ == 0) { // the whole message has been taken
                    ended = true;
                    close_message();
                }
            }
            return VisaStatus::success;
        }
        status = receive_more(deadline);
        if (status != VisaStatus::success) {
            // Later bytes of this message are drained by settle before the next exchange.
            if (message_open_) // what still comes is late: drained before the next exchange
                late_ = true;
            return status;
        }
    }
}

VisaStatus PrologixLink::finish_message(int address, int timeout_ms)
{
    // Nothing to finish when no message is open from this address; another address's open message
    // is left untouched.
    if (!message_open_ || message_address_ != address)
        return VisaStatus::success;
    const Deadline deadline(timeout_ms);
    for (;;) {
        if (data_end_ < 0) {
            const prologix::MessageScanner::End end = scanner_.scan(unread_);
            if (end.data_end >= 0) {
                data_end_ = end.data_end;
            }
        }
        // The message data and its marker are dropped, not returned.
        if (data_end_ >= 0) {
            close_message();
            return VisaStatus::success;
        }
        const VisaStatus status = receive_more(deadline);
        if (status != VisaStatus::success) {
            if (message_open_)
                late_ = true;
            return status;
        }
    }
}
