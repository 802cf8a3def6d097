/*
 * Finds the Markdown manual and shows it in a separate text-browser window. find_manual_file tries
 * the installed data folder first and the source tree second. show_contents rereads the file on
 * each call and shows a short notice when there is no manual.
 */
#include "app/help_window.h"

#include "px_version.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextBrowser>
#include <QVBoxLayout>

QString find_manual_file()
{
    // PX_DATA_FROM_BIN is taken relative to the executable's folder. The first path that is a
    // regular file wins, and it is returned canonical, with links resolved.
    const QString installed =
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(PX_DATA_FROM_BIN "/manual.md"));
    for (const QString &path : {installed, QStringLiteral(PX_SOURCE_DIR "/docs/manual.md")})
        if (QFileInfo(path).isFile())
            return QFileInfo(path).canonicalFilePath();
    return {};
}

// Qt::Window keeps it a top-level window even when it has a parent.
THelpWindow::THelpWindow(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("fm_help"));
    setWindowTitle(QStringLiteral("PX2400 Efficiency Meter Help"));
    tb_manual = new QTextBrowser(this);
    tb_manual->setObjectName(QStringLiteral("tb_manual"));
    tb_manual->setOpenExternalLinks(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tb_manual);
    resize(760, 640);
}

void THelpWindow::show_contents()
{
    const QString path = find_manual_file();
    QFile file(path);
    if (!path.isEmpty() && file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        // Relative links and images in the manual resolve against the manual's own folder.
        tb_manual->setSearchPaths({QFileInfo(path).absolutePath()});
        tb_manual->setMarkdown(QString::fromUtf8(file.readAll()));
    } else {
        tb_manual->setMarkdown(QStringLiteral("# Manual not found\n\nThe manual (manual.md) is neither in the "
                                              "program's data folder nor in the source tree. Reinstall the "
                                              "package to restore it."));
    }
    // raise and activateWindow bring forward a window that is already open behind others.
    show();
    raise();
    activateWindow();
}
