/*
 * Builds the graph's picture export. A table pairs each picture kind with its dialog filter and
 * extension, and the filter list, the extension lookup and the save dialog are all built from it.
 * export_graph_picture runs the dialog and takes the kind from the chosen filter. It then hands
 * off to write_graph_picture, which asks before overwriting and shows a FileWriteError in a
 * warning box. last_file_name changes only after a successful write, so a cancelled or failed
 * export leaves the next dialog where the last success was.
 */
#include "graph/graph_export.h"

#include "core/ini_file.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

namespace
{

struct KindInfo {
    PictureKind kind;
    const char *filter;
    const char *extension;
};

const KindInfo kKinds[] = {
    {PictureKind::Bitmap, "Bitmap File (*.bmp)", ".bmp"}, {PictureKind::Jpeg, "JPEG File (*.jpg)", ".jpg"},
    {PictureKind::Png, "PNG File (*.png)", ".png"},       {PictureKind::Svg, "SVG File (*.svg)", ".svg"},
    {PictureKind::Pdf, "PDF File (*.pdf)", ".pdf"},
};

const KindInfo &info(PictureKind kind)
{
    for (const KindInfo &k : kKinds)
        if (k.kind == kind)
            return k;
    // A kind missing from the table falls back to the first entry, Bitmap.
    return kKinds[0];
}

} // namespace

QStringList picture_filters(PictureKind offered)
{
    // The offered kind goes first because the dialog selects its first filter, so Export JPEG
    // opens on JPEG.
    QStringList filters{QString::fromLatin1(info(offered).filter)};
    for (const KindInfo &k : kKinds)
        if (k.kind != offered)
            filters << QString::fromLatin1(k.filter);
    return filters;
}

QString picture_extension(PictureKind kind)
{
    return QString::fromLatin1(info(kind).extension);
}

bool confirm_picture_overwrite(QWidget *parent, const QString &path)
{
    if (!QFileInfo::exists(path))
        return true;
    QMessageBox box(QMessageBox::Question, QString(),
                    QFileInfo(path).fileName() + QStringLiteral(" already exists. Overwrite?"),
                    QMessageBox::Ok | QMessageBox::Cancel, parent);
    box.setObjectName(QStringLiteral("mb_overwrite"));
    // Cancel is the default so that pressing Enter does not replace an existing file.
    box.setDefaultButton(QMessageBox::Cancel);
    return box.exec() == QMessageBox::Ok;
}

bool write_graph_picture(QWidget *parent, TRGraph &graph, const QString &path, PictureKind fallback)
{
    if (!confirm_picture_overwrite(parent, path))
        return false;
    try {
        // The path's own extension beats the dialog's filter: "a.png" saved under the Bitmap
        // filter is written as PNG.
        graph.save_picture_file(path, picture_kind_for(path).value_or(fallback));
    } catch (const FileWriteError &error) {
        QMessageBox box(QMessageBox::Warning, QString(), error.message(), QMessageBox::Ok, parent);
        box.setObjectName(QStringLiteral("mb_write_error"));
        box.exec();
        return false;
    }
    return true;
}

bool export_graph_picture(QWidget *parent, TRGraph &graph, PictureKind offered, QString &last_file_name)
{
    QFileDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("dlg_export_picture"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setOption(QFileDialog::DontConfirmOverwrite); // asked in our own words below
    dialog.setNameFilters(picture_filters(offered));
    // setDefaultSuffix takes the suffix without its point, hence mid(1) (".jpg" becomes "jpg").
    dialog.setDefaultSuffix(picture_extension(offered).mid(1));
    if (!last_file_name.isEmpty()) {
        const QFileInfo last(last_file_name);
        dialog.setDirectory(last.absolutePath());
        // completeBaseName drops only the last extension, so "/d/run.1.jpg" with PNG offered
        // preselects "run.1.png" in "/d".
        dialog.selectFile(last.completeBaseName() + picture_extension(offered));
    }
    // The default suffix follows the chosen type.
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&dialog](const QString &filter) {
        for (const KindInfo &k : kKinds)
            if (filter == QLatin1String(k.filter))
                dialog.setDefaultSuffix(QString::fromLatin1(k.extension).mid(1));
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    const QString path = dialog.selectedFiles().first();
    PictureKind kind = offered;
    // A filter that matches no entry leaves the offered kind.
    for (const KindInfo &k : kKinds)
        if (dialog.selectedNameFilter() == QLatin1String(k.filter))
            kind = k.kind;
    if (!write_graph_picture(parent, graph, path, kind))
        return false;
    last_file_name = path;
    return true;
}
