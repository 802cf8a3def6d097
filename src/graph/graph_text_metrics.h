#pragma once
// Text measurement for the layout, behind an interface so the layout arithmetic can be
// checked with fixed metrics and no font system. QtGraphTextMetrics measures the graph font.

#include <QFont>
#include <QString>

#include <map>
#include <memory>

class QFontMetrics;

class GraphTextMetrics
{
  public:
    virtual ~GraphTextMetrics() = default;
    // Advance width of the text in pixels at the font size (points).
    virtual int width(const QString &text, int size) const = 0;
    // Line height in pixels at the font size; the same for every text.
    virtual int height(int size) const = 0;
};

// The graph's font: "Arial" at a size in points, laid out at 96 pixels per inch so a graph
// of a given pixel size looks the same on every screen and in every export.
QFont graph_font(int size);

// Measures graph_font; keeps one QFontMetrics per size. Needs a QGuiApplication.
class QtGraphTextMetrics final : public GraphTextMetrics
{
  public:
    QtGraphTextMetrics();
    ~QtGraphTextMetrics() override;
    int width(const QString &text, int size) const override;
    int height(int size) const override;
    int ascent(int size) const;
    const QFont &font(int size) const;

  private:
    struct Entry;
    const Entry &entry(int size) const;
    mutable std::map<int, std::unique_ptr<Entry>> cache_;
};
