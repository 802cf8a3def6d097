#pragma once
// The parts of a report that come from a setup file's text (the section "Main" and one
// section per meter serial, as Save Setup writes them): the settings in readable form, the
// formulas, the roles of the meter columns and the graph as it was set.

#include "report/report_document.h"

#include <QString>
#include <QStringList>

class IniFile;

// A setting's value in words and units ("500 mA", "on", "Internal Load"); the stored text
// when the key is not known. Sweep values take the units of the sweep variable.
QString readable_setting(const QString &key, const QString &stored, int sweep_source);

// Fills settings, formulas, range columns and graph of `report` from the setup file (any of
// its meter sections may be missing), the run's header and rows and the meters' serials.
// The graph gets the stored graph keys, the axis selections, titles and scales of the sweep
// and one point per row, as the window draws them.
void apply_setup(SweepReport &report, const IniFile &setup);

// The same from the setup file's text; empty text gives the defaults.
void apply_setup_text(SweepReport &report, const QString &setup_text);

// Puts the rows into the graph's curves for the given selections (x and y: column index - 1;
// y2: column index, 0 none), as the window's rebuild from the spreadsheet does.
void plot_rows(TRGraphModel &graph, const std::vector<QStringList> &rows, int x_selection, int y_selection,
               int y2_selection);
