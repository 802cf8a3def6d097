#pragma once
// TRGraph: the bench application's chart. Holds a TRGraphModel, draws it with a
// TRGraphRenderer into a back buffer the size of the control and copies that to the screen.
// Property writes store one settings field and, for most, redraw at once.

#include "graph/graph_model.h"
#include "graph/graph_renderer.h"

#include <QImage>
#include <QWidget>

// Placement of the control inside its parent, applied whenever the parent or the control
// is resized.
enum TRAlign { alNone, alTop, alBottom, alLeft, alRight, alClient };

class TRGraph : public QWidget
{
    Q_OBJECT

  public:
    explicit TRGraph(QWidget *parent = nullptr);
    ~TRGraph() override;

    // Data operations. add_point and clear_curve do not redraw; callers call refresh_graph.
    void add_point(int curve, double x, double y, double y2) { model_.add_point(curve, x, y, y2); }
    void clear_curve(int curve) { model_.clear_curve(curve); }
    // Clears curves 1..15, lays out, clears the back buffer and asks for a repaint.
    void clear_curves();
    // Draws everything into the back buffer and shows it.
    void refresh_graph();
    void compute_layout();
    void update_ranges(); // followed by compute_layout
    // Fits a line to the selected markers (at most five fits) and redraws when one was added.
    FitOutcome fit_line();
    void remove_fit();
    // Fonts, gaps, markers, legend line and labels follow the control's size.
    void apply_resize_rule();

    TRGraphModel &model() { return model_; }
    const TRGraphModel &model() const { return model_; }
    TRGraphArea &area() { return model_.area; }
    const QImage &back_buffer() const { return buffer_; }
    int fit_count() const { return model_.fit_count(); }

    // Published properties.
    QString Title() const { return model_.area.Title; }
    void setTitle(const QString &v) { store(model_.area.Title, v, true); }
    QString Subtitle() const { return model_.area.Subtitle; }
    void setSubtitle(const QString &v) { store(model_.area.Subtitle, v, true); }
    bool showY2Axis() const { return model_.area.ShowY2Axis; }
    void setShowY2Axis(bool v) { store(model_.area.ShowY2Axis, v, true); }
    int TitleFontSize() const { return model_.area.TitleFontSize; }
    void setTitleFontSize(int v) { store(model_.area.TitleFontSize, v, false); }
    int SubtitleFontSize() const { return model_.area.SubtitleFontSize; }
    void setSubtitleFontSize(int v) { store(model_.area.SubtitleFontSize, v, false); }

    QString xTitle() const { return x().Title; }
    void setXTitle(const QString &v) { store(x().Title, v, true); }
    QString yTitle() const { return y().Title; }
    void setYTitle(const QString &v) { store(y().Title, v, true); }
    QString y2Title() const { return y2().Title; }
    void setY2Title(const QString &v) { store(y2().Title, v, true); }

    QString xUnits() const { return x().Units; }
    void setXUnits(const QString &v) { store(x().Units, v, true); }
    QString yUnits() const { return y().Units; }
    void setYUnits(const QString &v) { store(y().Units, v, true); }
    QString y2Units() const { return y2().Units; }
    void setY2Units(const QString &v) { store(y2().Units, v, true); }

    bool xShowUnits() const { return x().ShowUnits; }
    void setXShowUnits(bool v) { store(x().ShowUnits, v, true); }
    bool yShowUnits() const { return y().ShowUnits; }
    void setYShowUnits(bool v) { store(y().ShowUnits, v, true); }
    bool y2ShowUnits() const { return y2().ShowUnits; }
    void setY2ShowUnits(bool v) { store(y2().ShowUnits, v, true); }

    int xRange() const { return x().Range; }
    void setXRange(int v) { store(x().Range, v, true); }
    int yRange() const { return y().Range; }
    void setYRange(int v) { store(y().Range, v, true); }
    int y2Range() const { return y2().Range; }
    void setY2Range(int v) { store(y2().Range, v, true); }

    double xMaxVal() const { return x().MaxVal; }
    void setXMaxVal(double v) { store(x().MaxVal, v, true); }
    double xMinVal() const { return x().MinVal; }
    void setXMinVal(double v) { store(x().MinVal, v, true); }
    double yMaxVal() const { return y().MaxVal; }
    void setYMaxVal(double v) { store(y().MaxVal, v, true); }
    double yMinVal() const { return y().MinVal; }
    void setYMinVal(double v) { store(y().MinVal, v, true); }
    double y2MaxVal() const { return y2().MaxVal; }
    void setY2MaxVal(double v) { store(y2().MaxVal, v, true); }
    double y2MinVal() const { return y2().MinVal; }
    void setY2MinVal(double v) { store(y2().MinVal, v, true); }

    int xMajInc() const { return x().MajInc; }
    void setXMajInc(int v) { store(x().MajInc, v, true); }
    int xMinInc() const { return x().MinInc; }
    void setXMinInc(int v) { store(x().MinInc, v, true); }
    int yMajInc() const { return y().MajInc; }
    void setYMajInc(int v) { store(y().MajInc, v, true); }
    int yMinInc() const { return y().MinInc; }
    void setYMinInc(int v) { store(y().MinInc, v, true); }

    TRAxisStyle xStyle() const { return x().Style; }
    void setXStyle(TRAxisStyle v) { store(x().Style, v, true); }
    TRAxisStyle yStyle() const { return y().Style; }
    void setYStyle(TRAxisStyle v) { store(y().Style, v, true); }
    TRAxisStyle y2Style() const { return y2().Style; }
    void setY2Style(TRAxisStyle v) { store(y2().Style, v, true); }

    int xDecimalCount() const { return x().DecimalCount; }
    void setXDecimalCount(int v) { store(x().DecimalCount, v, true); }
    int yDecimalCount() const { return y().DecimalCount; }
    void setYDecimalCount(int v) { store(y().DecimalCount, v, true); }
    int y2DecimalCount() const { return y2().DecimalCount; }
    void setY2DecimalCount(int v) { store(y2().DecimalCount, v, true); }

    bool xAutoRange() const { return x().AutoRange; }
    void setXAutoRange(bool v) { store(x().AutoRange, v, false); }
    bool yAutoRange() const { return y().AutoRange; }
    void setYAutoRange(bool v) { store(y().AutoRange, v, true); }
    bool y2AutoRange() const { return y2().AutoRange; }
    void setY2AutoRange(bool v) { store(y2().AutoRange, v, true); }

    int xTitleFontSize() const { return x().TitleFontSize; }
    void setXTitleFontSize(int v) { store(x().TitleFontSize, v, false); }
    int yTitleFontSize() const { return y().TitleFontSize; }
    void setYTitleFontSize(int v) { store(y().TitleFontSize, v, false); }
    int y2TitleFontSize() const { return y2().TitleFontSize; }
    void setY2TitleFontSize(int v) { store(y2().TitleFontSize, v, false); }

    TRAlign Align() const { return align_; }
    void setAlign(TRAlign align);

    // The point last found under the pointer, as "sweep:..,axis:..,data:..,x:..,y:..".
    QString MouseDataString() const;

  signals:
    void OnMouseOverData();
    void OnMouseExitData();

  protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;

  private:
    template <typename T> void store(T &field, const T &value, bool redraw)
    {
        field = value;
        if (redraw)
            refresh_graph();
    }
    TRAxis &x() { return model_.area.XAxis; }
    TRAxis &y() { return model_.area.YAxis; }
    TRAxis &y2() { return model_.area.Y2Axis; }
    const TRAxis &x() const { return model_.area.XAxis; }
    const TRAxis &y() const { return model_.area.YAxis; }
    const TRAxis &y2() const { return model_.area.Y2Axis; }
    void place_in_parent();
    void watch_parent();

    TRGraphModel model_;
    TRGraphRenderer renderer_;
    QImage buffer_;
    bool buffer_stale_ = true; // the next paint draws the whole graph first
    TRAlign align_ = alNone;
    QWidget *watched_parent_ = nullptr;
};
