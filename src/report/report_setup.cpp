/*
 * Turns a run's setup file into the readable parts of a SweepReport: the sweep's settings from
 * "Main" without the graph's keys, one section per meter, the range columns, the formulas, and a
 * graph rebuilt from the recorded rows. readable_setting finds a key's kind in a static table and
 * formats the stored number by it. apply_setup reads report.meters, report.header and report.rows,
 * so those must be filled before it is called; it replaces settings, range_columns, formulas and
 * graph on every call. apply_setup_text feeds setup text to apply_setup through a temporary file,
 * and default_report_file_name builds the save dialog's file name.
 */
#include "report/report_setup.h"

#include "bench/app_setup.h"
#include "bench/sweep_engine.h"
#include "bench/sweep_record.h"
#include "controls/engineering_format.h"
#include "core/ini_file.h"
#include "graph/graph_settings.h"

#include <QFile>
#include <QHash>
#include <QTemporaryDir>

#include <cmath>

namespace
{

// How a stored value is turned into words; integer and text are shown as stored.
enum class Kind { real, milliseconds, flag, fraction_percent, sweep_value, choice, integer, text };

// units is read only for real keys and choices only for choice keys, where the stored number is
// the index of the '|'-separated name.
struct KeyInfo {
    Kind kind;
    const char *units = "";        // real: the unit
    const char *choices = nullptr; // choice: names by stored number, '|' between them
};

// The keys of the meter sections and of the sweep part of "Main", with how to read them.
const QHash<QString, KeyInfo> &key_table()
{
    // Built once, on the first call; the lambdas capture t by reference so that each entry fits on
    // one line.
    static const QHash<QString, KeyInfo> table = [] {
        QHash<QString, KeyInfo> t;
        const auto real = [&](const char *key, const char *units) { t.insert(QLatin1String(key), {Kind::real, units}); };
        const auto ms = [&](const char *key) { t.insert(QLatin1String(key), {Kind::milliseconds}); };
        const auto flag = [&](const char *key) { t.insert(QLatin1String(key), {Kind::flag}); };
        const auto choice = [&](const char *key, const char *names) {
            t.insert(QLatin1String(key), {Kind::choice, "", names});
        };
        // Meter sections
        real("load current", "A");
        flag("load enabled");
        ms("load settling time");
        ms("load pulse off time");
        flag("load pulse enabled");
        real("current ratio", "");
        flag("current tracking");
        flag("current summing");
        real("pwm frequency", "Hz");
        // The duty cycle is stored as a fraction: "0.25" reads as "25 %".
        t.insert(QStringLiteral("pwm duty cycle"), {Kind::fraction_percent});
        real("pwm clock frequency", "Hz");
        real("pwm voltage", "V");
        // Stored "1" reads as "PWM output"; "0" reads as "clock output".
        choice("pwm source", "clock output|PWM output");
        ms("pwm settling time");
        real("voltage1", "V");
        real("voltage2", "V");
        ms("voltage settling time");
        real("regulator voltage", "V");
        ms("regulator settling time");
        flag("servo enabled");
        real("servo value", "");
        real("servo maximum step", "");
        real("servo maximum error", "");
        choice("servo measurement source", "V1|V2|I1|I2");
        choice("servo control source",
               "Regulator|GPIB Supply|V1+|V2+|Duty Cycle|Clock Frequency|PWM Voltage");
        ms("servo settling time");
        real("servo input capacitance", "F");
        real("power supply voltage", "V");
        real("power supply current", "A");
        ms("settling time");
        flag("auto settling");
        flag("compensate current1");
        flag("compensate current2");
        choice("efficiency calculation 1", "not counted|input|output");
        choice("efficiency calculation 2", "not counted|input|output");
        flag("firmware update in progress");
        real("gpib_ps_voltage", "V");
        real("gpib_ps_current", "A");
        real("gpib_ps_max_voltage", "V");
        real("gpib_ps_max_current", "A");
        real("gpib_cl_voltage", "V");
        real("gpib_cl_current", "A");
        real("gpib_cl_max_voltage", "V");
        real("gpib_cl_max_current", "A");
        choice("current load internal", "GPIB load|internal load");
        // Sweep part of "Main"
        t.insert(QStringLiteral("sweep start value"), {Kind::sweep_value});
        t.insert(QStringLiteral("sweep end value"), {Kind::sweep_value});
        flag("sweep append");
        flag("sweep log");
        flag("sweep dx control");
        flag("sweep dy control");
        flag("sweep bidirectional");
        flag("step enabled");
        flag("step log");
        flag("formula enabled 1");
        flag("formula enabled 2");
        return t;
    }();
    return table;
}

// Keys of "Main" that belong to the graph; the graph itself shows them.
bool graph_key(const QString &key)
{
    // A match on the start of the key only, so "label_3" and "y2_max" are skipped, while a key
    // merely containing "graph " elsewhere is kept.
    static const char *prefixes[] = {"graph ", "y_", "y2_", "x_", "yaxis", "label_", "show_line_", "line_color_"};
    for (const char *p : prefixes)
        if (key.startsWith(QLatin1String(p)))
            return true;
    return false;
}

QString engineering(double value, const QString &units)
{
    // Zero is written directly as "0 " plus the unit; every other value goes through
    // format_engineering, and the spaces around its result are trimmed.
    if (value == 0)
        return QStringLiteral("0 ") + units;
    return format_engineering(value, 1e15, units, 4, -15, -18).trimmed();
}

QString units_of_sweep(int source)
{
    return sweep_axis_title(source).units;
}

QString meter_title(int index, const QString &serial)
{
    // The index is zero-based and is shown one-based: index 0 with serial X gives "Meter 1 (serial
    // X)".
    return QStringLiteral("Meter %1 (serial %2)").arg(index + 1).arg(serial);
}

} // namespace

// Keys missing from the table, text that is not a number, and NaN or infinity all come back
// exactly as stored. For example, "load settling time" "250" gives "250 ms", and a flag reads
// "off" for 0 and "on" for any other number.
QString readable_setting(const QString &key, const QString &stored, int sweep_source)
{
    const auto found = key_table().constFind(key);
    if (found == key_table().constEnd())
        return stored;
    bool ok = false;
    const double number = stored.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(number))
        return stored;
    const KeyInfo &info = *found;
    switch (info.kind) {
    case Kind::real:
        return engineering(number, QString::fromLatin1(info.units));
    case Kind::milliseconds:
        // Up to 15 significant digits, so "0.1" stays "0.1" and is not padded.
        return QString::number(number, 'g', 15) + QStringLiteral(" ms");
    case Kind::flag:
        return number != 0 ? QStringLiteral("on") : QStringLiteral("off");
    case Kind::fraction_percent:
        return QString::number(number * 100, 'g', 6) + QStringLiteral(" %");
    case Kind::sweep_value:
        return engineering(number, units_of_sweep(sweep_source));
    case Kind::choice: {
        const QStringList names = QString::fromLatin1(info.choices).split(QLatin1Char('|'));
        // The name is used only for a whole number inside the list; "1.5", or "7" with four names,
        // falls back to the stored text.
        const int i = int(number);
        return i == number && i >= 0 && i < names.size() ? names[i] : stored;
    }
    case Kind::integer:
    case Kind::text:
        break;
    }
    return stored;
}

// Clears the curves first, so a negative x or y selection leaves an empty graph. Column 0 of a row
// holds the curve number. The x and y selections are offset by one, so x 0 and y 2 read columns 1
// and 3. The y2 selection is used as the column itself, and only when it is above zero; otherwise
// y2 stays 0.
void plot_rows(TRGraphModel &graph, const std::vector<QStringList> &rows, int x_selection, int y_selection,
               int y2_selection)
{
    graph.clear_all_curves();
    if (x_selection < 0 || y_selection < 0)
        return;
    for (const QStringList &row : rows) {
        double x = 0, y = 0, y2 = 0;
        // A row with any needed cell that is not a number is skipped, but plotting goes on.
        if (!read_cell_number(row.value(x_selection + 1), x) || !read_cell_number(row.value(y_selection + 1), y) ||
            (y2_selection > 0 && !read_cell_number(row.value(y2_selection), y2)))
            continue;
        bool integer = false;
        const int curve = row.value(0).trimmed().toInt(&integer);
        if (!integer)
            break; // the window stops its rebuild at the first curve number that is not an integer
        graph.add_point(curve, x, y, y2);
    }
}

void apply_setup(SweepReport &report, const IniFile &setup)
{
    const AppSettings app = read_app_settings(setup);
    // The clamp keeps an out-of-range stored source from indexing past the source names.
    const int source = std::clamp(app.sweep_source, 0, sweep_source_count - 1);
    report.sweep_variable = sweep_source_names().value(source);

    // The sweep's settings: the keys of "Main" that are not the graph's, in file order.
    ReportSection sweep{QStringLiteral("Sweep"), {}};
    const QString main = QString::fromLatin1(app_settings_section);
    const QStringList choice_names = sweep_source_names();
    // The axis selectors' entries, to name the stored axis selections.
    std::vector<QStringList> meter_labels;
    for (int m = 0; m < int(report.meters.size()); ++m)
        meter_labels.push_back(report.header.mid(4 + 4 * m, 4));
    QStringList formula_titles;
    // Only enabled formulas become axis entries, matching how the stored axis indexes count them.
    for (const t_math_record &f : app.formulas)
        if (f.enabled)
            formula_titles << f.title;
    const AxisLists axes = sweep_axis_lists(source, meter_labels, formula_titles);
    // Maps a stored index to its entry's name; text that is not an integer, or an index outside
    // the list, is kept as stored.
    const auto entry = [](const QStringList &list, const QString &stored) {
        bool ok = false;
        const int i = stored.toInt(&ok);
        return ok && i >= 0 && i < list.size() ? list[i] : stored;
    };
    for (const QString &key : setup.keys(main)) {
        if (graph_key(key))
            continue;
        const QString stored = setup.read_string(main, key, QString());
        // Every key first gets the table's reading, and the keys below then override it with names
        // that depend on other settings.
        QString value = readable_setting(key, stored, source);
        if (key == QLatin1String("sweep source") || key == QLatin1String("step source")) {
            bool ok = false;
            const int i = stored.toInt(&ok);
            if (ok && i >= 0 && i < choice_names.size())
                value = choice_names[i];
        } else if (key == QLatin1String("sweep steps")) {
            // With a log sweep the step count is per decade: "10" reads as "10 per decade".
            value = stored + (app.log_sweep ? QStringLiteral(" per decade") : QStringLiteral(" in all"));
        } else if (key == QLatin1String("sweep max increment")) {
            value = stored + QLatin1Char(' ') + app.max_dx_units;
        } else if (key == QLatin1String("sweep max change")) {
            value = stored + QLatin1Char(' ') + app.max_dy_units;
        } else if (key == QLatin1String("sweep meter index") || key == QLatin1String("step meter index")) {
            bool ok = false;
            const int i = stored.toInt(&ok);
            if (ok && i >= 0 && i < int(report.meters.size()))
                value = QStringLiteral("meter %1 (%2)").arg(i + 1).arg(report.meters[i].serial);
        } else if (key == QLatin1String("x axis index")) {
            value = entry(axes.x, stored);
        } else if (key == QLatin1String("y axis 1 index")) {
            value = entry(axes.y, stored);
        } else if (key == QLatin1String("y axis 2 index")) {
            value = entry(axes.y2, stored);
        }
        sweep.settings.push_back({key, value, stored});
    }
    // Cleared first, so that a repeated call replaces the sections and the sweep section always
    // comes before the meters.
    report.settings.clear();
    report.settings.push_back(std::move(sweep));

    // Every meter of the run, by its serial, as its section holds it.
    report.range_columns.clear();
    for (int m = 0; m < int(report.meters.size()); ++m) {
        const QString serial = report.meters[m].serial;
        ReportSection section{meter_title(m, serial), {}};
        for (const QString &key : setup.keys(serial)) {
            const QString stored = setup.read_string(serial, key, QString());
            section.settings.push_back({key, readable_setting(key, stored, source), stored});
        }
        if (section.settings.empty())
            section.settings.push_back({QStringLiteral("(no settings recorded)"), QString(), QString()});
        report.settings.push_back(std::move(section));

        // Channel 1 counts as input and channel 2 as output unless the meter says otherwise.
        const char *roles[] = {"not counted", "input", "output"};
        // The defaults 1 and 2 mean input and output, and the clamp below sends out-of-range roles
        // to an end of the list: 5 reads "output" and -1 reads "not counted".
        const int role1 = int(setup.read_integer(serial, QStringLiteral("efficiency calculation 1"), 1));
        const int role2 = int(setup.read_integer(serial, QStringLiteral("efficiency calculation 2"), 2));
        const QString role_text[2] = {QString::fromLatin1(roles[std::clamp(role1, 0, 2)]),
                                      QString::fromLatin1(roles[std::clamp(role2, 0, 2)])};
        // Four columns per meter. An even c is a voltage and an odd c a current, and c / 2 picks
        // the channel's role: for m 0, c 3 is column 7, in amperes, with channel 2's role.
        for (int c = 0; c < 4; ++c) {
            const int column = 4 + 4 * m + c;
            // "?" stands for a label the header does not reach.
            const QString label = report.header.value(column, QStringLiteral("?"));
            report.range_columns.push_back({column,
                                            QStringLiteral("Meter %1 %2").arg(m + 1).arg(label),
                                            c % 2 == 0 ? QStringLiteral("V") : QStringLiteral("A"),
                                            role_text[c / 2]});
        }
    }

    report.formulas.clear();
    for (const t_math_record &f : app.formulas)
        report.formulas.push_back({f.title, f.formula, f.enabled});

    // The graph as the window draws it for these settings.
    TRGraphModel &graph = report.graph;
    // Reset before loading, so that nothing from an earlier setup or run stays in the graph.
    graph = TRGraphModel();
    load_graph_settings(graph, setup, main);
    TRGraphArea &area = graph.area;
    // The x axis is logarithmic only for a log sweep whose source is not time.
    area.XAxis.Style = app.log_sweep && source != sweep_time ? TRAxisStyle::Log : TRAxisStyle::Linear;
    const AxisTitle x = axis_title_for(app.x_axis_index, source, report.header);
    area.XAxis.Title = x.title;
    area.XAxis.Units = x.units;
    if (app.x_axis_index <= 0 && source == sweep_time)
        area.XAxis.Range = 0;
    const AxisTitle y = axis_title_for(app.y_axis_index, source, report.header);
    area.YAxis.Title = y.title;
    area.YAxis.Units = y.units;
    const AxisTitle y2 = y2_axis_title_for(app.y2_axis_index, source, report.header);
    area.Y2Axis.Title = y2.title;
    area.Y2Axis.Units = y2.units;
    area.Y2Axis.ShowUnits = true;
    // The second y axis shows only for a selection above zero, the same test that plot_rows uses
    // for reading y2.
    area.ShowY2Axis = app.y2_axis_index > 0;
    // Plotted last, after the axes have been set from this setup.
    plot_rows(graph, report.rows, app.x_axis_index, app.y_axis_index, app.y2_axis_index);
}

void apply_setup_text(SweepReport &report, const QString &setup_text)
{
    // IniFile reads files: the text goes through a private temporary one.
    QTemporaryDir dir;
    // A failure to make the directory or to write the file is not reported: apply_setup still runs
    // on whatever IniFile reads from the path. The directory, and with it the file, is removed
    // only when dir goes out of scope at the end of this function, after apply_setup has run.
    const QString path = dir.isValid() ? dir.filePath(QStringLiteral("run.ems")) : QString();
    if (!path.isEmpty()) {
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(setup_text.toUtf8());
    }
    const IniFile setup(path);
    apply_setup(report, setup);
}

QString default_report_file_name(const SweepReport &report)
{
    // "Internal Load" becomes "Internal-Load", and an empty name becomes "sweep".
    QString sweep = report.sweep_variable.trimmed();
    if (sweep.isEmpty())
        sweep = QStringLiteral("sweep");
    // Only what every file system takes.
    for (QChar &c : sweep)
        if (!c.isLetterOrNumber() && c != u'-' && c != u'_')
            c = u'-';
    // Without a valid start time, today's date is used.
    const QDateTime when = report.started.isValid() ? report.started : QDateTime::currentDateTime();
    return sweep + QLatin1Char('-') + when.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(".pdf");
}
