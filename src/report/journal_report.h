#pragma once
// A report of a run of the run journal: its rows and header, the setup it was made with, the
// meters' firmware, the bench and the warnings recorded during it.

#include "report/report_document.h"

#include <QString>
#include <QTextStream>

#include <optional>

class RunJournal;

// The report of run `id`; nullopt with a sentence in `error` when the journal is not open or
// holds no such run.
std::optional<SweepReport> report_from_journal(const RunJournal &journal, qint64 id, QString &error);

// meterbench --report ID FILE.pdf: 0 when the file was written, 1 with a message on `err`
// when the run cannot be read or the file cannot be written.
int report_command(RunJournal &journal, qint64 id, const QString &file, QTextStream &out, QTextStream &err);

// Who makes a report: the login name of the user.
QString report_author();
