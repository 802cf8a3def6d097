#pragma once
// The connection to the Prologix-compatible GPIB controller that serves as GPIB board 0. One
// connection per gateway is shared by every open GPIB session (a controller serves one host
// connection at a time); each transfer first addresses its instrument. All waits are bounded
// by the caller's timeout.

#include "buses/visa_gateway_settings.h"
#include "buses/visa_status.h"

#include <QByteArray>
#include <QIODevice>

#include <memory>

class PrologixLink {
public:
    // The shared link to the configured gateway, connected and answering; nullptr with the
    // status when it is not configured or does not answer within its connect timeout.
    static std::shared_ptr<PrologixLink> acquire(const VisaGatewaySettings &settings, VisaStatus &status);

    ~PrologixLink();
    PrologixLink(const PrologixLink &) = delete;
    PrologixLink &operator=(const PrologixLink &) = delete;

    // Sends bytes to the instrument at address exactly as given, EOI with the last one.
    VisaStatus write_message(int address, const QByteArray &bytes, int timeout_ms);
    // Reads at most max_count bytes of the instrument's message; what is left of a message
    // stays for the next read from the same address.
    VisaStatus read_message(int address, int max_count, int timeout_ms, QByteArray &bytes);

private:
    explicit PrologixLink(const VisaGatewaySettings &settings);
    VisaStatus connect_and_probe();
    bool healthy() const;
    VisaStatus address_instrument(int address, const class Deadline &deadline);
    void abandon_message();

    VisaGatewaySettings settings_;
    std::unique_ptr<QIODevice> device_; // QTcpSocket or QSerialPort
    int addressed_ = -1;                // instrument the controller currently talks to
    bool message_open_ = false;         // a read was started and its end not yet taken
    int message_address_ = -1;
    QByteArray unread_;                 // bytes of the open message not returned yet
};
