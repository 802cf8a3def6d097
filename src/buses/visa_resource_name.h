#pragma once
// VISA resource texts the layer opens, parsed without touching any device:
//   GPIB[board]::<primary address>[::INSTR]   board defaults to 0, address 0-30
//   TCPIP[board]::<host>::<port>::SOCKET      raw SCPI over TCP (host name or IPv4), port 1-65535
// Keywords compare case-insensitively. Anything else is malformed.

#include <QString>

#include <optional>

struct VisaResourceName {
    enum class Kind { gpib_instrument, tcp_socket };
    Kind kind = Kind::gpib_instrument;
    int board = 0;
    int gpib_address = 0; // gpib_instrument
    QString host;         // tcp_socket
    int tcp_port = 0;     // tcp_socket
};

std::optional<VisaResourceName> parse_visa_resource_name(const QString &text);

// "GPIB0::" + address + "::INSTR"
QString gpib_instrument_resource(int address);
