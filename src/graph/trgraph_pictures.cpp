// The graph's pictures: the back buffer as BMP, JPEG or PNG, the same drawing as SVG or PDF,
// and the clipboard copy. Every file is written whole or not at all (QSaveFile), and a file
// that cannot be written raises FileWriteError.
#include "graph/trgraph.h"

#include "core/ini_file.h"

#include <QBuffer>
#include <QClipboard>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImageWriter>
#include <QMimeData>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QSvgGenerator>

namespace
{

// Pictures are laid out at 96 pixels per inch, as the graph's fonts are.
constexpr int kPictureDpi = 96;

// Hands the whole encoded picture to QSaveFile, which writes to a temporary file and replaces the
// target only on commit. A failed open, a short write or a failed commit therefore leaves any
// earlier file as it was and raises FileWriteError.
void write_file(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw FileWriteError(path);
}

// Encodes into memory rather than to disk, so an encoder failure is seen before any file is
// touched. An empty array signals that failure, and a negative quality keeps the writer's default.
QByteArray encode(const QImage &image, const char *format, int quality = -1)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (quality >= 0)
        writer.setQuality(quality);
    if (!writer.write(image))
        return {};
    return bytes;
}

} // namespace

std::optional<PictureKind> picture_kind_for(const QString &path)
{
    // QFileInfo::suffix takes the text after the last dot, so "graph.tar.PNG" gives "png"; a name
    // without a dot gives an empty suffix, which matches none below and yields nullopt.
    const QString suffix = QFileInfo(path).suffix().toLower();
    if (suffix == QLatin1String("bmp"))
        return PictureKind::Bitmap;
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return PictureKind::Jpeg;
    if (suffix == QLatin1String("png"))
        return PictureKind::Png;
    if (suffix == QLatin1String("svg"))
        return PictureKind::Svg;
    if (suffix == QLatin1String("pdf"))
        return PictureKind::Pdf;
    return std::nullopt;
}

QImage TRGraph::picture()
{
    // Redraws first when the buffer is marked stale, when it was drawn at another size (a 400x300
    // buffer for a control now 500x300) or when nothing was drawn yet, so the picture matches the
    // control as shown.
    if (buffer_stale_ || buffer_.size() != size() || buffer_.isNull())
        refresh_graph();
    return buffer_;
}

void TRGraph::save_bitmap_file(const QString &path)
{
    save_picture_file(path, PictureKind::Bitmap);
}

void TRGraph::save_jpeg_file(const QString &path)
{
    save_picture_file(path, PictureKind::Jpeg);
}

void TRGraph::save_picture_file(const QString &path, PictureKind kind)
{
    // Vector kinds do not use the back buffer; the renderer draws the model afresh onto the
    // generator.
    if (kind == PictureKind::Svg || kind == PictureKind::Pdf) {
        write_vector_picture(path, kind);
        return;
    }
    const QImage image = picture();
    QByteArray bytes;
    if (kind == PictureKind::Bitmap)
        bytes = encode(image, "BMP");
    else if (kind == PictureKind::Jpeg)
        bytes = encode(image, "JPG", 100);
    else
        bytes = encode(image, "PNG");
    // An empty result means the encoder refused the image, and the target file is not opened.
    if (bytes.isEmpty())
        throw FileWriteError(path);
    write_file(path, bytes);
}

void TRGraph::write_vector_picture(const QString &path, PictureKind kind)
{
    // The control's size in pixels is the drawing's coordinate space, so the vector picture is
    // laid out like the back buffer.
    const QSize client = size();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Set only when the painter both began and ended on the device, so a refused device raises
    // FileWriteError instead of writing an empty file.
    bool painted = false;
    if (kind == PictureKind::Svg) {
        QSvgGenerator svg;
        svg.setOutputDevice(&buffer);
        svg.setSize(client);
        svg.setViewBox(QRect(QPoint(0, 0), client));
        svg.setResolution(kPictureDpi);
        svg.setTitle(model_.area.Title);
        QPainter painter;
        if (painter.begin(&svg)) {
            renderer_.render_to(painter, client, model_);
            painted = painter.end();
        }
    } else {
        QPdfWriter pdf(&buffer);
        pdf.setResolution(kPictureDpi);
        pdf.setTitle(model_.area.Title);
        pdf.setCreator(QCoreApplication::applicationName());
        // One page of exactly the graph's size: a pixel is 1/96 inch, a point 1/72 inch.
        const QSizeF points(client.width() * 72.0 / kPictureDpi, client.height() * 72.0 / kPictureDpi);
        pdf.setPageLayout(QPageLayout(QPageSize(points, QPageSize::Point), QPageLayout::Portrait, QMarginsF()));
        QPainter painter;
        if (painter.begin(&pdf)) {
            renderer_.render_to(painter, client, model_);
            painted = painter.end();
        }
    }
    buffer.close();
    if (!painted || bytes.isEmpty())
        throw FileWriteError(path);
    write_file(path, bytes);
}

void TRGraph::copy_jpeg_to_clipboard()
{
    const QByteArray jpeg = encode(picture(), "JPG", 100);
    // The clipboard takes ownership of the QMimeData passed to setMimeData, so it is not deleted
    // here.
    auto *data = new QMimeData;
    data->setImageData(QImage::fromData(jpeg, "JPG"));
    data->setData(QStringLiteral("image/jpeg"), jpeg);
    QGuiApplication::clipboard()->setMimeData(data);
}
