#pragma once
// A calibration window on the simulated bench: one virtual meter (with the analog errors of
// a seed, unless told otherwise), a manual clock, and helpers to find the window's controls
// by name, type into its fields and click its buttons as a technician does.

#include "calibration/calibration_form.h"
#include "controls/num_edit.h"
#include "core/clock.h"
#include "link/wire_float.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <QComboBox>
#include <QMessageBox>
#include <QStringList>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

using Bytes = std::vector<std::uint8_t>;

// Bytes of a wire float, for building expected command sequences.
inline Bytes wire(double x)
{
    const auto w = float_to_wire(x);
    return Bytes(w.begin(), w.end());
}

inline Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes all;
    for (const Bytes &p : parts)
        all.insert(all.end(), p.begin(), p.end());
    return all;
}

struct CalibrationBench {
    static constexpr std::uint64_t default_seed = 7;

    ManualClock clock;
    ScopedClock use_clock{clock};
    SimBench bench{clock, 3};
    SimMeter &meter;
    SimBackend usb{bench};
    TForm1 form{usb};

    // The questions the window asked, and the answer every question gets.
    QStringList questions;
    QMessageBox::StandardButton answer = QMessageBox::Discard;

    explicit CalibrationBench(bool analog_errors = true, std::uint64_t seed = default_seed)
        : meter(bench.add_meter())
    {
        if (analog_errors)
            meter.enable_analog_model(SimAnalogErrors::draw(seed));
        form.set_question([this](const QString &text, QMessageBox::StandardButtons buttons) {
            questions << text;
            return buttons.testFlag(answer) ? answer : QMessageBox::Ok;
        });
    }

    template <class T> T *find(const char *name)
    {
        T *w = form.findChild<T *>(QLatin1String(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }
    void click(const char *name)
    {
        if (auto *b = find<QPushButton>(name))
            b->click();
    }
    // Types the text key by key, so the field's own rules apply.
    void type(const char *name, const QString &text)
    {
        if (auto *e = find<TNumEdit>(name)) {
            e->clear();
            QTest::keyClicks(e, text);
        }
    }
    void choose(const char *name, int index)
    {
        if (auto *c = find<QComboBox>(name))
            c->setCurrentIndex(index);
    }
    void page(const char *title)
    {
        auto *tabs = find<QTabWidget>("pc_main");
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == QLatin1String(title))
                tabs->setCurrentIndex(i);
    }
    // Connects: the first timer tick finds the meter.
    void connect_meter() { form.Timer1Timer(); }
    // What the host wrote from now on.
    void mark()
    {
        meter.clear_log();
    }
    Bytes written() const { return meter.bytes_written(); }
};
