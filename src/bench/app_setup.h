#pragma once
// The bench's own settings in the section "Main" of "PX2400.ini" and of the ".ems" setup
// files: the Sweep page, the three axis selections and the two formulas, as one struct
// without widgets. The window copies its fields into an AppSettings before writing and shows
// one after reading; the meter sections and the graph keys of the same section are written
// by their own owners.
//
// Reading never fails and never trusts the file: a missing key, a number that does not read,
// or a value outside what its control can hold gives the key's default (the sweep values the
// page would refuse are also reported, so a setup file holding one can be refused whole);
// texts with control characters or of absurd length do too. A formula that does not parse is read disabled.

#include "formulas/t_math.h"

#include <QString>
#include <QStringList>

class IniFile;

struct AppSettings {
    // Sweep page (units of the sweep variable; a time sweep: start in s, end in min)
    double sweep_start = 0.001;
    double sweep_end = 0.1;
    double max_dx = 0.1;
    QString max_dx_units = QStringLiteral("A");
    double max_dy = 10;
    QString max_dy_units = QStringLiteral("V");
    int steps = 10;           // one of setup_step_counts()
    int sweep_source = 0;     // 0 Internal Load ... 9 Time
    int sweep_meter_selection = 0;
    bool append = false;
    bool log_sweep = true;
    bool max_dx_on = false;
    bool max_dy_on = false;
    bool bidirectional = false;
    // step variable; start, end, steps and log are only carried from read to write
    double step_start = 3;
    double step_end = 5;
    int step_steps = 1;
    int step_source = 4;      // 0 Internal Load ... 8 V2+; 4 Servo Value
    int step_meter_selection = 0;
    bool stepping = false;
    bool step_log = false;
    QString step_units = QStringLiteral("A");
    QString step_list;        // the lines of the step list joined by ","
    // saved axis selections (indexes into the axis selectors; beyond a list: no selection)
    int y_axis_index = 1;
    int y2_axis_index = 0;
    int x_axis_index = 0;
    // formulas; enabled by default
    t_math formulas{{{QString(), QString(), true}, {QString(), QString(), true}}};
    // Written only: the header of each meter column (4 per panel, panel order). Reading
    // leaves it empty.
    QStringList meter_labels;

    bool operator==(const AppSettings &) const = default;
};

// The section the application's keys live in.
inline constexpr const char *app_settings_section = "Main";

// The step counts the Steps list offers; any other stored count reads as 10.
const std::vector<int> &setup_step_counts();
constexpr int setup_sweep_source_count = 10; // 0..9
constexpr int setup_step_source_count = 9;   // 0..8
constexpr int setup_max_meter_selection = 10;
constexpr int setup_max_axis_index = 999;
// Largest magnitude a sweep or step value may have (units of the sweep variable).
constexpr double setup_max_value = 1e9;

// Reads the keys of "Main" (missing file: every default). Sweep keys whose value reads but
// lies outside what the Sweep page accepts (a Maximum dX of 0, an unknown sweep source) take
// their defaults too and are named in `refused` ("\"sweep max increment\" = 0: must be ...").
AppSettings read_app_settings(const IniFile &file, QStringList *refused = nullptr);
// Writes the keys of "Main" in their order, then "meter count" and the "label i" keys. Keys
// already in the file keep their place; nothing is saved to disk (the caller adds the graph
// and meter sections and calls IniFile::save()).
void write_app_settings(IniFile &file, const AppSettings &settings);

// Lines of a step list as stored ("1,2.5,5") and back. Empty lines are kept out.
QString step_list_text(const QStringList &lines);
QStringList step_list_lines(const QString &text);
