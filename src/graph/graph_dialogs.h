#pragma once
// The graph's dialogs: the setup dialog (TAxisDlg, "Graph Setup") that edits a copy of the
// settings record, the label editor (TLabelDialog) and the graph size dialog
// (Tdlg_size_graph). Controls carry their names as objectName.

#include "graph/graph_types.h"

#include <QComboBox>
#include <QDialog>

class QCheckBox;
class QLineEdit;
class TNumEdit;

// A list of the standard colours; a colour that is none of them is shown as one more item.
class TColorComboBox : public QComboBox
{
    Q_OBJECT
  public:
    explicit TColorComboBox(QWidget *parent = nullptr);
    QColor colour() const;
    void set_colour(const QColor &colour);
};

class TAxisDlg : public QDialog
{
    Q_OBJECT
  public:
    explicit TAxisDlg(QWidget *parent = nullptr);

    // The record the dialog edits: set_area fills the controls from it (and applies the
    // enabling rules); OK stores the controls into it.
    void set_area(const TRGraphArea &area);
    const TRGraphArea &area() const { return area_; }
    bool cancelled() const { return cancelled_; }

    // OK and Cancel, as the buttons do.
    void ok();
    void cancel();

  private:
    struct AxisControls {
        QLineEdit *title = nullptr;
        TNumEdit *min = nullptr;
        TNumEdit *max = nullptr;
        QComboBox *range = nullptr;
        QComboBox *decimals = nullptr;
        QLineEdit *units = nullptr;
        QComboBox *maj_inc = nullptr; // x and y only
        QComboBox *min_inc = nullptr;
        QCheckBox *log = nullptr;
        QCheckBox *auto_scale = nullptr;
        QCheckBox *display_units = nullptr;
        QCheckBox *show_maj_grid = nullptr;
        QCheckBox *show_min_grid = nullptr;
        TColorComboBox *colours[kDataCurveCount] = {};
        QCheckBox *show_points = nullptr;
        QCheckBox *show_lines = nullptr;
        QComboBox *line_width = nullptr;
    };
    QWidget *build_axis(AxisControls &c, const QString &group, const QString &suffix, int kind);
    void load_axis(AxisControls &c, const TRAxis &axis);
    void store_axis(AxisControls &c, TRAxis &axis);
    void apply_rules();
    void log_y_clicked(bool checked);
    static void rebuild_range_list(QComboBox *list, const QString &units, int range);

    TRGraphArea area_;
    bool cancelled_ = true;
    QLineEdit *ed_title_ = nullptr;
    QLineEdit *ed_subtitle_ = nullptr;
    QCheckBox *cb_show_y2_axis_ = nullptr;
    AxisControls x_, y_, y2_;
    bool loading_ = false;
};

class TLabelDialog : public QDialog
{
    Q_OBJECT
  public:
    explicit TLabelDialog(QWidget *parent = nullptr);
    QString text() const;
    void set_text(const QString &text);
    bool show_line() const;
    void set_show_line(bool show);
    QColor line_color() const;
    void set_line_color(const QColor &colour);

  private:
    QLineEdit *ed_label_ = nullptr;
    QCheckBox *cb_show_line_ = nullptr;
    TColorComboBox *cb_line_color_ = nullptr;
};

class Tdlg_size_graph : public QDialog
{
    Q_OBJECT
  public:
    explicit Tdlg_size_graph(QWidget *parent = nullptr);
    // The two fields rounded to whole pixels, at least 1.
    int x() const;
    int y() const;

  private:
    TNumEdit *ne_width_ = nullptr;
    TNumEdit *ne_height_ = nullptr;
};
