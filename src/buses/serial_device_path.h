#pragma once
// Port number n (the "COM" number a user knows) to a device path. The pattern's "%1" stands
// for n - 1, so the default "/dev/ttyS%1" makes port 1 "/dev/ttyS0"; a pattern without "%1"
// gets n - 1 appended ("/dev/ttyUSB" makes port 1 "/dev/ttyUSB0").

#include <QString>

class IniFile;

inline constexpr const char *default_serial_device_pattern = "/dev/ttyS%1";
inline constexpr const char *serial_device_pattern_key = "serial device pattern"; // section "Main"

// Empty for port numbers below 1 (there is no such port).
QString serial_device_path(const QString &pattern, int comm_port);

// The pattern stored in a section ("Main" of "PX2400.ini"); `unset_serial_device_pattern()`
// when missing or blank.
QString read_serial_device_pattern(const IniFile &file, const QString &section);

// The pattern of a port whose settings name none: the default, unless the program pointed it
// elsewhere (the simulated bench points it at its own serial instruments). A pattern written
// in the settings always wins.
QString unset_serial_device_pattern();
void set_unset_serial_device_pattern(const QString &pattern);
