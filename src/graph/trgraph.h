#pragma once
// TRGraph: the bench application's chart. Holds a TRGraphModel, draws it with a
// TRGraphRenderer into a back buffer the size of the control and copies that to the screen.
// Property writes store one settings field and, for most, redraw at once.

#include "graph/graph_model.h"
#include "graph/graph_renderer.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <optional>

class IniFile;
class QAction;
class QMenu;
class TAxisDlg;
class TLabelDialog;

// Picture files the graph writes. Bitmap, JPEG and PNG hold the back buffer as shown; SVG and
// PDF hold the same drawing as vector shapes and text, so they stay sharp at any size.
enum class PictureKind { Bitmap, Jpeg, Png, Svg, Pdf };
// By the file's extension (case-insensitive); nullopt for any other.
std::optional<PictureKind> picture_kind_for(const QString &path);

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
    // The same point for a reader (the tooltip): curve, position in the curve, x and y, captioned.
    QString MouseDataCaption() const;

    // Settings keys in a section of a settings or setup file. Loading stores without
    // drawing (the caller redraws) and appends the stored labels.
    void save_graph_settings(IniFile &file, const QString &section) const;
    void load_graph_settings(const IniFile &file, const QString &section);

    // Pictures of the graph at its size. Each throws FileWriteError when the file cannot be
    // written. Bitmap, JPEG (quality 100) and PNG hold the back buffer; SVG and PDF are
    // vector drawings of the same picture.
    void save_bitmap_file(const QString &path);
    void save_jpeg_file(const QString &path);
    void save_picture_file(const QString &path, PictureKind kind);
    // The back buffer, JPEG-compressed at quality 100, on the clipboard (as an image and as
    // image/jpeg data).
    void copy_jpeg_to_clipboard();
    // The back buffer as the screen shows it, drawn first when it is out of date.
    QImage picture();

    // Runs the setup dialog on a copy of the settings and, unless cancelled, takes it back
    // and redraws.
    void show_graph_setup();

    // The marker under a position (y markers of curves 1..10 first, then y2 markers while
    // shown), from the rectangles of the last drawing.
    std::optional<TRHit> point_at(QPoint pos) const;
    // Selects the markers wholly inside the rubber band; with `add` the earlier selection stays.
    void select_points(bool add);
    // Shows the band's rectangle (pixels, corners in any order) on all axes, with auto range
    // off; the first zoom remembers the ranges for undo_zoom. Refused (false, nothing
    // changes) for a band without width or height or a range an axis cannot show.
    bool zoom_to(const TRRect &band);
    // Back to the ranges and auto-range flags from before the first zoom.
    void undo_zoom();
    bool zoomed() const { return saved_zoom_.has_value(); }

    // The popup menu and the dialogs the graph owns (for the main window and tests).
    QMenu *popup_menu() const { return popup_menu_; }
    TAxisDlg *setup_dialog() const { return setup_dialog_; }
    TLabelDialog *label_dialog() const { return label_dialog_; }
    // Where the sweep deletion request goes; without one, the application's request window.
    void set_request_target(QObject *target) { request_target_ = target; }
    // The curve under the pointer when the popup menu opened (0: none).
    int curve_under_pointer() const { return curve_under_pointer_; }

  signals:
    void OnMouseOverData();
    void OnMouseExitData();

  protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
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
    void build_popup_menu();
    void hover(QPoint pos);
    void hide_readout();
    void add_label();
    void edit_label();
    void delete_label();
    void linear_fit();
    void remove_curve_fit();
    void delete_curve();
    void write_vector_picture(const QString &path, PictureKind kind);

    TRGraphModel model_;
    TRGraphRenderer renderer_;
    QImage buffer_;
    bool buffer_stale_ = true; // the next paint draws the whole graph first
    TRAlign align_ = alNone;
    QWidget *watched_parent_ = nullptr;

    QMenu *popup_menu_ = nullptr;
    QAction *mi_graph_setup_ = nullptr;
    QAction *mi_add_label_ = nullptr;
    QAction *mi_edit_label_ = nullptr;
    QAction *mi_delete_label_ = nullptr;
    QAction *mi_linear_fit_ = nullptr;
    QAction *mi_remove_fit_ = nullptr;
    QAction *mi_delete_curve_ = nullptr;
    TAxisDlg *setup_dialog_ = nullptr;
    TLabelDialog *label_dialog_ = nullptr;
    struct SavedRanges {
        double x_min, x_max, y_min, y_max, y2_min, y2_max;
        bool x_auto, y_auto, y2_auto;
    };
    std::optional<SavedRanges> saved_zoom_;
    QAction *mi_undo_zoom_ = nullptr;
    bool zoom_band_ = false; // the band in progress zooms instead of selecting
    QPointer<QObject> request_target_;
    QPoint right_click_pos_;
    int curve_under_pointer_ = 0;
    bool over_data_ = false;
};
