#include "graph/graph_text_metrics.h"

#include <QFontMetrics>

#include <algorithm>
#include <cmath>

QFont graph_font(int size)
{
    // The family alone: fontconfig then gives Arial or its metric-compatible substitute
    // (Liberation Sans). A style hint would make Qt prefer its own sans-serif default, whose
    // wider letters move every margin and text position.
    QFont font(QStringLiteral("Arial"));
    // Points at 96 pixels per inch; at least one pixel so a font size of 0 stays drawable.
    font.setPixelSize(std::max(1, static_cast<int>(std::nearbyint(size * 96.0 / 72.0))));
    return font;
}

struct QtGraphTextMetrics::Entry {
    explicit Entry(int size) : font(graph_font(size)), metrics(font) {}
    QFont font;
    QFontMetrics metrics;
};

QtGraphTextMetrics::QtGraphTextMetrics() = default;
QtGraphTextMetrics::~QtGraphTextMetrics() = default;

const QtGraphTextMetrics::Entry &QtGraphTextMetrics::entry(int size) const
{
    auto it = cache_.find(size);
    if (it == cache_.end())
        it = cache_.emplace(size, std::make_unique<Entry>(size)).first;
    return *it->second;
}

int QtGraphTextMetrics::width(const QString &text, int size) const
{
    return entry(size).metrics.horizontalAdvance(text);
}

int QtGraphTextMetrics::height(int size) const
{
    return entry(size).metrics.height();
}

int QtGraphTextMetrics::ascent(int size) const
{
    return entry(size).metrics.ascent();
}

const QFont &QtGraphTextMetrics::font(int size) const
{
    return entry(size).font;
}
