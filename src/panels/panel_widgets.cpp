#include "panels/panel_widgets.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace {

const char *value_key = "px_value";

// Read-out text: 4 significant digits with an SI prefix, '.' as decimal point.
QString engineering_text(double value, const DisplaySpec &spec)
{
    if (!std::isfinite(value) || std::fabs(value) > spec.max_value)
        return QStringLiteral("-.--- ") + spec.units;
    static const char *prefixes[] = {"p", "n", "u", "m", "", "k", "M", "G"};
    double magnitude = std::fabs(value);
    if (magnitude < std::pow(10.0, spec.min_range))
        return QStringLiteral("0.000 ") + spec.units;
    int exponent = static_cast<int>(std::floor(std::log10(magnitude) / 3.0)) * 3;
    exponent = std::clamp(exponent, -12, 9);
    const double mantissa = value / std::pow(10.0, exponent);
    const int integer_digits = std::fabs(mantissa) >= 100 ? 3 : std::fabs(mantissa) >= 10 ? 2 : 1;
    const int decimals = std::max(0, spec.digits - integer_digits);
    return QString::number(mantissa, 'f', decimals) + QLatin1Char(' ') + QLatin1String(prefixes[exponent / 3 + 4]) +
           spec.units;
}

QLineEdit *entry_field(QWidget *entry) { return entry->findChild<QLineEdit *>(QString(), Qt::FindDirectChildrenOnly); }
QLabel *entry_caption(QWidget *entry) { return entry->findChild<QLabel *>(QStringLiteral("caption")); }
QLabel *entry_unit_label(QWidget *entry) { return entry->findChild<QLabel *>(QStringLiteral("units")); }
QSlider *track_slider(QWidget *track) { return track->findChild<QSlider *>(); }

struct OversampleRate {
    const char *text;
    std::uint8_t code;
};
constexpr OversampleRate oversample_rates[] = {
    {"6.9hz", 240}, {"13.7hz", 144}, {"27.5hz", 128}, {"55hz", 112}, {"110hz", 96},
    {"220hz", 80},  {"440hz", 64},   {"880hz", 48},   {"1.76khz", 32}, {"3.52khz", 16},
};

} // namespace

// ---- Read-out display ----

QWidget *make_display(QWidget *parent, const QString &name, const DisplaySpec &spec)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setProperty("px_units", spec.units);
    label->setProperty("px_min_power", spec.min_power);
    label->setProperty("px_max_value", spec.max_value);
    label->setProperty("px_min_range", spec.min_range);
    label->setProperty("px_digits", spec.digits);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(110);
    QFont font = label->font();
    font.setPointSize(font.pointSize() + 6);
    font.setBold(true);
    label->setFont(font);
    display_set_red(label, false);
    display_show(label, 0);
    return label;
}

void display_show(QWidget *display, double value)
{
    auto *label = static_cast<QLabel *>(display);
    if (label->property(value_key).isValid() && label->property(value_key).toDouble() == value)
        return;
    label->setProperty(value_key, value);
    DisplaySpec spec;
    spec.units = label->property("px_units").toString();
    spec.min_power = label->property("px_min_power").toInt();
    spec.max_value = label->property("px_max_value").toDouble();
    spec.min_range = label->property("px_min_range").toInt();
    spec.digits = label->property("px_digits").toInt();
    label->setText(engineering_text(value, spec));
}

double display_value(QWidget *display) { return display->property(value_key).toDouble(); }

void display_set_red(QWidget *display, bool red)
{
    if (display->property("px_red").isValid() && display->property("px_red").toBool() == red)
        return;
    display->setProperty("px_red", red);
    static_cast<QLabel *>(display)->setStyleSheet(red ? QStringLiteral("QLabel { background: black; color: red; }")
                                                      : QStringLiteral("QLabel { background: black; color: #00e000; }"));
}

bool display_is_red(QWidget *display) { return display->property("px_red").toBool(); }

// ---- Entry fields ----

QWidget *make_entry(QWidget *parent, const QString &name, const EntrySpec &spec)
{
    auto *entry = new QWidget(parent);
    entry->setObjectName(name);
    auto *layout = new QVBoxLayout(entry);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    auto *caption = new QLabel(spec.caption, entry);
    caption->setObjectName(QStringLiteral("caption"));
    caption->setVisible(!spec.caption.isEmpty());
    caption->setEnabled(spec.caption_enabled);
    layout->addWidget(caption);
    auto *row = new QHBoxLayout;
    auto *field = new QLineEdit(entry);
    field->setMaximumWidth(89);
    auto *units = new QLabel(spec.units, entry);
    units->setObjectName(QStringLiteral("units"));
    row->addWidget(field);
    row->addWidget(units);
    layout->addLayout(row);
    entry->setProperty("px_decimals", spec.decimals);
    entry->setProperty("px_allow_negative", spec.allow_negative);
    entry_set_maximum(entry, spec.maximum);
    entry_set_value(entry, spec.value);
    return entry;
}

double entry_value(QWidget *entry)
{
    bool ok = false;
    const double value = QLocale::c().toDouble(entry_field(entry)->text().trimmed(), &ok);
    return ok ? value : entry->property(value_key).toDouble();
}

void entry_set_value(QWidget *entry, double value)
{
    entry->setProperty(value_key, value);
    entry_field(entry)->setText(QString::number(value, 'f', entry->property("px_decimals").toInt()));
}

void entry_set_maximum(QWidget *entry, double maximum) { entry->setProperty("px_maximum", maximum); }

void entry_set_caption(QWidget *entry, const QString &caption)
{
    entry_caption(entry)->setText(caption);
    entry_caption(entry)->setVisible(!caption.isEmpty());
}

void entry_set_caption_enabled(QWidget *entry, bool enabled) { entry_caption(entry)->setEnabled(enabled); }

QString entry_units(QWidget *entry) { return entry_unit_label(entry)->text(); }

void entry_set_units(QWidget *entry, const QString &units) { entry_unit_label(entry)->setText(units); }

void on_entry_change(QWidget *entry, QObject *context, std::function<void()> handler)
{
    QLineEdit *field = entry_field(entry);
    QObject::connect(field, &QLineEdit::returnPressed, context, [entry, field, handler] {
        bool ok = false;
        double value = QLocale::c().toDouble(field->text().trimmed(), &ok);
        const double maximum = entry->property("px_maximum").toDouble();
        // Values the field may not hold are refused: the last good value comes back.
        if (!ok || (maximum > 0 && value > maximum) || (value < 0 && !entry->property("px_allow_negative").toBool())) {
            entry_set_value(entry, entry->property(value_key).toDouble());
            return;
        }
        entry->setProperty(value_key, value);
        handler();
    });
}

void entry_commit(QWidget *entry, double value)
{
    QLineEdit *field = entry_field(entry);
    field->setText(QString::number(value, 'g', 15));
    emit field->returnPressed();
}

// ---- Track bars ----

QWidget *make_track_bar(QWidget *parent, const QString &name, const TrackSpec &spec)
{
    auto *track = new QWidget(parent);
    track->setObjectName(name);
    auto *layout = new QVBoxLayout(track);
    layout->setContentsMargins(0, 0, 0, 0);
    if (!spec.caption.isEmpty()) {
        auto *caption = new QLabel(spec.caption, track);
        caption->setObjectName(QStringLiteral("caption"));
        layout->addWidget(caption);
    }
    auto *slider = new QSlider(Qt::Horizontal, track);
    layout->addWidget(slider);
    track_set_range(track, spec.minimum, spec.maximum, spec.increments);
    track_set_value(track, spec.value);
    return track;
}

double track_value(QWidget *track)
{
    const double minimum = track->property("px_minimum").toDouble();
    const double maximum = track->property("px_maximum").toDouble();
    const int increments = track->property("px_increments").toInt();
    if (increments <= 0)
        return minimum;
    return minimum + track_slider(track)->value() * (maximum - minimum) / increments;
}

int track_bar_position(QWidget *track) { return track_slider(track)->value(); }

void track_set_value(QWidget *track, double value)
{
    const double minimum = track->property("px_minimum").toDouble();
    const double maximum = track->property("px_maximum").toDouble();
    const int increments = track->property("px_increments").toInt();
    if (maximum == minimum)
        return track_set_position(track, 0);
    track_set_position(track, static_cast<int>(std::lround((value - minimum) * increments / (maximum - minimum))));
}

void track_set_position(QWidget *track, int position) { track_slider(track)->setValue(position); }

void track_set_range(QWidget *track, double minimum, double maximum, int increments)
{
    track->setProperty("px_minimum", minimum);
    track->setProperty("px_maximum", maximum);
    track->setProperty("px_increments", increments);
    track_slider(track)->setRange(0, std::max(0, increments));
}

int track_increments(QWidget *track) { return track->property("px_increments").toInt(); }

void on_track_change(QWidget *track, QObject *context, std::function<void()> handler)
{
    QObject::connect(track_slider(track), &QSlider::valueChanged, context, [handler](int) { handler(); });
}

// ---- Oversample list ----

QComboBox *make_oversample_combo(QWidget *parent, const QString &name)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(name);
    for (const OversampleRate &rate : oversample_rates)
        combo->addItem(QLatin1String(rate.text), rate.code);
    return combo;
}

std::uint8_t oversample_code(QComboBox *combo)
{
    return combo->currentIndex() < 0 ? oversample_rates[0].code : static_cast<std::uint8_t>(combo->currentData().toUInt());
}

void oversample_select_code(QComboBox *combo, std::uint8_t code)
{
    const int index = combo->findData(code);
    combo->setCurrentIndex(index >= 0 ? index : 0);
}
