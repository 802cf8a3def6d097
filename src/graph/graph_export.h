#pragma once
// The main window's picture commands on the graph: Export Bitmap / Export JPEG (a save
// dialog offering every picture type, the overwrite question, the write, the error message)
// and Copy.

#include "graph/trgraph.h"

#include <QString>

class QWidget;

// The file filters of the save dialog, the offered kind first: "Bitmap File (*.bmp)",
// "JPEG File (*.jpg)", "PNG File (*.png)", "SVG File (*.svg)", "PDF File (*.pdf)".
QStringList picture_filters(PictureKind offered);
// The extension of a kind, with its point (".bmp", ".jpg", ...).
QString picture_extension(PictureKind kind);

// Asks "<file name> already exists. Overwrite?" (OK, Cancel) when the file exists; true when
// the file may be written.
bool confirm_picture_overwrite(QWidget *parent, const QString &path);

// Writes the picture to `path` (its kind by extension, else `fallback`) after the overwrite
// question; a failure is shown as "Unable to write to <path>". True when the file was written.
bool write_graph_picture(QWidget *parent, TRGraph &graph, const QString &path, PictureKind fallback);

// Export Bitmap / Export JPEG: the save dialog starts in the folder of `last_file_name` with
// its base name and the offered kind's extension; the chosen file's type follows the filter or
// the typed extension. `last_file_name` becomes the file written. True when one was written.
bool export_graph_picture(QWidget *parent, TRGraph &graph, PictureKind offered, QString &last_file_name);
