#include "buses/GPIB_device_driver_unit.h"

#include "buses/reply_number.h"
#include "buses/visa_resource_manager.h"
#include "buses/visa_resource_name.h"
#include "buses/visa_session.h"

TGPIBDeviceDriver::TGPIBDeviceDriver(QObject *parent) : QObject(parent) {}

TGPIBDeviceDriver::~TGPIBDeviceDriver() { close(); }

bool TGPIBDeviceDriver::open(int address)
{
    bool ok = false;
    manager_ = VisaResourceManager::create(status_);
    if (manager_) {
        if (session_)
            session_->close();
        session_.reset();
        address_ = address;
        resource_name_ = gpib_instrument_resource(address);
        status_ = manager_->open(resource_name_, VisaResourceManager::no_lock, 0, QString(), session_);
        if (status_ == VisaStatus::success) {
            timeout_ms_ = open_timeout_ms;
            status_ = session_->set_timeout(timeout_ms_);
            ok = status_ == VisaStatus::success;
        }
    }
    if (!ok) { // a failed opening leaves nothing open behind it
        session_.reset();
        manager_.reset();
    }
    is_open_ = ok;
    return ok;
}

void TGPIBDeviceDriver::close()
{
    if (session_)
        status_ = session_->close();
    session_.reset();
    manager_.reset();
    is_open_ = false;
}

void TGPIBDeviceDriver::set_timeout(int ms)
{
    if (ms < 0) // not a time; the connection keeps the one it has
        return;
    timeout_ms_ = ms;
    if (session_)
        status_ = session_->set_timeout(ms);
}

void TGPIBDeviceDriver::write(const QString &text)
{
    if (!is_open_) {
        error_ = true;
        return;
    }
    QByteArray bytes = text.toLatin1();
    if (add_cr_lf_)
        bytes += "\r\n";
    status_ = session_->write(bytes);
    if (status_ != VisaStatus::success)
        error_ = true;
}

QString TGPIBDeviceDriver::read(int count)
{
    if (!is_open_) {
        error_ = true;
        return {};
    }
    QByteArray bytes;
    status_ = session_->read(count, bytes);
    if (status_ != VisaStatus::success) {
        error_ = true;
        return {};
    }
    // Only count characters are kept, but the reply is always taken to its end: its rest
    // must not become the answer to the next query.
    const bool cut = !session_->last_read_ended();
    if (cut) {
        status_ = session_->finish_message();
        if (status_ != VisaStatus::success)
            error_ = true;
    }
    // The text before the first line feed, then before the first carriage return. A reply
    // longer than count comes back as far as it was kept, with the error set so the caller
    // knows it was cut; one that ended without a line feed is no complete reply.
    const qsizetype line_feed = bytes.indexOf('\n');
    if (line_feed >= 0)
        bytes.truncate(line_feed);
    else if (cut)
        error_ = true;
    else
        return {};
    const qsizetype carriage_return = bytes.indexOf('\r');
    if (carriage_return >= 0)
        bytes.truncate(carriage_return);
    return QString::fromLatin1(bytes);
}

QString TGPIBDeviceDriver::query(const QString &text)
{
    write(text);
    if (error_)
        return {};
    return read(reply_length);
}

double TGPIBDeviceDriver::query_value(const QString &text)
{
    write(text);
    if (error_)
        return 0;
    const QString reply = read(reply_length);
    if (error_)
        return 0;
    const std::optional<double> value = parse_reply_number(reply);
    if (!value) {
        error_ = true;
        return 0;
    }
    return *value;
}
