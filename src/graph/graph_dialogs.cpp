/*
 * Builds the graph's three dialogs in code and moves values between their controls and the records
 * they edit. TAxisDlg works on a copy of the settings record. set_area loads every control from
 * that copy with loading_ raised, then applies the enabling rules. After that, the check boxes and
 * unit fields react through connections made in build_axis, and ok() writes the controls back into
 * the copy before accepting. Lists of whole numbers map item index i to value i + 1, and a list
 * left with no selection leaves its record field as it was; axis bounds are shown scaled by a
 * power of 1000 chosen by the axis range.
 */
#include "graph/graph_dialogs.h"

#include "controls/num_edit.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace
{

// A colour list entry: the caption shown and the colour it stands for.
struct NamedColour {
    const char *name;
    QRgb rgb;
};

// The standard colours of a colour list.
const NamedColour kStandardColours[] = {
    {"Black", 0x000000},  {"Maroon", 0x800000}, {"Green", 0x008000}, {"Olive", 0x808000},
    {"Navy", 0x000080},   {"Purple", 0x800080}, {"Teal", 0x008080},  {"Gray", 0x808080},
    {"Silver", 0xC0C0C0}, {"Red", 0xFF0000},    {"Lime", 0x00FF00},  {"Yellow", 0xFFFF00},
    {"Blue", 0x0000FF},   {"Fuchsia", 0xFF00FF}, {"Aqua", 0x00FFFF}, {"White", 0xFFFFFF},
};

// Gives a widget its object name and hands the same pointer back, so a control can be created,
// named and stored in one expression.
template <typename W> W *named(W *widget, const char *name)
{
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

// Item i holds first + i. Every caller starts at 1, which is why loading selects value - 1 and
// storing reads index + 1. With extra_empty, an empty item follows the numbers; storing it gives
// last + 1, which is 11 for the x axis's 1 to 10 increment lists.
QComboBox *number_list(const QString &name, int first, int last, bool extra_empty = false)
{
    auto *list = new QComboBox;
    list->setObjectName(name);
    for (int i = first; i <= last; ++i)
        list->addItem(QString::number(i));
    if (extra_empty)
        list->addItem(QString()); // stands for one more
    return list;
}

// A field for an axis bound that takes general numbers, negatives and fractions, up to 100000000,
// shown with `digits` digits.
TNumEdit *number_field(const QString &name, int digits)
{
    auto *field = new TNumEdit;
    field->setObjectName(name);
    field->set_DataType(tGeneral);
    field->set_AllowNegative(true);
    field->set_AllowLessThanOne(true);
    field->set_MaxValue(100000000);
    field->set_DigitCount(digits);
    return field;
}

// The multiplier from a stored axis value to the shown one. Range 1 gives 0.001, so 2500 shows as
// 2.5; range -1 gives 1000, so 0.002 shows as 2; range 0 gives 1.
double display_factor_of(int range)
{
    return std::pow(10.0, -3.0 * range);
}

// Selects item `index` when the list has it; otherwise leaves no item selected, so storing
// keeps the record's value.
void select(QComboBox *list, int index)
{
    // A record MajInc of 0 gives index -1, and a DecimalCount of 9 gives index 8, past the eight
    // digit items; both clear the selection.
    list->setCurrentIndex(index >= 0 && index < list->count() ? index : -1);
}

// OK (the default button, "bt_ok") and Cancel ("bt_cancel") accepting or rejecting the dialog.
QDialogButtonBox *ok_cancel_buttons(QDialog *dialog)
{
    auto *buttons = new QDialogButtonBox;
    QPushButton *ok = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("bt_ok"));
    ok->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("bt_cancel"));
    // The box's accepted and rejected signals close the dialog directly, so exec() returns
    // Accepted or Rejected and the caller reads the controls afterwards.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

} // namespace

// ---- TColorComboBox ----

TColorComboBox::TColorComboBox(QWidget *parent) : QComboBox(parent)
{
    // Each entry gets a 12 by 12 swatch as its icon and its colour as item data, which colour()
    // and set_colour read back.
    for (const NamedColour &c : kStandardColours) {
        QPixmap swatch(12, 12);
        swatch.fill(QColor::fromRgb(c.rgb));
        addItem(QIcon(swatch), QString::fromLatin1(c.name), QColor::fromRgb(c.rgb));
    }
}

QColor TColorComboBox::colour() const
{
    const QVariant v = currentData();
    // With no item selected, the colour falls back to black.
    return v.isValid() ? v.value<QColor>() : QColor(Qt::black);
}

void TColorComboBox::set_colour(const QColor &colour)
{
    const QColor c = colour.toRgb();
    // Matching is on rgb(), which leaves alpha out, so a colour that differs from a listed one
    // only in transparency selects that entry.
    for (int i = 0; i < count(); ++i)
        if (itemData(i).value<QColor>().rgb() == c.rgb()) {
            setCurrentIndex(i);
            return;
        }
    // An unlisted colour is appended, captioned with its name() and selected. A later call with
    // the same colour finds this item in the loop above, so each extra colour is added only once.
    QPixmap swatch(12, 12);
    swatch.fill(c);
    addItem(QIcon(swatch), c.name(), c);
    setCurrentIndex(count() - 1);
}

// ---- TAxisDlg ----

TAxisDlg::TAxisDlg(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("AxisDlg"));
    setWindowTitle(QStringLiteral("Graph Setup"));
    auto *top = new QVBoxLayout(this);
    auto *titles = new QFormLayout;
    // Captions sit above their fields rather than beside them.
    titles->setRowWrapPolicy(QFormLayout::WrapAllRows);
    ed_title_ = named(new QLineEdit, "edTitle");
    ed_subtitle_ = named(new QLineEdit, "edSubTitle");
    titles->addRow(QStringLiteral("Title"), ed_title_);
    titles->addRow(QStringLiteral("Subtitle"), ed_subtitle_);
    top->addLayout(titles);

    auto *groups = new QHBoxLayout;
    // The three groups sit side by side; kind picks the x, y or y2 layout and names in build_axis.
    groups->addWidget(build_axis(x_, QStringLiteral("X Axis"), QStringLiteral("X"), 0));
    groups->addWidget(build_axis(y_, QStringLiteral("Y Axis 1"), QStringLiteral("Y"), 1));
    groups->addWidget(build_axis(y2_, QStringLiteral("Y Axis 2"), QStringLiteral("Y2"), 2));
    top->addLayout(groups);

    auto *buttons = new QDialogButtonBox;
    QPushButton *ok_button = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    ok_button->setObjectName(QStringLiteral("bt_ok"));
    ok_button->setDefault(true);
    QPushButton *cancel_button = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel_button->setObjectName(QStringLiteral("bt_cancel"));
    // The buttons call ok() and cancel() rather than going through the box's accepted and rejected
    // signals, so the controls are stored into the record before accept() closes the dialog.
    connect(ok_button, &QPushButton::clicked, this, &TAxisDlg::ok);
    connect(cancel_button, &QPushButton::clicked, this, &TAxisDlg::cancel);
    top->addWidget(buttons);
}

QWidget *TAxisDlg::build_axis(AxisControls &c, const QString &group, const QString &s, int kind)
{
    // kind: 0 x, 1 y, 2 y2. The y2 names follow their own pattern (leYTitle2, cbYRange2, ...).
    auto *box = new QGroupBox(group);
    box->setObjectName(QStringLiteral("gb_") + s);
    auto *grid = new QGridLayout(box);
    // Only y2 names carry a suffix, and they keep the letter Y: the y2 title is leYTitle2.
    const QString tail = kind == 2 ? QStringLiteral("2") : QString();
    const QString a = kind == 2 ? QStringLiteral("Y") : s; // letter inside the names
    // Two captioned fields (or two check boxes) side by side per row, so the dialog with its
    // ten curve colours per y axis stays within a 768-pixel screen.
    int row = 0, column = 0;
    // Moves to the next of a row's two cells, wrapping to a new row after the second.
    auto next_cell = [&] {
        if (++column == 2) {
            column = 0;
            ++row;
        }
    };
    // Starts a fresh row only when the current one is partly filled, so two calls in a row leave
    // no empty row.
    auto new_row = [&] {
        if (column != 0) {
            column = 0;
            ++row;
        }
    };
    // Each cell takes two grid columns, caption then control, so cell 1 lands in columns 2 and 3.
    auto add = [&](const QString &caption, QWidget *w) {
        grid->addWidget(new QLabel(caption), row, 2 * column);
        grid->addWidget(w, row, 2 * column + 1);
        next_cell();
    };
    // A check box carries its own caption, so it spans both columns of its cell.
    auto add_box = [&](QCheckBox *box) {
        grid->addWidget(box, row, 2 * column, 1, 2);
        next_cell();
    };
    c.title = new QLineEdit;
    c.title->setObjectName(QStringLiteral("le") + a + QStringLiteral("Title") + tail);
    grid->addWidget(new QLabel(QStringLiteral("Title")), row, 0);
    // The title spans columns 1 to 3 on a row of its own; row++ makes the cells begin on row 1.
    grid->addWidget(c.title, row++, 1, 1, 3);
    // The x bounds get 8 digits and the y bounds 4.
    const int digits = kind == 0 ? 8 : 4;
    c.min = number_field(QStringLiteral("ne") + a + QStringLiteral("Min") + tail, digits);
    c.max = number_field(QStringLiteral("ne") + a + QStringLiteral("Max") + tail, digits);
    add(QStringLiteral("Min"), c.min);
    add(QStringLiteral("Max "), c.max);
    c.range = new QComboBox;
    c.range->setObjectName(QStringLiteral("cb") + a + QStringLiteral("Range") + tail);
    add(QStringLiteral("Range"), c.range);
    c.decimals = number_list(QStringLiteral("cb") + a + QStringLiteral("Decimals") + tail, 1, 8);
    add(QStringLiteral("Digits"), c.decimals);
    c.units = new QLineEdit;
    c.units->setObjectName(QStringLiteral("ed") + a + QStringLiteral("Units") + tail);
    add(QStringLiteral("Units"), c.units);
    if (kind != 2) {
        // Only the x lists get the trailing empty item.
        c.maj_inc = number_list(QStringLiteral("cb") + a + QStringLiteral("MajInc"), 1, 10, kind == 0);
        c.min_inc = number_list(QStringLiteral("cb") + a + QStringLiteral("MinInc"), 1, 10, kind == 0);
        add(QStringLiteral("Maj Inc"), c.maj_inc);
        add(QStringLiteral("Min Inc"), c.min_inc);
        c.log = new QCheckBox(QStringLiteral("Log"));
        c.log->setObjectName(QStringLiteral("cb") + a + QStringLiteral("Log"));
        // On the x axis, Min Inc fills cell 0 of row 4, so new_row moves to row 5, where Log and
        // AutoScale share a row.
        new_row();
        add_box(c.log);
    }
    c.auto_scale = new QCheckBox(QStringLiteral("AutoScale"));
    c.auto_scale->setObjectName(kind == 2 ? QStringLiteral("cbYAutoscale2") : QStringLiteral("cb") + a + QStringLiteral("AutoScale"));
    // The y2 group has no increments or Log, so its AutoScale starts a fresh row instead of
    // sharing the row with Units.
    if (kind == 2)
        new_row();
    add_box(c.auto_scale);
    c.display_units = new QCheckBox(QStringLiteral("Show Units"));
    c.display_units->setObjectName(QStringLiteral("cb") + a + QStringLiteral("DisplayUnits") + tail);
    add_box(c.display_units);
    if (kind != 2) {
        c.show_maj_grid = new QCheckBox(QStringLiteral("Show Major Grid"));
        c.show_maj_grid->setObjectName(QStringLiteral("cb") + a + QStringLiteral("ShowMajGrid"));
        c.show_min_grid = new QCheckBox(QStringLiteral("Show Minor Grid"));
        // The x box's name is spelled with a capital R.
        c.show_min_grid->setObjectName(kind == 0 ? QStringLiteral("cbXShowMinGRid") : QStringLiteral("cbYShowMinGrid"));
        add_box(c.show_maj_grid);
        add_box(c.show_min_grid);
        // These are clicked connections, which fire on user clicks only. setChecked during loading
        // never reaches apply_rules, so set_area calls it itself.
        connect(c.show_maj_grid, &QCheckBox::clicked, this, [this] { apply_rules(); });
        connect(c.log, &QCheckBox::clicked, this, [this, kind](bool on) {
            // Only the y axis saves and restores its increments around Log; the x Log box only
            // reruns the rules.
            if (kind == 1)
                log_y_clicked(on);
            apply_rules();
        });
    }
    if (kind == 2) {
        cb_show_y2_axis_ = named(new QCheckBox(QStringLiteral("Enable Axis")), "cb_showY2Axis");
        add_box(cb_show_y2_axis_);
    }
    if (kind != 0) {
        const QString prefix = kind == 1 ? QStringLiteral("cb_YColor") : QStringLiteral("cb_Y2Color");
        // The colour boxes begin on a fresh row, two per row, named with a 1-based curve number.
        new_row();
        for (int n = 1; n <= kDataCurveCount; ++n) {
            c.colours[n - 1] = new TColorComboBox;
            c.colours[n - 1]->setObjectName(prefix + QString::number(n));
            add(QStringLiteral("Data ") + QString::number(n) + QStringLiteral(" Color"), c.colours[n - 1]);
        }
        c.show_points = new QCheckBox(QStringLiteral("Show Points"));
        c.show_points->setObjectName(kind == 1 ? QStringLiteral("cb_yShowPoints") : QStringLiteral("cb_Y2ShowPoints"));
        c.show_lines = new QCheckBox(QStringLiteral("Show Lines"));
        c.show_lines->setObjectName(kind == 1 ? QStringLiteral("cb_YShowLines") : QStringLiteral("cb_Y2ShowLines"));
        new_row();
        add_box(c.show_points);
        add_box(c.show_lines);
        // The line width (1 to 10) is moved to and from YLineWidth or Y2LineWidth by set_area and
        // ok(), not by load_axis and store_axis.
        c.line_width = number_list(kind == 1 ? QStringLiteral("cb_yaxis_line_width") : QStringLiteral("cb_y2axis_line_width"), 1, 10);
        add(QStringLiteral("Line Width"), c.line_width);
    }
    connect(c.auto_scale, &QCheckBox::clicked, this, [this] { apply_rules(); });
    QComboBox *range = c.range;
    connect(c.units, &QLineEdit::textChanged, this, [this, range, kind](const QString &units) {
        // While set_area loads the record, the unit text changes too; load_axis then rebuilds the
        // list once itself.
        if (loading_)
            return;
        // The range list follows the unit text and selects the record's range again.
        const TRAxis &axis = kind == 0 ? area_.XAxis : kind == 1 ? area_.YAxis : area_.Y2Axis;
        rebuild_range_list(range, units, axis.Range);
    });
    new_row();
    grid->setRowStretch(row, 1); // a shorter group keeps its rows together at the top
    return box;
}

void TAxisDlg::rebuild_range_list(QComboBox *list, const QString &units, int range)
{
    // Eight prefixes from p to G, so item index = range + 4: range -4 is p, 0 is the bare unit,
    // and 3 is G.
    static const char *const prefixes[] = {"p", "n", "u", "m", "", "k", "M", "G"};
    // Signals stay blocked while the list is emptied and refilled, so no handler sees the passing
    // selections.
    const QSignalBlocker block(list);
    list->clear();
    for (const char *p : prefixes)
        list->addItem(QString::fromLatin1(p) + units);
    // A range outside -4 to 3 leaves nothing selected, and store_axis then keeps the record's
    // Range.
    select(list, range + 4);
}

void TAxisDlg::load_axis(AxisControls &c, const TRAxis &axis)
{
    // Bounds are shown in the unit of the record's range, scaled as display_factor_of describes.
    const double f = display_factor_of(axis.Range);
    c.title->setText(axis.Title);
    c.min->setText(c.min->text_for_value(axis.MinVal * f));
    c.max->setText(c.max->text_for_value(axis.MaxVal * f));
    // The y2 controls have no Log, grid or increment boxes, so each is tested before use.
    if (c.log)
        c.log->setChecked(axis.Style == TRAxisStyle::Log);
    c.auto_scale->setChecked(axis.AutoRange);
    if (c.show_maj_grid) {
        c.show_maj_grid->setChecked(axis.ShowMajorGrid);
        c.show_min_grid->setChecked(axis.ShowMinorGrid);
    }
    select(c.decimals, axis.DecimalCount - 1);
    if (c.maj_inc) {
        select(c.maj_inc, axis.MajInc - 1);
        select(c.min_inc, axis.MinInc - 1);
    }
    c.units->setText(axis.Units);
    rebuild_range_list(c.range, axis.Units, axis.Range);
    c.display_units->setChecked(axis.ShowUnits);
    // Only the y axes have these controls. Each curve's colour is loaded, but the points and lines
    // boxes show only the first curve's settings.
    if (c.show_points) {
        for (int n = 0; n < kDataCurveCount; ++n)
            c.colours[n]->set_colour(axis.CurveStyles[n].LineColor);
        c.show_points->setChecked(axis.CurveStyles[0].ShowPoints);
        c.show_lines->setChecked(axis.CurveStyles[0].ShowLine);
    }
}

void TAxisDlg::set_area(const TRGraphArea &area)
{
    // The dialog works on this copy; area() hands it back, with the controls stored only if ok()
    // ran.
    area_ = area;
    // Stays true until OK, so closing the window any other way reads as cancelled.
    cancelled_ = true;
    loading_ = true;
    ed_title_->setText(area.Title);
    ed_subtitle_->setText(area.Subtitle);
    cb_show_y2_axis_->setChecked(area.ShowY2Axis);
    load_axis(x_, area.XAxis);
    load_axis(y_, area.YAxis);
    load_axis(y2_, area.Y2Axis);
    select(y_.line_width, area.YLineWidth - 1);
    select(y2_.line_width, area.Y2LineWidth - 1);
    loading_ = false;
    // Runs the enabling rules once all boxes hold the record's values, since setChecked emits no
    // clicked.
    apply_rules();
}

void TAxisDlg::apply_rules()
{
    for (AxisControls *c : {&x_, &y_, &y2_}) {
        // Min and max can be typed only while AutoScale is off.
        const bool manual = !c->auto_scale->isChecked();
        c->min->setEnabled(manual);
        c->max->setEnabled(manual);
        // Only x and y have Log. A log axis disables its increment lists, and the minor grid box
        // is usable only while the major grid is shown.
        if (c->log) {
            c->maj_inc->setEnabled(!c->log->isChecked());
            c->min_inc->setEnabled(!c->log->isChecked());
            c->show_min_grid->setEnabled(c->show_maj_grid->isChecked());
        }
    }
}

void TAxisDlg::log_y_clicked(bool checked)
{
    // Checking Log stores the y increments as 1-based values in the copy's saved fields;
    // unchecking selects them again. With nothing selected the saved value is 0, and restoring it
    // selects nothing, so storing keeps the record's increments.
    if (checked) {
        area_.SavedYMajInc = y_.maj_inc->currentIndex() + 1;
        area_.SavedYMinInc = y_.min_inc->currentIndex() + 1;
    } else {
        select(y_.maj_inc, area_.SavedYMajInc - 1);
        select(y_.min_inc, area_.SavedYMinInc - 1);
    }
}

void TAxisDlg::store_axis(AxisControls &c, TRAxis &axis)
{
    // Range is read first, so the bounds are divided by the factor of the unit chosen now. Item 5
    // (k) gives range 1 and factor 0.001, so a field reading 2.5 stores 2500.
    const int k = c.range->currentIndex();
    if (k >= 0)
        axis.Range = k - 4;
    // The numbers are read in the display unit selected now.
    const double f = display_factor_of(axis.Range);
    axis.Title = c.title->text();
    const double lo = c.min->Value() / f, hi = c.max->Value() / f;
    // A bound that comes out infinite or NaN leaves the stored one unchanged.
    if (std::isfinite(lo))
        axis.MinVal = lo;
    if (std::isfinite(hi))
        axis.MaxVal = hi;
    if (c.log)
        axis.Style = c.log->isChecked() ? TRAxisStyle::Log : TRAxisStyle::Linear;
    axis.AutoRange = c.auto_scale->isChecked();
    if (c.show_maj_grid) {
        axis.ShowMajorGrid = c.show_maj_grid->isChecked();
        axis.ShowMinorGrid = c.show_min_grid->isChecked();
    }
    if (c.decimals->currentIndex() >= 0)
        axis.DecimalCount = c.decimals->currentIndex() + 1;
    if (c.maj_inc && c.maj_inc->currentIndex() >= 0)
        axis.MajInc = c.maj_inc->currentIndex() + 1;
    if (c.min_inc && c.min_inc->currentIndex() >= 0)
        axis.MinInc = c.min_inc->currentIndex() + 1;
    axis.Units = c.units->text();
    axis.ShowUnits = c.display_units->isChecked();
    // Every curve gets its own box's colour for both line and points, and the single points and
    // lines setting goes to every curve.
    if (c.show_points) {
        for (int n = 0; n < kDataCurveCount; ++n) {
            axis.CurveStyles[n].LineColor = c.colours[n]->colour();
            axis.CurveStyles[n].PointColor = c.colours[n]->colour();
            axis.CurveStyles[n].ShowPoints = c.show_points->isChecked();
            axis.CurveStyles[n].ShowLine = c.show_lines->isChecked();
        }
    }
}

void TAxisDlg::ok()
{
    // The record is filled before cancelled_ is cleared and the dialog accepted, so a caller that
    // sees Accepted reads the stored values from area().
    area_.Title = ed_title_->text();
    area_.Subtitle = ed_subtitle_->text();
    area_.ShowY2Axis = cb_show_y2_axis_->isChecked();
    store_axis(x_, area_.XAxis);
    store_axis(y_, area_.YAxis);
    store_axis(y2_, area_.Y2Axis);
    // A line width list with no selection keeps the record's width.
    if (y_.line_width->currentIndex() >= 0)
        area_.YLineWidth = y_.line_width->currentIndex() + 1;
    if (y2_.line_width->currentIndex() >= 0)
        area_.Y2LineWidth = y2_.line_width->currentIndex() + 1;
    cancelled_ = false;
    accept();
}

void TAxisDlg::cancel()
{
    // Only ok() stores the controls, so the copy keeps what set_area gave it, apart from any saved
    // y increments written by log_y_clicked.
    cancelled_ = true;
    reject();
}

// ---- TLabelDialog ----

TLabelDialog::TLabelDialog(QWidget *parent) : QDialog(parent)
{
    // Shows the label text above a row holding the line's show box and colour list. OK and Cancel
    // only close the dialog.
    setObjectName(QStringLiteral("LabelDialog"));
    setWindowTitle(QStringLiteral("PX2400 Label Editor"));
    auto *top = new QVBoxLayout(this);
    top->addWidget(new QLabel(QStringLiteral("Label")));
    ed_label_ = named(new QLineEdit, "ed_label");
    top->addWidget(ed_label_);
    auto *row = new QHBoxLayout;
    cb_show_line_ = named(new QCheckBox(QStringLiteral("Show Line")), "cb_show_line");
    cb_line_color_ = named(new TColorComboBox, "cb_line_color");
    row->addWidget(cb_show_line_);
    row->addWidget(cb_line_color_);
    top->addLayout(row);
    top->addWidget(ok_cancel_buttons(this));
}

// The accessors read and write the controls directly, so values set before exec() appear in the
// dialog and values read after it reflect the user's edits.
QString TLabelDialog::text() const { return ed_label_->text(); }
void TLabelDialog::set_text(const QString &text) { ed_label_->setText(text); }
bool TLabelDialog::show_line() const { return cb_show_line_->isChecked(); }
void TLabelDialog::set_show_line(bool show) { cb_show_line_->setChecked(show); }
QColor TLabelDialog::line_color() const { return cb_line_color_->colour(); }
void TLabelDialog::set_line_color(const QColor &colour) { cb_line_color_->set_colour(colour); }

// ---- Tdlg_size_graph ----

Tdlg_size_graph::Tdlg_size_graph(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dlg_size_graph"));
    setWindowTitle(QStringLiteral("New Graph Size"));
    // Both size fields take whole numbers of up to 4 digits, from 0 to 9999, and start at 500.
    auto field = [](const char *name) {
        auto *f = named(new TNumEdit, name);
        f->set_DataType(tInteger);
        f->set_DigitCount(4);
        f->set_MaxValue(9999);
        f->set_AllowNegative(false);
        f->setText(QStringLiteral("500"));
        return f;
    };
    ne_width_ = field("ne_width");
    ne_height_ = field("ne_height");
    auto *top = new QVBoxLayout(this);
    auto *row = new QHBoxLayout;
    auto *times = new QLabel(QStringLiteral("X"));
    QFont bold = times->font();
    bold.setBold(true);
    times->setFont(bold);
    row->addWidget(ne_width_);
    row->addWidget(times);
    row->addWidget(ne_height_);
    top->addLayout(row);
    top->addWidget(ok_cancel_buttons(this));
}

int Tdlg_size_graph::x() const
{
    // Rounds to the nearest whole pixel and lifts 0 to 1.
    return std::max(1, static_cast<int>(std::nearbyint(ne_width_->Value())));
}

int Tdlg_size_graph::y() const
{
    return std::max(1, static_cast<int>(std::nearbyint(ne_height_->Value())));
}
