#pragma once
// The journal's command-line commands of meterbench, run instead of the window.

#include "bench/run_journal.h"

#include <QTextStream>

// meterbench --list-runs: one line per run "id<TAB>start (ISO)<TAB>points<TAB>finished|unfinished<TAB>serials"; returns exit code
// (serials separated by ","; 0, or 2 with a message when the journal cannot be opened)
int list_runs_command(RunJournal &journal, QTextStream &out, QTextStream &err);

// meterbench --export-run ID FILE.csv: header + points through write_csv_file; exit 0, or 2 with a message
int export_run_command(RunJournal &journal, qint64 id, const QString &file, QTextStream &out, QTextStream &err);
