#pragma once
// meterbench's headless commands over the lab results store:
//   --results URL --list-runs              one line per run of every bench
//   --results URL --export-run UUID FILE   one run as a CSV file (header and rows)
//   --results URL --sync                   send what waits in the journal; exit 0 when all arrived

#include "results/results_store.h"

#include <QTextStream>

// "uuid<TAB>bench<TAB>user<TAB>start (ISO, local)<TAB>points<TAB>running|finished<TAB>sweep<TAB>meters";
// exit 0, or 2 with a message
int list_store_runs_command(ResultsStore &store, QTextStream &out, QTextStream &err);
// exit 0, or 2 with a message
int export_store_run_command(ResultsStore &store, const QString &uuid, const QString &file, QTextStream &out,
                             QTextStream &err);
// Sends every row of the journal the store does not hold yet. Exit 0 when nothing waits any
// more, 1 when rows still wait (server unreachable or refusing: the message says why), 2 when
// the journal cannot be opened.
int sync_store_command(const QString &journal_path, const ResultsConnection &connection, const QString &bench,
                       QTextStream &out, QTextStream &err);
