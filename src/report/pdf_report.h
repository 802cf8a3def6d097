#pragma once
// The sweep report as a PDF file: page 1 holds the title, the graph (drawn by the graph's own
// renderer, so it stays vectors) and the summary per curve; then the meters, the settings of
// the sweep and of every meter, the formulas, the warnings of the run and every recorded row.
// Text is real text in embedded fonts, so it can be selected and searched.

#include "report/report_document.h"

#include <QLocale>
#include <QPageSize>
#include <QString>

// Letter where the locale measures in inches or its country uses Letter paper (United States,
// Canada, Mexico and the Americas that follow them, the Philippines), A4 everywhere else.
QPageSize::PageSizeId report_page_size(const QLocale &locale);

// Writes the report to `path`, whole or not at all. False with a sentence in `error` when
// the file cannot be written.
bool write_report_pdf(SweepReport &report, const QString &path, QString *error,
                      QPageSize::PageSizeId page = report_page_size(QLocale::system()));

// The text of a data cell in the report's table: engineering notation with the unit the
// column's header names ("Internal Load (A)" -> "1.234 mA"); the text as it stands when it is
// not a number.
QString report_cell_text(const QString &cell, const QString &units);
// The unit inside the first "(...)" of a header, or "" ("Efficiency (%)" -> "%").
QString header_units(const QString &header);
