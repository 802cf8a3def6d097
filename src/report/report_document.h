#pragma once
// Everything a sweep report shows, gathered before any drawing: where the run comes from
// (the journal, or the window's spreadsheet), its rows, the meters, the settings in readable
// form, the formulas, the warnings and the graph ready to draw. No widgets.

#include "graph/graph_model.h"
#include "report/run_summary.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <vector>

// One setting as the setup file holds it: its key, the value in words and units, and the
// stored text.
struct ReportSetting {
    QString key;
    QString value;
    QString stored;
};

struct ReportSection {
    QString title; // "Sweep", "Meter 1 (serial A1B2C3)"
    std::vector<ReportSetting> settings;
};

struct ReportMeter {
    QString serial;
    QString firmware; // empty when not known
};

struct ReportFormula {
    QString title;
    QString expression;
    bool enabled = false;
};

struct ReportWarning {
    QDateTime at; // local time
    QString text;
};

struct SweepReport {
    QString sweep_variable; // "Internal Load"
    QDateTime started;      // local time of the run's start
    QString bench;          // host name of the bench computer
    QString author;         // user who made the report
    QString origin;         // "run 12 of /path/journal.sqlite", "the window's spreadsheet"
    QStringList header;
    std::vector<QStringList> rows;
    std::vector<ReportMeter> meters;
    std::vector<ReportSection> settings; // the sweep first, then every meter
    std::vector<ReportFormula> formulas;
    std::vector<ReportWarning> warnings;
    std::vector<RangeColumn> range_columns;
    TRGraphModel graph; // axes, curves, labels and fits as the user set them
};

// "<sweep>-<date>.pdf", for the save dialog: "Internal-Load-2026-12-13.pdf".
QString default_report_file_name(const SweepReport &report);
