#pragma once
// The connection to the Prologix-compatible GPIB controller that serves as GPIB board 0. One
// connection per gateway is shared by every open GPIB session (a controller serves one host
// connection at a time); each transfer first addresses its instrument. All waits are bounded
// by the caller's timeout.
//
// Every exchange starts clean: the rest of a message read only in part is read to its end and
// dropped, and after a read that timed out whatever the instrument still sends is drained
// (and the instrument cleared when its message never ends), so a late or long reply is never
// taken for the answer to the next query. A dropped connection fails the call that meets it;
// the next call connects again.

#include "buses/prologix_protocol.h"
#include "buses/visa_gateway_settings.h"
#include "buses/visa_status.h"

#include <QByteArray>
#include <QIODevice>

#include <cstdint>
#include <memory>

class Deadline;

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
    // stays for the next read from the same address. to_line_feed ends the message at a line
    // feed as well (instruments that do not assert EOI). ended tells whether the message's end
    // was reached.
    VisaStatus read_message(int address, int max_count, int timeout_ms, bool to_line_feed, QByteArray &bytes,
                            bool &ended);
    // Reads the rest of an open message from address to its end and drops it.
    VisaStatus finish_message(int address, int timeout_ms);

private:
    explicit PrologixLink(const VisaGatewaySettings &settings);
    VisaStatus connect_and_probe();
    bool healthy() const;
    // Connects again after a drop; nothing when the link is up.
    VisaStatus ensure_connected();
    VisaStatus address_instrument(int address, const Deadline &deadline);
    VisaStatus start_read(int address, bool to_line_feed, const Deadline &deadline);
    // Waits for more bytes of the open message, asking the controller to read again when its
    // own read has timed out; timeout when the deadline passes first.
    VisaStatus receive_more(const Deadline &deadline);
    // Drains an unfinished or timed-out message before a new exchange.
    VisaStatus settle(const Deadline &deadline);
    VisaStatus fail_transport(const Deadline &deadline);
    void close_message();

    VisaGatewaySettings settings_;
    std::unique_ptr<QIODevice> device_; // QTcpSocket or QSerialPort
    bool was_connected_ = false;        // a later loss of the connection is a drop
    int addressed_ = -1;                // instrument the controller currently talks to

    // The message being read.
    bool message_open_ = false;      // a read was started and its end not taken yet
    bool late_ = false;              // its read timed out: what still comes is drained
    int message_address_ = -1;
    bool message_to_line_feed_ = false;
    QByteArray unread_;              // bytes of the open message not returned yet
    prologix::MessageScanner scanner_;
    qsizetype data_end_ = -1;        // end of the message in unread_; -1 not seen yet
    std::int64_t last_activity_us_ = 0; // read command sent or byte received
    std::int64_t received_total_ = 0;   // bytes received for messages, ever
    std::int64_t asked_again_at_ = -1;  // received_total_ when a read was last asked again
};
