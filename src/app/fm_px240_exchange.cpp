// The main window's data exchange: Export Data and Import Data (comma-delimited files, run as
// deferred commands between meter batches), and the run journal that keeps every accepted
// sweep point on disk as it is recorded and offers an unfinished run back at the next start.
#include "app/fm_px240.h"

#include "bench/csv_table.h"
#include "bench/run_journal.h"
#include "bench/sweep_record.h"
#include "controls/number_memo.h"
#include "controls/r_string_grid.h"
#include "controls/r_string_grid_model.h"
#include "graph/trgraph.h"
#include "panels/EfficiencyMeterFrame.h"

#include <QComboBox>
#include <QFileInfo>
#include <QLabel>
#include <QSignalBlocker>

#include <algorithm>
#include <cstdio>

namespace
{
QString with_csv_extension(const QString &file)
{
    if (file.isEmpty())
        return file;
    const QFileInfo info(file);
    return info.suffix().isEmpty() ? file + QStringLiteral(".csv") : file;
}
} // namespace

// ---- Export and import ----

void Tfm_px240::export_data()
{
    if (!dialogs_.data_file)
        return;
    const QString chosen = dialogs_.data_file(true, with_csv_extension(last_data_file_));
    if (chosen.isEmpty())
        return;
    const QString file = with_csv_extension(chosen);
    if (QFileInfo::exists(file) && dialogs_.question &&
        !dialogs_.question(QString(),
                           QFileInfo(file).fileName() + QStringLiteral(" Already Exists. Overwrite?")))
        return;
    last_data_file_ = file;
    if (write_csv(file))
        write_setup_side_file(file); // the bench's setup, ".ems" of the same name
}

bool Tfm_px240::write_csv(const QString &file)
{
    QString error;
    if (write_csv_file(file, spreadsheet_rows(), &error))
        return true;
    if (dialogs_.message)
        dialogs_.message(QStringLiteral("Error"), QStringLiteral("Invalid File Name"));
    return false;
}

void Tfm_px240::import_data()
{
    if (!dialogs_.data_file)
        return;
    const QString file = dialogs_.data_file(false, with_csv_extension(last_data_file_));
    if (file.isEmpty())
        return;
    last_data_file_ = file;
    nm_step->clear();
    read_setup_side_file(file); // the bench's setup that came with the data, when there is one
    read_csv(file);
}

void Tfm_px240::read_csv(const QString &file)
{
    const CsvReadResult result = read_csv_file(file);
    if (!result.warning.isEmpty() && dialogs_.message)
        dialogs_.message(QStringLiteral("Import Data"), result.warning);
    if (!result.found)
        return; // a missing (or unreadable) file changes nothing
    shown_run_ = 0; // the spreadsheet no longer shows a run of the journal
    const CsvRows &rows = result.rows;
    const QStringList header = rows.empty() ? QStringList() : rows.front();
    const QString refused = check_curve_numbers(
        std::vector<QStringList>(rows.begin() + std::min<std::size_t>(1, rows.size()), rows.end()), 2);
    if (!refused.isEmpty()) {
        if (dialogs_.message)
            dialogs_.message(QStringLiteral("Import Data"), refused);
        return; // a file that no sweep wrote changes nothing
    }
    restore_rows(header,
                 std::vector<QStringList>(rows.begin() + std::min<std::size_t>(1, rows.size()), rows.end()));
    show_header_axis_lists();
    change_data();
}

void Tfm_px240::show_run_rows(const QStringList &header, const std::vector<QStringList> &rows)
{
    restore_rows(header, rows);
    show_header_axis_lists();
    change_data();
}

void Tfm_px240::show_header_axis_lists()
{
    // Entries from the header row, each cut before its first "(".
    const AxisLists lists = header_axis_lists(header_row());
    QComboBox *combos[3] = {cb_xaxis_data, cb_yaxis_data, cb_yaxis2_data};
    const QStringList *entries[3] = {&lists.x, &lists.y, &lists.y2};
    for (int i = 0; i < 3; ++i) {
        const int remembered = combos[i]->currentIndex();
        const QSignalBlocker block(combos[i]);
        combos[i]->clear();
        combos[i]->addItems(*entries[i]);
        combos[i]->setCurrentIndex(std::clamp(remembered, 0, int(combos[i]->count()) - 1));
    }
}

// ---- Run journal ----

void Tfm_px240::set_journal(RunJournal *journal)
{
    journal_ = journal;
    journal_run_ = 0;
    show_journal_status(journal_ && !journal_->is_open() ? journal_->error() : QString());
}

void Tfm_px240::show_journal_status(const QString &text)
{
    journal_status_->setText(text);
    journal_status_->setVisible(!text.isEmpty());
    if (!text.isEmpty())
        std::fprintf(stderr, "meterbench: %s\n", qPrintable(text));
}

void Tfm_px240::journal_begin_run()
{
    journal_run_ = 0;
    if (!journal_ || !journal_->is_open())
        return;
    QStringList serials, firmware;
    for (int i = 0; i < panel_count_; ++i) {
        serials << panels_[i]->serial_number();
        firmware << panels_[i]->lb_firmware->text().remove(QStringLiteral("Firmware: "));
    }
    journal_run_ = journal_->begin_run(sweep_settings_text(sweep_.settings), serials, header_row(), firmware);
    shown_run_ = journal_run_;
    if (journal_run_ == 0) {
        show_journal_status(journal_->error());
        return;
    }
    journal_run_notes(); // what a report of the run needs
}

void Tfm_px240::journal_append(const QStringList &cells)
{
    if (journal_ && journal_run_ != 0 && !journal_->append_point(journal_run_, cells)) {
        show_journal_status(journal_->error());
        journal_run_ = 0; // the spreadsheet keeps recording; the journal has stopped
    }
}

void Tfm_px240::journal_finish_run()
{
    if (journal_ && journal_run_ != 0) {
        if (sweep_.retries > 0)
            journal_warning(QStringLiteral("Maximum dY dropped %1 points and measured closer to the last one")
                                .arg(sweep_.retries));
        if (!sweep_fault_.isEmpty())
            journal_warning(sweep_fault_);
        else if (stop_pressed())
            journal_warning(QStringLiteral("Sweep stopped before its end"));
        journal_->add_note(journal_run_, QStringLiteral("setup"), setup_text()); // the graph as it ended
        journal_->finish_run(journal_run_);
    }
    journal_run_ = 0;
}

bool Tfm_px240::offer_unfinished_run()
{
    if (!journal_ || !journal_->is_open())
        return false;
    const std::optional<JournalRun> run = journal_->latest_unfinished_run();
    if (!run)
        return false;
    const QString question = QStringLiteral("Restore the unfinished run of %1, %2 points?")
                                 .arg(run->started.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                                 .arg(run->points);
    const bool restore = dialogs_.question && dialogs_.question(QStringLiteral("Run Journal"), question);
    // Closed while the question was open (a termination signal, the shutdown): nobody
    // answered, so the run stays unfinished and is offered again at the next start.
    if (shutdown_requested_)
        return false;
    if (restore) {
        SweepSettings settings = sweep_settings_from_controls();
        if (sweep_settings_from_text(run->settings, settings)) {
            sweep_.settings = settings;
            show_settings_in_controls(settings);
        }
        restore_rows(run->header, journal_->points(run->id));
        show_header_axis_lists();
        change_data();
        shown_run_ = run->id;
    }
    journal_->finish_run(run->id);
    return restore;
}
