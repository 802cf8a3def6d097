/*
 * Helpers through which the panels create and drive their custom widgets while holding plain
 * QWidget pointers. Each accessor finds the concrete type with qobject_cast and falls back to the
 * other kind of widget. An entry is an engineering edit or a numeric field, chosen by its object
 * name. A track bar is a display track bar or a value track bar, chosen by its caption. The
 * display and oversample helpers use static_cast, so they expect widgets made by make_display and
 * make_oversample_combo.
 */
#include "panels/panel_widgets.h"

#include "controls/display.h"
#include "controls/display_track_bar.h"
#include "controls/engineering_edit.h"
#include "controls/num_edit.h"
#include "controls/oversample_combo_box.h"
#include "controls/value_track_bar.h"
#include "core/number_text.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>

#include <algorithm>
#include <cmath>

namespace {

const QColor digit_green(0, 224, 0);

// An engineering edit holds its own number field; any other widget must itself be a TNumEdit. The
// result is null for every other widget.
TNumEdit *number_field_of(QWidget *entry)
{
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry))
        return edit->number_field();
    return qobject_cast<TNumEdit *>(entry);
}

// A plain value track bar is returned as it is. For any other widget, the first TValueTrackBar
// among its descendants is used, which is how raw positions are read from a display track bar.
TValueTrackBar *slider_of(QWidget *track)
{
    if (auto *bar = qobject_cast<TValueTrackBar *>(track))
        return bar;
    return track->findChild<TValueTrackBar *>();
}

} // namespace

// ---- Read-out display ----

QWidget *make_display(QWidget *parent, const QString &name, const DisplaySpec &settings)
{
    auto *display = new TDisplay(parent);
    display->setObjectName(name);
    display->set_Units(settings.units);
    display->set_MinPower(settings.min_power);
    display->set_MaxValue(settings.max_value);
    display->set_MinRange(settings.min_range);
    display->set_DigitCount(settings.digits);
    display->set_BackgroundColor(Qt::black);
    display->set_DigitColor(digit_green);
    display->set_UnitsColor(digit_green);
    display->setMinimumSize(150, 40);
    display->set_Value(0);
    return display;
}

// The exact comparison with the last written value skips the redraw when nothing changed.
void display_show(QWidget *display, double value)
{
    auto *d = static_cast<TDisplay *>(display);
    if (d->written_value() != value)
        d->set_Value(value);
}

double display_value(QWidget *display) { return static_cast<TDisplay *>(display)->written_value(); }

// Returns early when the colour is already right. Otherwise the digits and units are recoloured
// and the value is written again so that the read-out repaints.
void display_set_red(QWidget *display, bool red)
{
    auto *d = static_cast<TDisplay *>(display);
    const QColor colour = red ? QColor(Qt::red) : digit_green;
    if (d->DigitColor() == colour)
        return;
    d->set_DigitColor(colour);
    d->set_UnitsColor(colour);
    d->set_Value(d->written_value()); // redraw in the new colour
}

bool display_is_red(QWidget *display) { return static_cast<TDisplay *>(display)->DigitColor() == QColor(Qt::red); }

// ---- Entry fields ----

namespace {
QWidget *make_entry_widget(QWidget *parent, const QString &name, const EntrySpec &settings)
{
    // The name alone picks the type. "ee_current_1" becomes a TEngineeringEdit, while "ne_ratio"
    // or "ne_gpib_cl_current" become TNumEdit fields.
    if (name.startsWith(QLatin1String("ee_"))) {
        auto *edit = new TEngineeringEdit(parent);
        edit->setObjectName(name);
        edit->set_FirstBase(settings.first_base);
        edit->set_LastBase(settings.last_base);
        edit->set_Units(settings.units);
        edit->set_Exponent(settings.exponent);
        edit->set_AllowNegative(settings.allow_negative);
        edit->set_AllowLessThanOne(true);
        edit->set_MaxValue(settings.maximum);
        // The caption is shown only when the spec gives one.
        edit->set_ShowCaption(!settings.caption.isEmpty());
        edit->set_Caption(settings.caption);
        edit->set_CaptionEnabled(settings.caption_enabled);
        edit->set_Value(settings.value);
        edit->setMinimumSize(edit->sizeHint());
        return edit;
    }
    auto *edit = new TNumEdit(parent);
    edit->setObjectName(name);
    // A spec with decimal places makes a real-number field; one without makes an integer field.
    edit->set_DataType(settings.max_decimal_pos > 0 ? tReal : tInteger);
    edit->set_DigitCount(settings.digits);
    edit->set_MaxDecimalPos(settings.max_decimal_pos);
    edit->set_AllowLessThanOne(true);
    edit->set_AllowNegative(settings.allow_negative);
    edit->set_MaxValue(settings.maximum);
    // Wide enough for the field's longest text (sign, digits, point), never much wider.
    const int text_width = edit->fontMetrics().horizontalAdvance(QString(settings.digits + 2, QLatin1Char('0'))) + 12;
    edit->setMinimumWidth(text_width);
    edit->setMaximumWidth(std::max(70, text_width));
    edit->set_Value(settings.value);
    return edit;
}
} // namespace

void entry_set_limits_tip(QWidget *entry, const QString &units, double minimum, double maximum)
{
    const QString unit = units.isEmpty() ? QString() : QLatin1Char(' ') + units;
    // Example: units "V" with limits 0 and 100 give "Unit: V. Limits: <0> to <100> V". When the
    // maximum is not above the minimum, the tip says "any value".
    QString tip = maximum > minimum ? real_to_text(minimum) + QStringLiteral(" to ") + real_to_text(maximum) + unit
                                    : QStringLiteral("any value") + unit;
    if (!units.isEmpty())
        tip = QStringLiteral("Unit: ") + units + QStringLiteral(". Limits: ") + tip;
    else
        tip = QStringLiteral("Limits: ") + tip;
    entry->setToolTip(tip);
}

QWidget *make_entry(QWidget *parent, const QString &name, const EntrySpec &settings)
{
    QWidget *entry = make_entry_widget(parent, name, settings);
    const double maximum = settings.maximum;
    // Entries that allow negative values get symmetric limits, minus to plus the maximum. All
    // others start at 0.
    entry_set_limits_tip(entry, settings.units, settings.allow_negative ? -maximum : 0, maximum);
    return entry;
}

double entry_value(QWidget *entry)
{
    // An engineering edit reports its own value, which can differ from the bare number in its
    // field.
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry))
        return edit->Value();
    return number_field_of(entry)->Value();
}

// An empty field yields no value rather than 0, so callers can tell "nothing typed" apart from
// zero.
std::optional<double> entry_typed_value(QWidget *entry)
{
    if (!number_field_of(entry)->HasNumber())
        return std::nullopt;
    return entry_value(entry);
}

void entry_set_value(QWidget *entry, double value)
{
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry))
        edit->set_Value(value);
    else
        number_field_of(entry)->set_Value(value);
}

void entry_set_maximum(QWidget *entry, double maximum)
{
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry))
        edit->set_MaxValue(maximum);
    else
        number_field_of(entry)->set_MaxValue(maximum);
}

void entry_set_caption(QWidget *entry, const QString &caption)
{
    // Does nothing for numeric fields, and nothing when the caption is already the same.
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry); edit && edit->Caption() != caption)
        edit->set_Caption(caption);
}

void entry_set_caption_enabled(QWidget *entry, bool enabled)
{
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry))
        edit->set_CaptionEnabled(enabled);
}

// Numeric fields have no units, so they return an empty string.
QString entry_units(QWidget *entry)
{
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry))
        return edit->Units();
    return {};
}

void entry_set_units(QWidget *entry, const QString &units)
{
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry); edit && edit->Units() != units)
        edit->set_Units(units);
}

// Engineering edits connect their own valueChange and numeric fields their field's. Because the
// handler is bound to context, the connection ends when context is destroyed.
void on_entry_change(QWidget *entry, QObject *context, std::function<void()> handler)
{
    if (auto *edit = qobject_cast<TEngineeringEdit *>(entry))
        QObject::connect(edit, &TEngineeringEdit::valueChange, context, [handler] { handler(); });
    else
        QObject::connect(number_field_of(entry), &TNumEdit::valueChange, context, [handler] { handler(); });
}

// Writes the value, then sends a Return key press straight to the number field. The field then
// reacts as it does to a typed entry ended with Return.
void entry_commit(QWidget *entry, double value)
{
    entry_set_value(entry, value);
    TNumEdit *field = number_field_of(entry);
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(field, &press);
}

// ---- Track bars ----

QWidget *make_track_bar(QWidget *parent, const QString &name, const TrackSpec &settings)
{
    // An empty caption gives a bare slider; a caption gives a TDisplayTrackBar with its caption,
    // units and value read-out.
    if (settings.caption.isEmpty()) {
        auto *bar = new TValueTrackBar(parent);
        bar->setObjectName(name);
        bar->setOrientation(Qt::Horizontal);
        bar->set_SelectionTrack(true);
        bar->setTickPosition(QSlider::NoTicks);
        bar->set_value_min(settings.minimum);
        bar->set_value_max(settings.maximum);
        bar->set_increments(settings.increments);
        bar->set_value(settings.value);
        return bar;
    }
    auto *bar = new TDisplayTrackBar(parent);
    bar->setObjectName(name);
    bar->set_Caption(settings.caption);
    bar->set_units(settings.units);
    bar->set_digit_count(settings.digits);
    bar->set_ShowValue(settings.show_value);
    bar->set_value_min(settings.minimum);
    bar->set_value_max(settings.maximum);
    bar->set_increments(settings.increments);
    bar->set_value(settings.value);
    bar->setMinimumSize(160, 45);
    return bar;
}

// Returns the scaled value between the bar's minimum and maximum. track_bar_position returns the
// raw slider position.
double track_value(QWidget *track)
{
    if (auto *bar = qobject_cast<TDisplayTrackBar *>(track))
        return bar->value();
    return slider_of(track)->value();
}

double track_minimum(QWidget *track)
{
    if (auto *bar = qobject_cast<TDisplayTrackBar *>(track))
        return bar->value_min();
    return slider_of(track)->value_min();
}

double track_maximum(QWidget *track)
{
    if (auto *bar = qobject_cast<TDisplayTrackBar *>(track))
        return bar->value_max();
    return slider_of(track)->value_max();
}

// This raw position is what load_current_scale maps to amperes.
int track_bar_position(QWidget *track) { return slider_of(track)->sliderPosition(); }

void track_set_value(QWidget *track, double value)
{
    if (auto *bar = qobject_cast<TDisplayTrackBar *>(track))
        bar->set_value(value);
    else
        slider_of(track)->set_value(value);
}

// Sets the raw slider position, not the scaled value.
void track_set_position(QWidget *track, int position) { slider_of(track)->setValue(position); }

// Sets the value range and the number of increments on whichever kind of bar the widget is.
void track_set_range(QWidget *track, double minimum, double maximum, int increments)
{
    if (auto *bar = qobject_cast<TDisplayTrackBar *>(track)) {
        bar->set_value_min(minimum);
        bar->set_value_max(maximum);
        bar->set_increments(increments);
        return;
    }
    TValueTrackBar *bar = slider_of(track);
    bar->set_value_min(minimum);
    bar->set_value_max(maximum);
    bar->set_increments(increments);
}

int track_increments(QWidget *track) { return slider_of(track)->increments(); }

void on_track_change(QWidget *track, QObject *context, std::function<void()> handler)
{
    if (auto *bar = qobject_cast<TDisplayTrackBar *>(track))
        QObject::connect(bar, &TDisplayTrackBar::valueChange, context, [handler] { handler(); });
    else
        QObject::connect(slider_of(track), &TValueTrackBar::valueChange, context, [handler] { handler(); });
}

// ---- Layout ----

void pack_panel_grid(QGridLayout *grid)
{
    // rowCount() is one past the last used row, so this stretch row pushes every row to the top.
    grid->setContentsMargins(6, 4, 6, 4);
    grid->setVerticalSpacing(4);
    grid->setRowStretch(grid->rowCount(), 1);
}

// ---- Oversample list ----

QComboBox *make_oversample_combo(QWidget *parent, const QString &name)
{
    auto *combo = new TOversampleComboBox(parent);
    combo->setObjectName(name);
    return combo;
}

// The static_cast expects a combo created by make_oversample_combo.
std::uint8_t oversample_code(QComboBox *combo) { return static_cast<TOversampleComboBox *>(combo)->value(); }

void oversample_select_code(QComboBox *combo, std::uint8_t code)
{
    static_cast<TOversampleComboBox *>(combo)->set_value(code);
}
