/*
 * Reads the GPIB gateway settings from one ini section, trimming the text fields and clamping each
 * number into a usable range; a missing key keeps the struct's default.
 */
#include "buses/visa_gateway_settings.h"

#include "core/ini_file.h"

#include <algorithm>

VisaGatewaySettings read_visa_gateway_settings(const IniFile &file, const QString &section)
{
    VisaGatewaySettings settings;
    const auto key = [](const char *name) { return QString::fromLatin1(name); };
    settings.host = file.read_string(section, key(visa_gateway_host_key), QString()).trimmed();
    // A port of 0 or 70000 in the file becomes 1 or 65535; the clamp runs on the long long value
    // before the cast, so an oversized number cannot wrap.
    settings.port = int(std::clamp<long long>(
        file.read_integer(section, key(visa_gateway_port_key), settings.port), 1, 65535));
    settings.serial_device = file.read_string(section, key(visa_gateway_serial_key), QString()).trimmed();
    settings.serial_baud_rate = int(std::clamp<long long>(
        file.read_integer(section, key(visa_gateway_baud_key), settings.serial_baud_rate), 50, 4000000));
    settings.connect_timeout_ms = int(std::clamp<long long>(
        file.read_integer(section, key(visa_gateway_timeout_key), settings.connect_timeout_ms), 1, 60000));
    // Any non-zero value turns line-feed reads on, not only 1.
    settings.read_to_line_feed = file.read_integer(section, key(visa_gateway_read_to_lf_key), 0) != 0;
    return settings;
}
