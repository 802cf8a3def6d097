#pragma once
// TGPIBDeviceDriver: one GPIB instrument reached through the VISA layer when no USB-to-GPIB
// adapter is present. Opened at an address ("GPIB0::<address>::INSTR", I/O timeout 5000 ms),
// it writes command texts and reads replies of up to 100 characters cut at the first line feed
// and then at the first carriage return; a longer reply is still read to its end and the rest
// dropped. Failures set the sticky error flag; nothing throws
// and nothing is shown. A QObject for ownership only; it has no window.

#include "buses/visa_status.h"

#include <QObject>
#include <QString>

#include <memory>

class VisaResourceManager;
class VisaSession;

class TGPIBDeviceDriver : public QObject {
    Q_OBJECT
    Q_PROPERTY(int address READ address)
    Q_PROPERTY(bool add_cr_lf READ add_cr_lf WRITE set_add_cr_lf)
    Q_PROPERTY(bool is_open READ is_open)
    Q_PROPERTY(int timeout READ timeout WRITE set_timeout)
    Q_PROPERTY(bool error READ error)

public:
    static constexpr int open_timeout_ms = 5000; // I/O timeout set at every opening
    static constexpr int reply_length = 100;     // characters read by query and query_value

    explicit TGPIBDeviceDriver(QObject *parent = nullptr);
    ~TGPIBDeviceDriver() override;

    int address() const { return address_; }
    bool add_cr_lf() const { return add_cr_lf_; }
    void set_add_cr_lf(bool on) { add_cr_lf_ = on; }
    bool is_open() const { return is_open_; }
    int timeout() const { return timeout_ms_; } // ms
    void set_timeout(int ms);
    bool error() const { return error_; }

    QString resource_name() const { return resource_name_; } // of the last opening
    VisaStatus last_status() const { return status_; }

    bool open(int address);
    void close();
    void clear_error() { error_ = false; }
    void write(const QString &text);
    QString read(int count);
    QString query(const QString &text);
    double query_value(const QString &text);

private:
    int address_ = 0;
    bool add_cr_lf_ = false;
    bool is_open_ = false;
    int timeout_ms_ = open_timeout_ms;
    bool error_ = false;
    QString resource_name_;
    VisaStatus status_ = VisaStatus::success;
    std::unique_ptr<VisaResourceManager> manager_;
    std::unique_ptr<VisaSession> session_;
};
