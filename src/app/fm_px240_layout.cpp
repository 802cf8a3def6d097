// The window's layout kept across runs: the main window's size, position and state, whether
// the graph is undocked, the graph and sweep-control windows' places, and every splitter,
// in the section "Window" of "PX2400.ini". Read at start-up, applied when the window is first
// shown (so a headless run neither applies nor overwrites what the user arranged), written
// at shutdown.
#include "app/fm_px240.h"

#include "core/ini_file.h"
#include "graph/graph_docks.h"

#include <QSplitter>

namespace {
const QString layout_section = QStringLiteral("Window");

QString to_text(const QByteArray &bytes) { return QString::fromLatin1(bytes.toBase64()); }
QByteArray from_text(const QString &text) { return QByteArray::fromBase64(text.toLatin1()); }

QString splitter_key(const QSplitter *splitter) { return QStringLiteral("splitter ") + splitter->objectName(); }
} // namespace

void Tfm_px240::read_window_layout(const IniFile &file)
{
    saved_layout_.clear();
    for (const QString &key : file.keys(layout_section))
        saved_layout_.insert(key, file.read_string(layout_section, key, QString()));
}

void Tfm_px240::apply_window_layout()
{
    if (!layout_remembered_ || saved_layout_.isEmpty())
        return;
    // Every value is checked by its reader: a damaged one leaves that part as it is.
    restoreGeometry(from_text(saved_layout_.value(QStringLiteral("geometry"))));
    restoreState(from_text(saved_layout_.value(QStringLiteral("state"))));
    for (QSplitter *splitter : findChildren<QSplitter *>())
        if (!splitter->objectName().isEmpty() && saved_layout_.contains(splitter_key(splitter)))
            splitter->restoreState(from_text(saved_layout_.value(splitter_key(splitter))));
    if (saved_layout_.value(QStringLiteral("graph undocked")) == QLatin1String("1")) {
        undock_graph();
        graph_dock_->restoreGeometry(from_text(saved_layout_.value(QStringLiteral("graph window"))));
        sweep_dock_->restoreGeometry(from_text(saved_layout_.value(QStringLiteral("sweep window"))));
    }
}

void Tfm_px240::write_window_layout(IniFile &file)
{
    if (!layout_remembered_ || !layout_applied_)
        return; // never shown on a screen: what the user arranged last time stays
    file.write_string(layout_section, QStringLiteral("geometry"), to_text(saveGeometry()));
    file.write_string(layout_section, QStringLiteral("state"), to_text(saveState()));
    file.write_bool(layout_section, QStringLiteral("graph undocked"), graph_undocked_);
    if (graph_undocked_) {
        file.write_string(layout_section, QStringLiteral("graph window"), to_text(graph_dock_->saveGeometry()));
        file.write_string(layout_section, QStringLiteral("sweep window"), to_text(sweep_dock_->saveGeometry()));
    }
    for (const QSplitter *splitter : findChildren<QSplitter *>())
        if (!splitter->objectName().isEmpty())
            file.write_string(layout_section, splitter_key(splitter), to_text(splitter->saveState()));
}
