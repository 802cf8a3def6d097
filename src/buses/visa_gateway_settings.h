#pragma once
// Where the VISA layer finds its GPIB board 0: a Prologix-compatible GPIB controller reached
// over TCP (host and port) or over a serial port (device path). Neither set means no GPIB
// board: every GPIB opening fails, as when no VISA library is installed.

#include <QString>

class IniFile;

struct VisaGatewaySettings {
    QString host;                 // TCP gateway; empty = none
    int port = 1234;              // TCP port of the gateway
    QString serial_device;        // serial gateway (e.g. "/dev/ttyUSB0"); used when host is empty
    int serial_baud_rate = 115200;
    int connect_timeout_ms = 2000; // connecting and the gateway's first answer
    bool read_to_line_feed = false; // GPIB reads also end at a line feed (instruments without EOI)

    bool configured() const { return !host.isEmpty() || !serial_device.isEmpty(); }
    bool operator==(const VisaGatewaySettings &) const = default;
};

// Keys of the settings file's section "Main".
inline constexpr const char *visa_gateway_host_key = "gpib gateway host";
inline constexpr const char *visa_gateway_port_key = "gpib gateway port";
inline constexpr const char *visa_gateway_serial_key = "gpib gateway serial device";
inline constexpr const char *visa_gateway_baud_key = "gpib gateway baud rate";
inline constexpr const char *visa_gateway_timeout_key = "gpib gateway timeout";
inline constexpr const char *visa_gateway_read_to_lf_key = "gpib read to line feed"; // 0 or 1

// Reads the gateway from a section ("Main" of "PX2400.ini"); missing keys give the defaults.
VisaGatewaySettings read_visa_gateway_settings(const IniFile &file, const QString &section);
