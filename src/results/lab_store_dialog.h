#pragma once
// File > Open Run from Lab Store: the runs of every bench in the lab results store (bench,
// user, date, sweep, meters, points), filtered as the user types; the chosen run's rows come
// back for the spreadsheet and the graph, optionally as an appended curve.
//
// Every query runs on a thread of its own with its own connection, so an unreachable server
// never freezes the window (whose timer keeps the meters going); results come back as events.

#include "results/results_store.h"

#include <QDialog>

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QLabel;
class QLineEdit;
class QTableWidget;
class QTimer;

struct LabStoreChoice {
    StoreRun run;
    std::vector<QStringList> rows; // cells, in recorded order
    bool append = false;           // add as a new curve instead of replacing the spreadsheet
};

class LabStoreDialog : public QDialog {
    Q_OBJECT
public:
    explicit LabStoreDialog(ResultsConnection connection, QWidget *parent = nullptr);
    ~LabStoreDialog() override;

    // The run the user opened, with its rows; empty until the dialog was accepted.
    const std::optional<LabStoreChoice> &choice() const { return choice_; }
    const std::vector<StoreRun> &listed_runs() const { return runs_; }
    bool loading() const { return pending_ > 0; }

    QLineEdit *ed_filter;
    QTableWidget *lv_runs;
    QCheckBox *cb_append_curve;
    QLabel *lb_store_status;

public slots:
    void reload();   // asks the store for the runs matching the filter
    void accept() override; // fetches the selected run's rows, then closes

private:
    void show_runs(std::vector<StoreRun> runs, QString error);
    ResultsConnection connection_;
    std::vector<StoreRun> runs_;
    std::optional<LabStoreChoice> choice_;
    QTimer *filter_timer_;
    int pending_ = 0;
    quint64 generation_ = 0; // answers to an older filter are dropped
};
