// The window as a user meets it on a small screen: it fits 1366 x 768, and at the default
// font no caption, label, button or list item of a meter panel is cut.
#include "bench_window_fixture.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>

namespace {

class LayoutTest : public BenchWindowTest {
protected:
    int meters_at_start() const override { return 2; }
};

// Widgets of a page whose text the user must be able to read whole.
QStringList cut_texts(QWidget *page)
{
    QStringList cut;
    for (QWidget *w : page->findChildren<QWidget *>()) {
        if (!w->isVisible() || w->width() == 0)
            continue;
        QString text;
        int needed = 0;
        if (auto *label = qobject_cast<QLabel *>(w); label && !label->text().isEmpty() && !label->wordWrap()) {
            text = label->text();
            needed = label->fontMetrics().horizontalAdvance(text) + 2 * label->margin();
        } else if (auto *button = qobject_cast<QAbstractButton *>(w); button && !button->text().isEmpty()) {
            text = button->text();
            needed = button->minimumSizeHint().width();
        } else if (auto *line = qobject_cast<QLineEdit *>(w); line && !line->text().isEmpty()) {
            text = line->text();
            needed = line->fontMetrics().horizontalAdvance(text) + 8; // frame and text margins
            if (qobject_cast<QComboBox *>(w->parentWidget()))
                continue; // a combo box's own field: judged with its items
        } else if (auto *combo = qobject_cast<QComboBox *>(w)) {
            for (int i = 0; i < combo->count(); ++i) {
                const int item = combo->fontMetrics().horizontalAdvance(combo->itemText(i));
                if (item > needed) {
                    needed = item;
                    text = combo->itemText(i);
                }
            }
            needed += 20; // the arrow button's share, at least
        } else {
            continue;
        }
        if (w->width() < needed || w->height() < w->fontMetrics().height())
            cut << QStringLiteral("%1 \"%2\" (%3 x %4, needs %5)")
                       .arg(w->objectName(), text)
                       .arg(w->width())
                       .arg(w->height())
                       .arg(needed);
    }
    return cut;
}

} // namespace

TEST_F(LayoutTest, TheWindowFitsASmallScreenAndNoTextIsCut)
{
    start_measuring();
    window->show();
    QCoreApplication::processEvents();
    const QSize least = window->minimumSizeHint().expandedTo(window->minimumSize());
    // 768 pixels less a title bar and a task bar.
    EXPECT_LE(least.width(), 1366);
    EXPECT_LE(least.height(), 700) << "minimum " << least.width() << " x " << least.height();

    window->resize(least);
    auto *tabs = window->panel(0)->pc_control;
    const QByteArray dump = qgetenv("PX_LAYOUT_DUMP"); // a folder: pictures of every tab
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        const QStringList cut = cut_texts(tabs->currentWidget());
        EXPECT_TRUE(cut.isEmpty()) << tabs->tabText(i).toStdString() << ": " << cut.join(", ").toStdString();
        if (!dump.isEmpty()) {
            window->grab().save(QString::fromLocal8Bit(dump) + QStringLiteral("/tab%1.png").arg(i));
            const QPixmap page = tabs->currentWidget()->grab();
            page.scaled(page.size() * 2).save(QString::fromLocal8Bit(dump) + QStringLiteral("/page%1.png").arg(i));
        }
    }
    const QStringList cut = cut_texts(window.get());
    EXPECT_TRUE(cut.isEmpty()) << cut.join(", ").toStdString();
}

TEST_F(LayoutTest, LabelsSitOnTheirFields)
{
    start_measuring();
    window->show();
    window->resize(1600, 1100); // a tall window spreads the rows of a grid that does not hold them together
    auto *tabs = window->panel(0)->pc_control;
    // Each caption directly above the field it names, not spread over a tall page.
    const std::pair<int, const char *> fields[] = {{3, "ed_gpib_ps_command"}, {3, "ne_gpib_cl_max_current"},
                                                   {2, "cb_measurement_conversion_rate"}};
    for (auto [tab, name] : fields) {
        tabs->setCurrentIndex(tab);
        QCoreApplication::processEvents();
        ASSERT_GE(tabs->currentWidget()->height(), 500) << "the page is tall";
        QWidget *field = tabs->currentWidget()->findChild<QWidget *>(QString::fromLatin1(name));
        ASSERT_NE(field, nullptr) << name;
        int gap = 1 << 20;
        for (QLabel *label : tabs->currentWidget()->findChildren<QLabel *>()) {
            const QRect l = label->geometry(), f = field->geometry();
            if (!label->isVisible() || l.left() != f.left() || l.bottom() >= f.top())
                continue;
            // Where the text is drawn: a label taller than its text centres it.
            const int text_bottom = (label->alignment() & Qt::AlignTop) ? l.top() + label->fontMetrics().height()
                                                                         : l.center().y() + label->fontMetrics().height() / 2;
            gap = std::min(gap, f.top() - text_bottom);
        }
        EXPECT_LE(gap, 12) << name;
    }
}
