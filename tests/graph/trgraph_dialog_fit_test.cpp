// The Graph Setup dialog on a 1366 x 768 screen at the default font: the whole dialog fits
// (a title bar and a task bar taken off the height) and no caption of its controls is cut.
#include "graph/graph_dialogs.h"
#include "graph/graph_types.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>

#include <gtest/gtest.h>

namespace {

constexpr int screen_width = 1366;
constexpr int usable_height = 768 - 68; // a title bar and a task bar

TEST(GraphSetupDialog, FitsASmallScreenWithEveryCaptionWhole)
{
    TAxisDlg dialog;
    dialog.set_area(TRGraphArea{});
    dialog.adjustSize();
    const QSize hint = dialog.sizeHint().expandedTo(dialog.minimumSizeHint());
    EXPECT_LE(hint.height(), usable_height) << "Graph Setup is " << hint.width() << " x " << hint.height();
    EXPECT_LE(hint.width(), screen_width);

    dialog.resize(hint);
    dialog.show();
    QApplication::processEvents();
    EXPECT_LE(dialog.frameGeometry().height(), usable_height);
    QStringList cut;
    for (QWidget *w : dialog.findChildren<QWidget *>()) {
        if (!w->isVisible())
            continue;
        QString text;
        int needed = 0;
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty()) {
            text = label->text();
            needed = label->fontMetrics().horizontalAdvance(text);
        } else if (auto *button = qobject_cast<QAbstractButton *>(w); button && !button->text().isEmpty()) {
            text = button->text();
            needed = button->minimumSizeHint().width();
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i)
                needed = std::max(needed, combo->fontMetrics().horizontalAdvance(combo->itemText(i)) + 20);
            text = combo->objectName();
        } else {
            continue;
        }
        if (w->width() < needed)
            cut << QStringLiteral("%1 \"%2\" %3 < %4").arg(w->objectName(), text).arg(w->width()).arg(needed);
    }
    EXPECT_TRUE(cut.isEmpty()) << cut.join(QStringLiteral("; ")).toStdString();
}

} // namespace
