#include "buses/prologix_link.h"

#include "buses/bounded_io.h"
#include "buses/prologix_protocol.h"

#include <QSerialPort>
#include <QTcpSocket>

#include <map>

namespace {

QString link_key(const VisaGatewaySettings &settings)
{
    return settings.host.isEmpty() ? QStringLiteral("serial:") + settings.serial_device
                                   : QStringLiteral("tcp:") + settings.host + ':' + QString::number(settings.port);
}

std::map<QString, std::weak_ptr<PrologixLink>> &open_links()
{
    static std::map<QString, std::weak_ptr<PrologixLink>> links;
    return links;
}

} // namespace

std::shared_ptr<PrologixLink> PrologixLink::acquire(const VisaGatewaySettings &settings, VisaStatus &status)
{
    if (!settings.configured()) {
        status = VisaStatus::not_configured;
        return nullptr;
    }
    const QString key = link_key(settings);
    std::shared_ptr<PrologixLink> link = open_links()[key].lock();
    if (link && link->settings_ == settings && link->healthy()) {
        status = VisaStatus::success;
        return link;
    }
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
    device_.reset();
    addressed_ = -1;
    abandon_message();
    const Deadline deadline(settings_.connect_timeout_ms);
    if (!settings_.host.isEmpty()) {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(settings_.host, quint16(settings_.port));
        if (!socket->waitForConnected(std::max(1, deadline.remaining_ms())))
            return VisaStatus::resource_not_found;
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
    return VisaStatus::success;
}

void PrologixLink::abandon_message()
{
    message_open_ = false;
    message_address_ = -1;
    unread_.clear();
}

VisaStatus PrologixLink::address_instrument(int address, const Deadline &deadline)
{
    if (!healthy())
        return VisaStatus::io_error;
    if (addressed_ == address)
        return VisaStatus::success;
    if (!write_all(*device_, prologix::address_command(address), deadline))
        return deadline.passed() ? VisaStatus::timeout : VisaStatus::io_error;
    addressed_ = address;
    return VisaStatus::success;
}

VisaStatus PrologixLink::write_message(int address, const QByteArray &bytes, int timeout_ms)
{
    const Deadline deadline(timeout_ms);
    abandon_message(); // a new command ends whatever reply was still unread
    if (healthy())
        discard_input(*device_);
    const VisaStatus status = address_instrument(address, deadline);
    if (status != VisaStatus::success)
        return status;
    if (!write_all(*device_, prologix::data_line(bytes), deadline))
        return deadline.passed() ? VisaStatus::timeout : VisaStatus::io_error;
    return VisaStatus::success;
}

VisaStatus PrologixLink::read_message(int address, int max_count, int timeout_ms, QByteArray &bytes)
{
    bytes.clear();
    const Deadline deadline(timeout_ms);
    if (!message_open_ || message_address_ != address) {
        abandon_message();
        if (healthy())
            discard_input(*device_);
        VisaStatus status = address_instrument(address, deadline);
        if (status != VisaStatus::success)
            return status;
        if (!write_all(*device_, prologix::read_command(), deadline))
            return deadline.passed() ? VisaStatus::timeout : VisaStatus::io_error;
        message_open_ = true;
        message_address_ = address;
    }
    const qsizetype limit = std::max(0, max_count);
    for (;;) {
        const qsizetype end = unread_.indexOf(prologix::end_of_message_marker);
        if (end >= 0 || unread_.size() >= limit) {
            const qsizetype take = end >= 0 ? std::min(end, limit) : limit;
            bytes = unread_.left(take);
            unread_.remove(0, take);
            if (end >= 0 && take == end) // the whole message has been taken
                abandon_message();
            return VisaStatus::success;
        }
        if (!read_more(*device_, unread_, deadline)) {
            const bool timed_out = deadline.passed() || healthy();
            abandon_message();
            return timed_out ? VisaStatus::timeout : VisaStatus::io_error;
        }
    }
}
