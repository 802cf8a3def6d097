#pragma once
// meterbench and the lab results store: while the window runs, a replicator sends the run
// journal's rows to the store (section [Results] of PX2400.ini, or --results URL) and the
// status bar shows its state; File > Open Run from Lab Store brings any bench's run into the
// spreadsheet and the graph. The headless store commands (--results URL --list-runs,
// --export-run UUID FILE, --sync) run without a window.

#include "app/app_options.h"
#include "results/results_settings.h"

#include <QObject>

#include <memory>

class QAction;
class QLabel;
class QTimer;
class ResultsReplicator;
class Tfm_px240;

class LabStoreLink : public QObject {
    Q_OBJECT
public:
    LabStoreLink(Tfm_px240 &window, const QString &journal_path, bool journal_open, const AppOptions &options);
    ~LabStoreLink() override;
    // Gives rows still on their way up to timeout_ms at the end of the program, when the
    // server is there; the rest wait in the journal for the next start.
    void finish(int timeout_ms);
    QString status_text() const;
    ResultsReplicator *replicator() const { return replicator_.get(); }

    QAction *ac_open_lab_run;

private:
    void open_lab_run();
    void refresh_status();
    Tfm_px240 &window_;
    ResultsSettings settings_;
    ResultsConnection connection_;
    std::unique_ptr<ResultsReplicator> replicator_;
    QLabel *status_;
    QTimer *status_timer_;
    QString fixed_status_; // a problem found before any replication could start
};

// --results URL --list-runs | --export-run UUID FILE | --sync (a QCoreApplication exists).
int run_results_command(const AppOptions &options, const QString &journal_path);
