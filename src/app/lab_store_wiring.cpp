/*
 * Connects the main window to the lab store through a status-bar label, a File-menu action that
 * opens a stored run, and a replicator that copies the run journal to the store when results are
 * enabled. Settings come from PX2400.ini, and --results forces them on with its own database. A
 * 500 ms timer polls the status into the label. run_results_command serves the command-line store
 * actions without a window.
 */
#include "app/lab_store_wiring.h"

#include "app/fm_px240.h"
#include "core/ini_file.h"
#include "meter/efficiency_meter_setup.h"
#include "results/lab_store_dialog.h"
#include "results/results_commands.h"
#include "results/results_replicator.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTextStream>
#include <QTimer>

#include <algorithm>

namespace {
ResultsSettings settings_for(const AppOptions &options)
{
    // --results turns replication on even when the file leaves it off.
    ResultsSettings s = read_results_settings(IniFile(setup_file_path(QStringLiteral("PX2400.ini"))));
    if (!options.results.isEmpty()) {
        s.enabled = true;
        s.database = options.results;
    }
    return s;
}

// States in which the spreadsheet belongs to a running sweep or program.
bool busy_with_a_run(BenchState state)
{
    return state == BenchState::sweep_starting || state == BenchState::sweeping || state == BenchState::sweep_ending ||
           state == BenchState::running_script;
}

// A blank or non-numeric cell counts as curve 0, so it never raises the highest curve found.
int curve_number(const QString &cell)
{
    bool ok = false;
    const int n = cell.trimmed().toInt(&ok);
    return ok ? n : 0;
}
} // namespace

LabStoreLink::LabStoreLink(Tfm_px240 &window, const QString &journal_path, bool journal_open,
                           const AppOptions &options)
    : QObject(&window), window_(window), settings_(settings_for(options))
{
    connection_ = parse_results_connection(settings_.database);
    status_ = new QLabel(window.statusBar());
    status_->setObjectName(QStringLiteral("status_results"));
    status_->hide();
    window.statusBar()->addPermanentWidget(status_);
    status_timer_ = new QTimer(this);

    ac_open_lab_run = new QAction(QStringLiteral("Open Run from Lab Store..."), &window);
    ac_open_lab_run->setObjectName(QStringLiteral("ac_open_lab_run"));
    connect(ac_open_lab_run, &QAction::triggered, this, &LabStoreLink::open_lab_run);
    // The File menu is taken to be the first menu-bar entry, and the action goes before its last
    // item. With no menu, the action belongs to no menu.
    QMenu *file = window.menuBar()->actions().value(0) ? window.menuBar()->actions().value(0)->menu() : nullptr;
    if (file)
        file->insertAction(file->actions().value(file->actions().size() - 1), ac_open_lab_run); // before Exit
    // Opening a stored run needs only a named database, even when replication is off.
    ac_open_lab_run->setEnabled(!settings_.database.isEmpty());

    // When results are disabled there is no timer, so the label stays hidden.
    if (!settings_.enabled)
        return;
    // Only one outcome holds: a connection error, a missing journal, or a live replicator. A fixed
    // status then hides any replicator status for the link's whole life.
    if (!connection_.ok()) {
        fixed_status_ = QStringLiteral("results: ") + connection_.error;
    } else if (!journal_open) {
        fixed_status_ = QStringLiteral("results: nothing is replicated without the run journal");
    } else {
        ReplicatorOptions o;
        o.journal_path = journal_path;
        o.connection = connection_;
        o.bench = settings_.bench_name;
        replicator_ = std::make_unique<ResultsReplicator>(o);
    }
    connect(status_timer_, &QTimer::timeout, this, &LabStoreLink::refresh_status);
    status_timer_->start(500);
    refresh_status();
    if (!fixed_status_.isEmpty())
        std::fprintf(stderr, "meterbench: %s\n", qPrintable(fixed_status_));
}

LabStoreLink::~LabStoreLink() = default;

QString LabStoreLink::status_text() const
{
    if (!fixed_status_.isEmpty())
        return fixed_status_;
    return replicator_ ? results_status_text(replicator_->status()) : QString();
}

void LabStoreLink::refresh_status()
{
    const QString text = status_text();
    // The text is set only when it changes, so the 500 ms poll does not redraw an unchanged label.
    if (status_->text() != text)
        status_->setText(text);
    status_->setVisible(!text.isEmpty());
}

void LabStoreLink::finish(int timeout_ms)
{
    if (!replicator_)
        return;
    const ReplicatorStatus st = replicator_->status();
    if (st.state == ReplicatorStatus::State::unreachable || st.state == ReplicatorStatus::State::refused)
        return; // no use waiting: the rows go at the next start or with --sync
    // Blocks up to timeout_ms while the replicator still has rows to send.
    replicator_->wait_all_sent(timeout_ms);
}

void LabStoreLink::open_lab_run()
{
    if (!connection_.ok()) {
        status_->setText(QStringLiteral("results: ") + connection_.error);
        status_->show();
        return;
    }
    if (busy_with_a_run(window_.state())) {
        window_.statusBar()->showMessage(QStringLiteral("A run from the lab store can be opened once the sweep or program has ended."), 5000);
        return;
    }
    LabStoreDialog dialog(connection_, &window_);
    if (dialog.exec() != QDialog::Accepted || !dialog.choice())
        return;
    // The state is checked again because the modal dialog let the event loop run.
    if (busy_with_a_run(window_.state()))
        return; // a sweep started while the dialog was open: its rows stay
    const LabStoreChoice &choice = *dialog.choice();
    std::vector<QStringList> rows = window_.spreadsheet_rows(); // header first
    // The stored run replaces the sheet when not appending, or when the sheet holds at most its
    // header.
    if (!choice.append || rows.size() < 2) {
        window_.show_run_rows(choice.run.header, choice.rows);
        return;
    }
    // Appended: the run becomes the next curve after those shown.
    int last_curve = 0;
    for (size_t i = 1; i < rows.size(); ++i)
        last_curve = std::max(last_curve, curve_number(rows[i].value(0)));
    const QStringList header = rows.front();
    rows.erase(rows.begin());
    // Each row is copied, so its first cell can be renumbered. Every appended row gets the same
    // number: shown curves 1, 2 and 3 make every appended row curve 4.
    for (QStringList cells : choice.rows) {
        if (!cells.isEmpty())
            cells[0] = QString::number(last_curve + 1);
        rows.push_back(std::move(cells));
    }
    window_.show_run_rows(header, rows);
}

int run_results_command(const AppOptions &options, const QString &journal_path)
{
    QTextStream out(stdout), err(stderr);
    const ResultsSettings settings = settings_for(options);
    const ResultsConnection connection = parse_results_connection(settings.database);
    // An unusable connection ends with exit code 2 before any store is opened. Otherwise --sync
    // comes first, then run listing, then export.
    if (!connection.ok()) {
        err << QStringLiteral("meterbench: ") << connection.error << Qt::endl;
        return 2;
    }
    if (options.sync)
        return sync_store_command(journal_path, connection, settings.bench_name, out, err);
    ResultsStore store(connection);
    if (options.list_runs)
        return list_store_runs_command(store, out, err);
    return export_store_run_command(store, options.export_run_uuid, options.export_run_file, out, err);
}
