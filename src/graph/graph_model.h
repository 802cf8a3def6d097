#pragma once
// The data the graph holds: settings, 15 curves, labels and the interaction state, with the
// operations the main window, the sweep engine and the scripts call. No drawing here.

#include "graph/graph_types.h"

#include <QPoint>
#include <QSize>
#include <QString>

// The point found under the pointer, for the read-out and MouseDataString.
struct TRHit {
    int curve = 0; // 1..10
    int index = 0; // 1-based position in its curve
    int axis = 1;  // 1 = y, 2 = y2
    double x = 0;
    double value = 0;
};

// State that is not stored with the settings.
struct TRInteraction {
    TRHit hit;
    QString readout_text;
    QPoint readout_pos;
    bool readout_shown = false;
    bool readout_disabled = false;
    QPoint last_mouse;
    int right_click_label = -1;
    bool dragging_labels = false;
    bool rubber_band = false;
    TRRect band;
    bool any_selected = false;
    bool fit_shown = false;
    int legend_line_length = 50; // pixels, scaled on resize
    QSize previous_size;
};

enum class FitOutcome {
    Added,           // a fit curve and its label were added
    NothingSelected, // no selected marker with finite values
    LimitReached,    // five fits exist already
    VerticalLine,    // all pairs share one x: the slope is undefined, nothing is drawn
};

class TRGraphModel
{
  public:
    TRGraphModel() = default;

    // Appends a point to curve 1..15 (other numbers are ignored) and widens its extents.
    // Values that are not finite are kept in the point but never reach the extents.
    void add_point(int curve, double x, double y, double y2);
    // Drops the points of curve 1..15; the extents stay until the next first point.
    void clear_curve(int curve);
    // Drops the points of curves 1..15 (labels and the fit count stay).
    void clear_all_curves();
    // At least one of curves 1..10 holds a point.
    bool has_data() const;

    // Least-squares line through the selected markers of curves 1..10, added as the next
    // fit curve from x MinVal to x MaxVal, with a "Slope=..., Intercept=..." label at the
    // given position. The caller redraws.
    FitOutcome fit_line(QPoint label_position);
    // Clears the fit curves, resets the fit count and deletes every label containing "Slope".
    void remove_fit();
    int fit_count() const { return fit_count_; }

    TRCurve &curve(int n) { return curves[n - 1]; }
    const TRCurve &curve(int n) const { return curves[n - 1]; }

    TRGraphArea area;
    TRCurves curves;
    // Raised by whatever changes how the curves draw without adding points (selecting
    // markers); code that sets points' selection flags directly raises it too.
    unsigned revision = 0;
    std::vector<TRLabel> labels;
    TRInteraction interaction;

  private:
    int fit_count_ = 0;
};
