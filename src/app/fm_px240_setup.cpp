// The main window's formulas and setup files: the Math menu and its dialog, the formula
// columns of the spreadsheet evaluated per row, the section "Main" of "PX2400.ini" read at
// start-up and written at shutdown, Save Setup and Load Setup, and the ".ems" side file of
// exported data. The mapping of keys lives in app_setup and the evaluation in t_math; this
// file wires them to the window.
#include "app/fm_px240.h"

#include "controls/engineering_edit.h"
#include "controls/number_memo.h"
#include "controls/r_string_grid.h"
#include "core/ini_file.h"
#include "core/number_text.h"
#include "formulas/formula_edit_unit.h"
#include "graph/trgraph.h"
#include "meter/efficiency_meter_setup.h"
#include "panels/EfficiencyMeterFrame.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QMenuBar>
#include <QSignalBlocker>

#include <cstdio>

namespace {
// A settings or setup file that cannot be read (UTF-16 text) is said so once, on stderr and
// in a message, and is then kept as it is.
void report_unreadable(const WindowDialogs &dialogs, const IniFile &file)
{
    if (file.read_error().isEmpty())
        return;
    std::fprintf(stderr, "%s\n", file.read_error().toLocal8Bit().constData());
    if (dialogs.message)
        dialogs.message(QStringLiteral("Error"), file.read_error());
}

QString with_extension(const QString &file, const QString &suffix)
{
    if (file.isEmpty())
        return file;
    const QFileInfo info(file);
    if (info.suffix().isEmpty())
        return file + QLatin1Char('.') + suffix;
    return file;
}

QString side_file_of(const QString &data_file)
{
    const QFileInfo info(data_file);
    return info.path() + QLatin1Char('/') + info.completeBaseName() + QStringLiteral(".ems");
}

const QString main_section = QString::fromLatin1(app_settings_section);
} // namespace

// ---- Formulas ----

void Tfm_px240::build_math_menu()
{
    ac_edit_math = new QAction(QStringLiteral("Edit Equations"), this);
    ac_edit_math->setObjectName(QStringLiteral("ac_edit_math"));
    auto *math = new QMenu(QStringLiteral("&Math"), this);
    math->setObjectName(QStringLiteral("mn_math"));
    math->addAction(ac_edit_math);
    const QList<QAction *> menus = menuBar()->actions();
    menuBar()->insertMenu(menus.isEmpty() ? nullptr : menus.back(), math); // before Help
    connect(ac_edit_math, &QAction::triggered, this, [this] { ac_edit_mathExecute(); });

    dialogs_.edit_formulas = [this](t_math &records, const t_variable_list &variables) {
        TMathDlg dialog(this);
        dialog.set_records(records);
        dialog.set_variable_list(variables);
        dialog.exec();
        records = dialog.records(); // the edited texts are taken whichever button closed it
    };
    dialogs_.setup_file = [this](bool save, const QString &proposed) {
        const QString filter = QStringLiteral("Setup File (*.ems)");
        return save ? QFileDialog::getSaveFileName(this, QString(), proposed, filter)
                    : QFileDialog::getOpenFileName(this, QString(), proposed, filter);
    };
}

t_variable_list Tfm_px240::formula_variable_list() const
{
    QStringList headers;
    for (int c = 4; c < 4 + 4 * panel_count_ && c < sg_data->ColCount(); ++c)
        headers << sg_data->Cells(c, 0);
    return variable_list_from_headers(headers);
}

QStringList Tfm_px240::formula_titles() const
{
    QStringList titles;
    for (const t_math_record &r : formulas_)
        if (formula_in_use(r))
            titles << r.title;
    return titles;
}

void Tfm_px240::ac_edit_mathExecute()
{
    change_data();
    t_math records = formulas_;
    if (dialogs_.edit_formulas)
        dialogs_.edit_formulas(records, formula_variable_list());
    formulas_ = records;
    enabled_formula_count_ = formula_column_count(formulas_);
    fill_axis_lists();
    evaluate_all_formulas();
    change_data();
}

void Tfm_px240::evaluate_formulas(int row)
{
    const int meter_columns = 4 * panel_count_;
    const int first_formula = 4 + meter_columns;
    if (enabled_formula_count_ <= 0 || row < 1 || row >= sg_data->RowCount() ||
        sg_data->ColCount() < first_formula + enabled_formula_count_)
        return;
    QStringList headers, cells;
    for (int c = 4; c < first_formula; ++c) {
        headers << sg_data->Cells(c, 0);
        cells << sg_data->Cells(c, row);
    }
    // Parsed again only when the headers (the variable names) or the formulas changed.
    if (!evaluator_ || headers != evaluator_headers_ || formulas_ != evaluator_math_) {
        evaluator_ = std::make_unique<FormulaEvaluator>(headers, formulas_);
        evaluator_headers_ = headers;
        evaluator_math_ = formulas_;
    }
    const QStringList results = evaluator_->evaluate_texts(cells);
    for (int i = 0; i < int(results.size()); ++i)
        sg_data->set_Cells(first_formula + i, row, results[i]);
}

void Tfm_px240::evaluate_all_formulas()
{
    for (int row = 1; row < sg_data->RowCount(); ++row)
        if (!sg_data->Cells(0, row).isEmpty())
            evaluate_formulas(row);
}

// ---- Section "Main" ----

AppSettings Tfm_px240::app_settings() const
{
    AppSettings a = carried_;
    const SweepSettings &s = sweep_.settings;
    a.sweep_start = s.start;
    a.sweep_end = s.end;
    a.max_dx = s.max_dx;
    a.max_dx_units = s.max_dx_units;
    a.max_dy = s.max_dy;
    a.max_dy_units = s.max_dy_units;
    a.steps = s.steps;
    a.sweep_source = s.source;
    a.sweep_meter_selection = std::max(0, sweep_meter_selection_);
    a.append = s.append;
    a.log_sweep = s.log;
    a.max_dx_on = s.max_dx_on;
    a.max_dy_on = s.max_dy_on;
    a.bidirectional = s.bidirectional;
    a.step_source = s.step_source >= 0 ? s.step_source : carried_.step_source;
    a.step_meter_selection = std::max(0, step_meter_selection_);
    a.stepping = !s.step_values.empty();
    a.step_units = s.step_units.isEmpty() ? carried_.step_units : s.step_units;
    QStringList lines;
    for (int i = 1; i <= nm_step->ValueCount(); ++i)
        lines << real_to_text(nm_step->value_at(i));
    a.step_list = step_list_text(lines);
    a.x_axis_index = std::max(0, saved_axis_selections_[0]);
    a.y_axis_index = std::max(0, saved_axis_selections_[1]);
    a.y2_axis_index = std::max(0, saved_axis_selections_[2]);
    a.formulas = formulas_;
    a.meter_labels.clear();
    for (int c = 4; c < 4 + 4 * panel_count_ && c < sg_data->ColCount(); ++c)
        a.meter_labels << sg_data->Cells(c, 0);
    return a;
}

void Tfm_px240::write_app_settings(IniFile &file)
{
    ::write_app_settings(file, app_settings());
    graph->save_graph_settings(file, main_section);
}

void Tfm_px240::read_app_settings(const IniFile &file)
{
    const AppSettings a = ::read_app_settings(file);
    carried_ = a;
    formulas_ = a.formulas;
    enabled_formula_count_ = formula_column_count(formulas_);
    fill_axis_lists();

    SweepSettings &s = sweep_.settings;
    s.start = a.sweep_start;
    s.end = a.sweep_end;
    s.max_dx = a.max_dx;
    s.max_dx_units = a.max_dx_units;
    s.max_dy = a.max_dy;
    s.max_dy_units = a.max_dy_units;
    s.steps = a.steps;
    s.source = a.sweep_source;
    s.append = a.append;
    s.log = a.log_sweep;
    s.max_dx_on = a.max_dx_on;
    s.max_dy_on = a.max_dy_on;
    s.bidirectional = a.bidirectional;
    s.step_source = a.step_source;
    s.step_units = a.step_units;
    sweep_meter_selection_ = a.sweep_meter_selection;
    step_meter_selection_ = a.step_meter_selection;
    // The step list takes what its field would let a user type: numbers from 0 to 1e8.
    if (!a.step_list.isEmpty()) {
        nm_step->set_MaxValue(1e8);
        nm_step->set_MinValue(0);
        s.step_values.clear();
        for (const QString &part : step_list_lines(a.step_list)) {
            double v = 0;
            if (parse_real(part, v) && v >= 0 && v <= 1e8)
                s.step_values.push_back(v);
        }
    } else {
        s.step_values.clear();
        for (int i = 1; i <= nm_step->ValueCount(); ++i)
            s.step_values.push_back(nm_step->value_at(i));
    }
    saved_axis_selections_ = {a.x_axis_index, a.y_axis_index, a.y2_axis_index};
    graph->load_graph_settings(file, main_section);
}

void Tfm_px240::show_saved_axis_selections()
{
    QComboBox *combos[3] = {cb_xaxis_data, cb_yaxis_data, cb_yaxis2_data};
    for (int i = 0; i < 3; ++i) {
        const int wanted = saved_axis_selections_[std::size_t(i)];
        const QSignalBlocker block(combos[i]);
        combos[i]->setCurrentIndex(wanted >= 0 && wanted < combos[i]->count() ? wanted : -1);
    }
    cb_max_dy->setChecked(sweep_.settings.max_dy_on);
    cb_yaxis_dataChange();
    for (auto [selector, index] : {std::pair{cb_sweep_meter_serial_number, sweep_meter_selection_},
                                   std::pair{cb_step_meter_serial_number, step_meter_selection_}})
        if (index >= 0 && index < selector->count())
            selector->setCurrentIndex(index);
}

void Tfm_px240::read_startup_settings()
{
    sweep_.curve_number = 1;
    const IniFile file(setup_file_path(QString::fromLatin1(setup_file)));
    report_unreadable(dialogs_, file);
    read_app_settings(file);
    read_bus_settings(file);
    read_window_layout(file);
    build_data_header();
    update_axis_titles();
    show_sweep_settings();
    show_saved_axis_selections();
}

void Tfm_px240::write_shutdown_settings()
{
    try {
        read_sweep_settings();
        IniFile file(setup_file_path(QString::fromLatin1(setup_file)));
        write_app_settings(file);
        write_window_layout(file);
        file.save();
    } catch (const FileWriteError &error) {
        std::fprintf(stderr, "%s\n", error.what());
    }
}

// ---- Save Setup, Load Setup ----

void Tfm_px240::save_setup_to(const QString &file)
{
    read_sweep_settings();
    {
        IniFile ini(file);
        write_app_settings(ini);
        ini.save();
    }
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->save_setup(file);
}

QString Tfm_px240::load_setup_from(const QString &file)
{
    const IniFile ini(file);
    // A file that cannot be read, or holds a value the Sweep page would refuse, is not loaded
    // and nothing changes, rather than defaults standing in for what the file says.
    if (!ini.read_error().isEmpty())
        return ini.read_error();
    QStringList refused;
    ::read_app_settings(ini, &refused);
    if (!refused.isEmpty())
        return QStringLiteral("Setup file %1 not loaded: %2").arg(file, refused.join(QStringLiteral("; ")));
    nm_step->clear();
    read_app_settings(ini);
    show_sweep_settings();
    show_saved_axis_selections();
    for (int i = 0; i < panel_count_; ++i)
        panels_[i]->load_setup(file);
    // The meters' summing and tracking came with their sections: only now do the selectors
    // know whether "Master Current" leads them and which meters may be chosen alone.
    fill_meter_selectors();
    build_data_header();
    update_axis_titles();
    show_saved_axis_selections();
    return {};
}

void Tfm_px240::save_setup_file()
{
    if (!dialogs_.setup_file)
        return;
    const QString proposed = QFileInfo(last_setup_file_.isEmpty() ? last_data_file_ : last_setup_file_)
                                 .completeBaseName();
    const QString chosen = with_extension(dialogs_.setup_file(true, proposed.isEmpty() ? QString() : proposed + ".ems"),
                                          QStringLiteral("ems"));
    if (chosen.isEmpty())
        return;
    if (QFileInfo::exists(chosen) && dialogs_.question &&
        !dialogs_.question(QString(), QFileInfo(chosen).fileName() + QStringLiteral(" already exists. Overwrite?")))
        return;
    last_setup_file_ = chosen;
    try {
        save_setup_to(chosen);
    } catch (const FileWriteError &error) {
        if (dialogs_.message)
            dialogs_.message(QStringLiteral("Error"), error.message());
    }
}

void Tfm_px240::load_setup_file()
{
    if (!dialogs_.setup_file)
        return;
    const QString proposed = QFileInfo(last_setup_file_.isEmpty() ? last_data_file_ : last_setup_file_)
                                 .completeBaseName();
    const QString chosen = with_extension(dialogs_.setup_file(false, proposed.isEmpty() ? QString() : proposed + ".ems"),
                                          QStringLiteral("ems"));
    if (chosen.isEmpty())
        return;
    // A name that is not there would silently put every setting back to its default.
    if (!QFileInfo(chosen).isFile()) {
        if (dialogs_.message)
            dialogs_.message(QStringLiteral("Error"), QStringLiteral("Setup file not found: ") + chosen);
        return;
    }
    last_setup_file_ = chosen;
    const QString refused = load_setup_from(chosen);
    if (!refused.isEmpty() && dialogs_.message)
        dialogs_.message(QStringLiteral("Error"), refused);
}

// ---- The ".ems" side file of exported data ----

void Tfm_px240::write_setup_side_file(const QString &data_file)
{
    try {
        save_setup_to(side_file_of(data_file));
    } catch (const FileWriteError &error) {
        if (dialogs_.message)
            dialogs_.message(QStringLiteral("Error"), error.message());
    }
}

void Tfm_px240::read_setup_side_file(const QString &data_file)
{
    const QString side = side_file_of(data_file);
    if (!QFileInfo(side).isFile())
        return; // data exported elsewhere: the data alone
    // Only the sweep description and the axes come back with the data: importing data changes
    // the spreadsheet and the graph, never what a meter outputs, so the meter sections of the
    // side file are left alone (Load Setup is the way to apply them).
    const IniFile ini(side);
    report_unreadable(dialogs_, ini);
    if (!ini.read_error().isEmpty())
        return; // the data alone
    QStringList refused;
    ::read_app_settings(ini, &refused);
    if (!refused.isEmpty())
        return; // a side file the Sweep page would refuse: the data alone
    nm_step->clear();
    read_app_settings(ini);
    show_sweep_settings();
    show_saved_axis_selections();
}
