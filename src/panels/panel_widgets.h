#pragma once
// The one place where the panels create and talk to their entry fields, read-outs and track
// bars. The frames use only these helpers, so the widget kinds behind them can change
// without touching the frames. Every widget gets its control name as objectName.
//
// Semantics the frames rely on:
// - entries (engineering and numeric): the value-change callback runs when the user commits
//   a value (Enter); setting a value from the program runs no callback;
// - track bars: integer positions 0..increments stand for values min..max; every change of
//   the position, by the user or the program, runs the callback;
// - read-outs: show a value with its unit, digits green (or red) on black.

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

class QGridLayout;
class QObject;
class QWidget;
class QComboBox;

// ---- Read-out display ----
struct DisplaySpec {
    QString units;
    int min_power = -4;      // power of ten of the last digit shown
    double max_value = 200;  // dashes above this magnitude
    int min_range = -3;      // smaller magnitudes read as zero
    int digits = 4;
};
QWidget *make_display(QWidget *parent, const QString &name, const DisplaySpec &settings);
void display_show(QWidget *display, double value);
double display_value(QWidget *display);
void display_set_red(QWidget *display, bool red);
bool display_is_red(QWidget *display);

// ---- Entry fields ----
// A name starting with "ee_" makes an engineering entry (number with an SI prefix list), any
// other name a numeric entry.
struct EntrySpec {
    QString caption;         // engineering entries: empty hides the caption
    QString units;
    double value = 0;
    double maximum = 0;      // 0: no limit
    bool allow_negative = false;
    int max_decimal_pos = 4; // numeric entries: highest position of the point; 0 makes an integer field
    bool caption_enabled = true;
    int first_base = 0;      // engineering entries: prefix range and the selected prefix
    int last_base = 0;
    int exponent = 0;
    int digits = 4;          // numeric entries: digit budget
};
QWidget *make_entry(QWidget *parent, const QString &name, const EntrySpec &settings);
double entry_value(QWidget *entry);
// The value typed, or nothing when the field is blank or holds no number (a lone sign or
// point), which entry_value would read as 0.
std::optional<double> entry_typed_value(QWidget *entry);
void entry_set_value(QWidget *entry, double value);
void entry_set_maximum(QWidget *entry, double maximum);
void entry_set_caption(QWidget *entry, const QString &caption);
void entry_set_caption_enabled(QWidget *entry, bool enabled);
QString entry_units(QWidget *entry);
void entry_set_units(QWidget *entry, const QString &units);
void on_entry_change(QWidget *entry, QObject *context, std::function<void()> handler);
// The entry's tooltip: its unit and the limits of what it takes ("0 to 30 A"). make_entry
// sets it from the entry's description; frames call it again when a field's unit or limits change.
void entry_set_limits_tip(QWidget *entry, const QString &units, double minimum, double maximum);
// Types a value into the entry and commits it as the user would (tests and scripts).
void entry_commit(QWidget *entry, double value);

// ---- Track bars ----
struct TrackSpec {
    QString caption;      // empty: a bare slider
    QString units;
    double minimum = 0;
    double maximum = 0;
    int increments = 0;   // positions between the ends
    double value = 0;
    int digits = 3;
    bool show_value = false;
};
QWidget *make_track_bar(QWidget *parent, const QString &name, const TrackSpec &settings);
double track_value(QWidget *track);
double track_minimum(QWidget *track);
double track_maximum(QWidget *track);
int track_bar_position(QWidget *track);
void track_set_value(QWidget *track, double value);
void track_set_position(QWidget *track, int position);
void track_set_range(QWidget *track, double minimum, double maximum, int increments);
int track_increments(QWidget *track);
void on_track_change(QWidget *track, QObject *context, std::function<void()> handler);

// ---- Layout ----
// The compact spacing of the meter panels (they share a small screen with the read-outs),
// with the rows held together at the top: a tall page must not spread the captions away from
// their fields. Call once the grid holds its widgets.
void pack_panel_grid(QGridLayout *grid);

// ---- Oversample list: the meter's conversion rates and their codes ----
QComboBox *make_oversample_combo(QWidget *parent, const QString &name);
std::uint8_t oversample_code(QComboBox *combo);
void oversample_select_code(QComboBox *combo, std::uint8_t code);
