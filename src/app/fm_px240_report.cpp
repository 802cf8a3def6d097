// The main window's report: File > Report... writes the run on screen as a PDF (the graph as
// set, the summary, the setup of the sweep and of every meter, the warnings the journal holds
// for the run, every row), and the notes the journal keeps so a report can be made later
// from the journal alone (meterbench --report).
#include "app/fm_px240.h"

#include "bench/app_setup.h"
#include "bench/run_journal.h"
#include "controls/r_string_grid.h"
#include "core/ini_file.h"
#include "graph/trgraph.h"
#include "panels/EfficiencyMeterFrame.h"
#include "report/journal_report.h"
#include "report/pdf_report.h"
#include "report/report_setup.h"

#include <QComboBox>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QSysInfo>
#include <QTemporaryDir>

namespace
{

// The firmware version the meter's panel shows ("Firmware: 2.10").
QString firmware_of(const Tefficiency_meter_frame *panel)
{
    const auto *label = panel->findChild<QLabel *>(QStringLiteral("lb_firmware"));
    if (!label)
        return {};
    QString text = label->text();
    text.remove(QStringLiteral("Firmware:"));
    text = text.trimmed();
    return text.startsWith(QLatin1Char('-')) ? QString() : text;
}

} // namespace

QString Tfm_px240::setup_text()
{
    // The setup file's writers work on files: write one in a private folder and read it back.
    QTemporaryDir dir;
    if (!dir.isValid())
        return {};
    const QString path = dir.filePath(QStringLiteral("run.ems"));
    try {
        AppSettings a = app_settings();
        // The axes as they are chosen now, not as they were at START.
        a.x_axis_index = std::max(0, cb_xaxis_data->currentIndex());
        a.y_axis_index = std::max(0, cb_yaxis_data->currentIndex());
        a.y2_axis_index = std::max(0, cb_yaxis2_data->currentIndex());
        IniFile ini(path);
        ::write_app_settings(ini, a);
        graph->save_graph_settings(ini, QString::fromLatin1(app_settings_section));
        ini.save();
        for (int i = 0; i < panel_count_; ++i)
            panels_[i]->save_setup(path);
    } catch (const FileWriteError &) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

void Tfm_px240::journal_run_notes()
{
    journal_->add_note(journal_run_, QStringLiteral("bench"), QSysInfo::machineHostName());
    for (int i = 0; i < panel_count_; ++i)
        journal_->add_note(journal_run_, QStringLiteral("firmware"),
                           panels_[i]->serial_number() + QLatin1Char('\t') + firmware_of(panels_[i]));
    journal_->add_note(journal_run_, QStringLiteral("setup"), setup_text());
}

void Tfm_px240::journal_warning(const QString &text)
{
    if (journal_ && journal_run_ != 0)
        journal_->add_note(journal_run_, QStringLiteral("warning"), text);
}

SweepReport Tfm_px240::report_of_screen()
{
    SweepReport report;
    std::vector<QStringList> rows = spreadsheet_rows();
    if (!rows.empty()) {
        report.header = rows.front();
        rows.erase(rows.begin());
    }
    report.rows = std::move(rows);
    for (int i = 0; i < panel_count_; ++i)
        report.meters.push_back({panels_[i]->serial_number(), firmware_of(panels_[i])});
    apply_setup_text(report, setup_text());
    report.graph = graph->model(); // as the user set it: labels, fits, zoom
    report.graph.interaction.previous_size = graph->size();
    report.bench = QSysInfo::machineHostName();
    report.author = report_author();
    report.started = QDateTime::currentDateTime();
    report.origin = QStringLiteral("the spreadsheet of the window");
    if (journal_ && journal_->is_open() && shown_run_ != 0) {
        if (const std::optional<JournalRun> run = journal_->run(shown_run_)) {
            report.started = run->started;
            report.origin += QStringLiteral(", run %1 of the run journal").arg(shown_run_);
            for (const JournalNote &note : journal_->notes(shown_run_))
                if (note.kind == QLatin1String("warning"))
                    report.warnings.push_back({note.at, note.text});
        }
    }
    return report;
}

void Tfm_px240::ac_reportExecute()
{
    SweepReport report = report_of_screen();
    const QString folder = last_data_file_.isEmpty() ? QString() : QFileInfo(last_data_file_).absolutePath();
    const QString proposed =
        folder.isEmpty() ? default_report_file_name(report) : folder + QLatin1Char('/') + default_report_file_name(report);
    QString file;
    if (dialogs_.report_file)
        file = dialogs_.report_file(proposed);
    else
        file = QFileDialog::getSaveFileName(this, QStringLiteral("Report"), proposed, QStringLiteral("PDF File (*.pdf)"));
    if (file.isEmpty())
        return;
    if (QFileInfo(file).suffix().isEmpty())
        file += QStringLiteral(".pdf");
    QString error;
    if (!write_report_pdf(report, file, &error) && dialogs_.message)
        dialogs_.message(QStringLiteral("Error"), error);
}
