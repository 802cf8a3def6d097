/*
 * Saves and loads the persistent part of t_efficiency_meter_setup in one named section of an
 * ini-style file. A table pairs each key with a pointer to the member it holds, stored in a
 * variant over the member types. write_setup and read_setup walk that table in order and pass each
 * entry to write_field or read_field, which pick the IniFile call for the member's type at compile
 * time. On read, each field falls back on its own to the value a default-constructed record holds.
 * Both entry points resolve the file name through setup_file_path first.
 */
#include "meter/efficiency_meter_setup.h"

#include "core/ini_file.h"

#include <QDir>
#include <QStandardPaths>

#include <limits>
#include <type_traits>
#include <variant>

namespace {

using Record = t_efficiency_meter_setup;
using Field = std::variant<double Record::*, bool Record::*, std::uint8_t Record::*, std::uint16_t Record::*,
                           std::int16_t Record::*, std::int32_t Record::*, QString Record::*>;

// One table row: the key text used in the file and the member it maps to. A new persistent member
// needs a row here with a type the Field variant lists, or it is neither written nor read.
struct PersistentKey {
    const char *key;
    Field field;
};

// Every persistent field with its key, in the order the section is written.
const PersistentKey persistent_keys[] = {
    {"load current", &Record::load_current},
    {"load enabled", &Record::load_enabled},
    {"load settling time", &Record::load_settling_time},
    {"load pulse off time", &Record::load_pulse_off_time},
    {"load pulse enabled", &Record::load_pulse_enabled},
    {"current ratio", &Record::current_ratio},
    {"current tracking", &Record::current_tracking},
    {"current summing", &Record::current_summing},
    {"pwm frequency", &Record::pwm_frequency},
    {"pwm duty cycle", &Record::pwm_duty_cycle},
    {"pwm clock frequency", &Record::pwm_clock_frequency},
    {"pwm voltage", &Record::pwm_voltage},
    {"pwm clock data", &Record::pwm_clock_data},
    {"pwm ccp1 code", &Record::pwm_ccp1_code},
    {"pwm timer code", &Record::pwm_timer_code},
    {"pwm divider", &Record::pwm_divider},
    {"pwm source", &Record::pwm_source},
    {"pwm settling time", &Record::pwm_settling_time},
    {"voltage1", &Record::voltage1},
    {"voltage2", &Record::voltage2},
    {"voltage settling time", &Record::voltage_settling_time},
    {"regulator voltage", &Record::regulator_voltage},
    {"regulator settling time", &Record::regulator_settling_time},
    {"servo enabled", &Record::servo_enabled},
    {"servo value", &Record::servo_value},
    {"servo maximum step", &Record::servo_maximum_step},
    {"servo maximum error", &Record::servo_maximum_error},
    {"servo measurement source", &Record::servo_measurement_source},
    {"servo control source", &Record::servo_control_source},
    {"servo settling time", &Record::servo_settling_time},
    {"servo maximum iteration", &Record::servo_maximum_iteration},
    {"servo input capacitance", &Record::servo_input_capacitance},
    {"power supply voltage", &Record::power_supply_voltage},
    {"power supply current", &Record::power_supply_current},
    {"measurement oversample", &Record::measurement_oversample},
    {"autorange oversample", &Record::autorange_oversample},
    {"servo oversample", &Record::servo_oversample},
    {"settling time", &Record::settling_time},
    {"auto settling", &Record::auto_settling},
    {"compensate current1", &Record::compensate_current1},
    {"compensate current2", &Record::compensate_current2},
    {"efficiency calculation 1", &Record::efficiency_calculation_1},
    {"efficiency calculation 2", &Record::efficiency_calculation_2},
    {"voltage1 label", &Record::voltage1_label},
    {"voltage2 label", &Record::voltage2_label},
    {"current1 label", &Record::current1_label},
    {"current2 label", &Record::current2_label},
    {"firmware update in progress", &Record::firmware_update_in_progress},
    {"gpib_ps_command", &Record::gpib_ps_command},
    {"gpib_ps_address", &Record::gpib_ps_address},
    {"gpib_ps_voltage", &Record::gpib_ps_voltage},
    {"gpib_ps_current", &Record::gpib_ps_current},
    {"gpib_ps_max_voltage", &Record::gpib_ps_max_voltage},
    {"gpib_ps_max_current", &Record::gpib_ps_max_current},
    {"gpib_cl_command", &Record::gpib_cl_command},
    {"gpib_cl_address", &Record::gpib_cl_address},
    {"gpib_cl_voltage", &Record::gpib_cl_voltage},
    {"gpib_cl_current", &Record::gpib_cl_current},
    {"gpib_cl_max_voltage", &Record::gpib_cl_max_voltage},
    {"gpib_cl_max_current", &Record::gpib_cl_max_current},
    {"current load internal", &Record::current_load_internal},
};

// Dispatches on the member's type. Doubles, bools and QStrings have their own writers, and every
// integer width from uint8_t to int32_t goes through write_integer.
void write_field(IniFile &ini, const QString &section, const QString &key, const Record &record, const Field &field)
{
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(record.*member)>;
            const T &value = record.*member;
            // if constexpr compiles only the branch for the visited member type, so write_float is
            // never instantiated against a QString member.
            if constexpr (std::is_same_v<T, double>)
                ini.write_float(section, key, value);
            else if constexpr (std::is_same_v<T, bool>)
                ini.write_bool(section, key, value);
            else if constexpr (std::is_same_v<T, QString>)
                ini.write_string(section, key, value);
            else
                ini.write_integer(section, key, value);
        },
        field);
}

void read_field(const IniFile &ini, const QString &section, const QString &key, Record &record, const Field &field)
{
    // Built once on first use, so every fallback is the header's default member initializer, not
    // what the record held before the read; a missing key therefore resets that field to its
    // default.
    static const Record defaults;
    std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(record.*member)>;
            const T &fallback = defaults.*member;
            if constexpr (std::is_same_v<T, double>) {
                record.*member = ini.read_float(section, key, fallback);
            } else if constexpr (std::is_same_v<T, bool>) {
                record.*member = ini.read_bool(section, key, fallback);
            } else if constexpr (std::is_same_v<T, QString>) {
                record.*member = ini.read_string(section, key, fallback);
            } else {
                // A number that does not fit the field is no valid value of it either.
                const long long value = ini.read_integer(section, key, fallback);
                // For a uint8_t field such as measurement_oversample, a stored 300 fails 300 <=
                // 255, so the field gets its default 10 instead of wrapping to 44. A stored -1
                // fails the lower bound the same way.
                const bool fits = value >= std::numeric_limits<T>::min() && value <= std::numeric_limits<T>::max();
                record.*member = fits ? static_cast<T>(value) : fallback;
            }
        },
        field);
}

} // namespace

void write_setup(const QString &section, const QString &file, const t_efficiency_meter_setup &record)
{
    // Both a bare name and a path go through setup_file_path, so writing and reading the same name
    // reach the same file.
    IniFile ini(setup_file_path(file));
    for (const PersistentKey &entry : persistent_keys)
        write_field(ini, section, QString::fromLatin1(entry.key), record, entry.field);
    // Called once after the loop, so the whole section is set before saving; every key in the
    // table is written whether or not its value changed.
    ini.save();
}

void read_setup(const QString &section, const QString &file, t_efficiency_meter_setup &record)
{
    // Only members listed in persistent_keys are assigned, which leaves the run-time fields of
    // record as they were.
    const IniFile ini(setup_file_path(file));
    for (const PersistentKey &entry : persistent_keys)
        read_field(ini, section, QString::fromLatin1(entry.key), record, entry.field);
}

QString setup_file_path(const QString &file)
{
    // Either separator counts as naming a folder, so "setups/a.ems" and "setups\\a.ems" are both
    // returned unchanged.
    if (file.contains(QLatin1Char('/')) || file.contains(QLatin1Char('\\')))
        return file;
    // A bare name such as PX2400.ini is joined onto the per-user config folder. QDir::filePath
    // only builds the path string and does not create the folder.
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(file);
}

QString px2400_ini_path()
{
    return setup_file_path(QStringLiteral("PX2400.ini"));
}
