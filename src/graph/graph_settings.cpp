/*
 * Saves the graph's titles, axis settings, curve colours and labels as keys of one settings
 * section, and loads them back. Loading goes through Reader, which turns every unreadable or
 * out-of-range value into the key's default. Colours pass through colour_to_setting and
 * colour_from_setting in both directions. Axis and grid keys share one prefix per axis through
 * load_axis and load_grid.
 */
#include "graph/graph_settings.h"

#include "core/ini_file.h"

#include <cmath>

namespace
{

// Axis values in base units beyond this are no reading of the bench (and would overflow once
// multiplied by a display factor of up to 1e12).
constexpr double kMaxAxisValue = 1e30;
// Label positions further out than this lie on no screen.
constexpr int kMaxLabelOffset = 100000;

// Reader holds references to the file and the section name, so both must outlive it.
// load_graph_settings keeps it within one call.
class Reader
{
  public:
    Reader(const IniFile &file, const QString &section) : file_(file), section_(section) {}

    bool flag(const QString &key, bool fallback) const
    {
        return file_.read_bool(section_, key, fallback);
    }
    int integer(const QString &key, int fallback, int lo, int hi) const
    {
        const long long v = file_.read_integer(section_, key, fallback);
        // Out-of-range values fall back rather than clamp: a stored line width of 12 with bounds
        // 1..10 loads as the default 1, not 10. The value is read as long long, so it is rejected
        // before any narrowing to int.
        return v >= lo && v <= hi ? static_cast<int>(v) : fallback;
    }
    double real(const QString &key, double fallback) const
    {
        const double v = file_.read_float(section_, key, fallback);
        // NaN, infinities and magnitudes above kMaxAxisValue all give the fallback.
        return std::isfinite(v) && std::fabs(v) <= kMaxAxisValue ? v : fallback;
    }
    QColor colour(const QString &key, const QColor &fallback) const
    {
        // A missing key returns the fallback directly. The read's own default of -1 lies outside
        // 0..0xFFFFFF, so colour_from_setting also turns it into the fallback.
        if (!file_.value_exists(section_, key))
            return fallback;
        return colour_from_setting(file_.read_integer(section_, key, -1), fallback);
    }
    QString text(const QString &key, const QString &fallback) const
    {
        return file_.read_string(section_, key, fallback);
    }

  private:
    const IniFile &file_;
    const QString &section_;
};

// Appends n in decimal to the key, as in ("x_", 3) giving "x_3". Colour keys end in a space, so
// they read as "yaxis line color 1".
QString numbered(const char *key, int n)
{
    return QString::fromLatin1(key) + QString::number(n);
}

} // namespace

// Red goes in the low byte and blue in bits 16..23. QColor(0x12, 0x34, 0x56) gives 0x563412. toRgb
// converts other colour specs first, and alpha is not stored.
long long colour_to_setting(const QColor &colour)
{
    const QColor c = colour.toRgb();
    return static_cast<long long>(c.red()) | (static_cast<long long>(c.green()) << 8) |
           (static_cast<long long>(c.blue()) << 16);
}

QColor colour_from_setting(long long value, const QColor &fallback)
{
    // Accepts only 24-bit values. 0x563412 unpacks to red 0x12, green 0x34, blue 0x56.
    if (value < 0 || value > 0xFFFFFF)
        return fallback;
    return QColor(static_cast<int>(value & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                  static_cast<int>((value >> 16) & 0xFF));
}

// Writes the keys that load_graph_settings reads. The y2 axis has no grid or log keys, so those
// fields are not saved. A label's selected flag is not saved either.
void save_graph_settings(const TRGraphModel &model, IniFile &file, const QString &s)
{
    const TRGraphArea &a = model.area;
    const TRAxis &x = a.XAxis, &y = a.YAxis, &y2 = a.Y2Axis;
    file.write_string(s, QStringLiteral("graph title"), a.Title);
    file.write_string(s, QStringLiteral("graph subtitle"), a.Subtitle);
    file.write_bool(s, QStringLiteral("y2_show"), a.ShowY2Axis);
    file.write_integer(s, QStringLiteral("y_line_width"), a.YLineWidth);
    file.write_integer(s, QStringLiteral("y2_line_width"), a.Y2LineWidth);
    file.write_bool(s, QStringLiteral("y_log"), y.Style == TRAxisStyle::Log);
    for (int n = 1; n <= kDataCurveCount; ++n) {
        file.write_integer(s, numbered("yaxis line color ", n), colour_to_setting(y.CurveStyles[n - 1].LineColor));
        file.write_integer(s, numbered("yaxis point color ", n), colour_to_setting(y.CurveStyles[n - 1].PointColor));
    }
    file.write_bool(s, QStringLiteral("y_auto_range"), y.AutoRange);
    file.write_float(s, QStringLiteral("y_max_value"), y.MaxVal);
    file.write_float(s, QStringLiteral("y_min_value"), y.MinVal);
    file.write_integer(s, QStringLiteral("y_range"), y.Range);
    file.write_bool(s, QStringLiteral("y_show_units"), y.ShowUnits);
    file.write_bool(s, QStringLiteral("y_show_title"), y.ShowTitle);
    file.write_integer(s, QStringLiteral("y_decimals"), y.DecimalCount);
    file.write_bool(s, QStringLiteral("y_show_major_grid"), y.ShowMajorGrid);
    file.write_bool(s, QStringLiteral("y_show_minor_grid"), y.ShowMinorGrid);
    file.write_integer(s, QStringLiteral("y_major_inc"), y.MajInc);
    file.write_integer(s, QStringLiteral("y_minor_inc"), y.MinInc);
    for (int n = 1; n <= kDataCurveCount; ++n) {
        file.write_integer(s, numbered("yaxis2 line color ", n), colour_to_setting(y2.CurveStyles[n - 1].LineColor));
        file.write_integer(s, numbered("yaxis2 point color ", n),
                           colour_to_setting(y2.CurveStyles[n - 1].PointColor));
    }
    file.write_bool(s, QStringLiteral("y2_auto_range"), y2.AutoRange);
    file.write_float(s, QStringLiteral("y2_max_value"), y2.MaxVal);
    file.write_float(s, QStringLiteral("y2_min_value"), y2.MinVal);
    file.write_integer(s, QStringLiteral("y2_range"), y2.Range);
    file.write_bool(s, QStringLiteral("y2_show_units"), y2.ShowUnits);
    file.write_bool(s, QStringLiteral("y2_show_title"), y2.ShowTitle);
    file.write_integer(s, QStringLiteral("y2_decimals"), y2.DecimalCount);
    file.write_bool(s, QStringLiteral("x_log"), x.Style == TRAxisStyle::Log);
    file.write_bool(s, QStringLiteral("x_auto_range"), x.AutoRange);
    file.write_float(s, QStringLiteral("x_max_value"), x.MaxVal);
    file.write_float(s, QStringLiteral("x_min_value"), x.MinVal);
    file.write_integer(s, QStringLiteral("x_range"), x.Range);
    file.write_bool(s, QStringLiteral("x_show_units"), x.ShowUnits);
    file.write_bool(s, QStringLiteral("x_show_title"), x.ShowTitle);
    file.write_integer(s, QStringLiteral("x_decimals"), x.DecimalCount);
    file.write_bool(s, QStringLiteral("x_show_major_grid"), x.ShowMajorGrid);
    file.write_bool(s, QStringLiteral("x_show_minor_grid"), x.ShowMinorGrid);
    file.write_integer(s, QStringLiteral("x_major_inc"), x.MajInc);
    file.write_integer(s, QStringLiteral("x_minor_inc"), x.MinInc);
    // Labels are numbered from 0, and label_count tells the loader how many numbered keys to read.
    const int count = static_cast<int>(model.labels.size());
    file.write_integer(s, QStringLiteral("label_count"), count);
    for (int i = 0; i < count; ++i) {
        const TRLabel &l = model.labels[i];
        file.write_string(s, numbered("label_text_", i), l.text);
        file.write_integer(s, numbered("x_", i), l.x);
        file.write_integer(s, numbered("y_", i), l.y);
        file.write_bool(s, numbered("show_line_", i), l.show_line);
        file.write_integer(s, numbered("line_color_", i), colour_to_setting(l.line_color));
    }
}

namespace
{

// The keys every axis has, with the defaults of a missing key.
void load_axis(const Reader &r, TRAxis &axis, const char *prefix, double max, double min, int range)
{
    // Keys are the prefix plus a suffix, so "y2" reads "y2_max_value". Range must lie within -4..3
    // and decimals within 1..15, or the given default applies.
    const QString p = QString::fromLatin1(prefix);
    axis.AutoRange = r.flag(p + QStringLiteral("_auto_range"), true);
    axis.MaxVal = r.real(p + QStringLiteral("_max_value"), max);
    axis.MinVal = r.real(p + QStringLiteral("_min_value"), min);
    axis.Range = r.integer(p + QStringLiteral("_range"), range, -4, 3);
    axis.ShowUnits = r.flag(p + QStringLiteral("_show_units"), true);
    axis.ShowTitle = r.flag(p + QStringLiteral("_show_title"), true);
    axis.DecimalCount = r.integer(p + QStringLiteral("_decimals"), 3, 1, 15);
}

// Major and minor increments outside 1..100 load as this axis's defaults, not as the nearest
// bound.
void load_grid(const Reader &r, TRAxis &axis, const char *prefix, int maj, int min)
{
    const QString p = QString::fromLatin1(prefix);
    axis.ShowMajorGrid = r.flag(p + QStringLiteral("_show_major_grid"), true);
    axis.ShowMinorGrid = r.flag(p + QStringLiteral("_show_minor_grid"), true);
    // A log axis stores one major division per decade: up to the 60 decades of 1e-30..1e30.
    axis.MajInc = r.integer(p + QStringLiteral("_major_inc"), maj, 1, 100);
    axis.MinInc = r.integer(p + QStringLiteral("_minor_inc"), min, 1, 100);
}

// Each of the kDataCurveCount curve styles takes keys numbered from 1. Style n-1 reads "<key>n",
// and a missing or invalid colour loads as black.
void load_colours(const Reader &r, TRAxis &axis, const char *line_key, const char *point_key)
{
    for (int n = 1; n <= kDataCurveCount; ++n) {
        TRCurveStyle &style = axis.CurveStyles[n - 1];
        style.LineColor = r.colour(numbered(line_key, n), Qt::black);
        style.PointColor = r.colour(numbered(point_key, n), Qt::black);
    }
}

} // namespace

// Fields with no key here, such as the y2 axis's style and grid flags, keep whatever the model
// already held. Each axis's style is set apart from load_axis, which does not touch it. The x axis
// defaults to logarithmic, with range 1..100, Range -1, one major and ten minor divisions.
void load_graph_settings(TRGraphModel &model, const IniFile &file, const QString &section)
{
    const Reader r(file, section);
    TRGraphArea &a = model.area;
    TRAxis &x = a.XAxis, &y = a.YAxis, &y2 = a.Y2Axis;
    a.Title = r.text(QStringLiteral("graph title"), QStringLiteral("Efficiency"));
    a.Subtitle = r.text(QStringLiteral("graph subtitle"), QString());
    a.ShowY2Axis = r.flag(QStringLiteral("y2_show"), false);
    // The setup dialog offers widths 1 to 10.
    a.YLineWidth = r.integer(QStringLiteral("y_line_width"), 1, 1, 10);
    a.Y2LineWidth = r.integer(QStringLiteral("y2_line_width"), 1, 1, 10);
    y.Style = r.flag(QStringLiteral("y_log"), false) ? TRAxisStyle::Log : TRAxisStyle::Linear;
    load_axis(r, y, "y", 100, 0, 0);
    load_grid(r, y, "y", 10, 1);
    load_colours(r, y, "yaxis line color ", "yaxis point color ");
    load_colours(r, y2, "yaxis2 line color ", "yaxis2 point color ");
    load_axis(r, y2, "y2", 100, 0, 0);
    x.Style = r.flag(QStringLiteral("x_log"), true) ? TRAxisStyle::Log : TRAxisStyle::Linear;
    load_axis(r, x, "x", 100, 1, -1);
    load_grid(r, x, "x", 1, 10);

    // A count outside 0..kMaxStoredLabels loads no labels at all, so 5000 gives zero rather than
    // 1000. Labels are appended, so loading twice into one model duplicates them.
    const int count = r.integer(QStringLiteral("label_count"), 0, 0, kMaxStoredLabels);
    for (int i = 0; i < count; ++i) {
        TRLabel label;
        label.text = r.text(numbered("label_text_", i), QStringLiteral("default"));
        // A position beyond ±kMaxLabelOffset loads as 0.
        label.x = r.integer(numbered("x_", i), 0, -kMaxLabelOffset, kMaxLabelOffset);
        label.y = r.integer(numbered("y_", i), 0, -kMaxLabelOffset, kMaxLabelOffset);
        label.show_line = r.flag(numbered("show_line_", i), true);
        label.line_color = r.colour(numbered("line_color_", i), Qt::black);
        // Selection is not stored, so every loaded label starts unselected.
        label.selected = false;
        model.labels.push_back(label);
    }
}
