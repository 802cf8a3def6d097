/*
 * Builds a serial device path from a user's port number and a pattern. The pattern comes from the
 * settings section or, when that is blank, from a process-wide fallback that
 * set_unset_serial_device_pattern replaces.
 */
#include "buses/serial_device_path.h"

#include "core/ini_file.h"

QString serial_device_path(const QString &pattern, int comm_port)
{
    if (comm_port < 1)
        return {};
    // Port 3 with "/dev/ttyUSB%1" gives "/dev/ttyUSB2"; every "%1" in the pattern is replaced, not
    // only the first.
    const QString index = QString::number(comm_port - 1);
    if (pattern.contains(QLatin1String("%1")))
        return QString(pattern).replace(QLatin1String("%1"), index);
    return pattern + index;
}

QString read_serial_device_pattern(const IniFile &file, const QString &section)
{
    const QString pattern =
        file.read_string(section, QString::fromLatin1(serial_device_pattern_key), QString()).trimmed();
    return pattern.isEmpty() ? unset_serial_device_pattern() : pattern;
}

namespace {
QString &unset_pattern()
{
    static QString pattern = QString::fromLatin1(default_serial_device_pattern);
    return pattern;
}
} // namespace

QString unset_serial_device_pattern() { return unset_pattern(); }

void set_unset_serial_device_pattern(const QString &pattern) { unset_pattern() = pattern; }
