#pragma once
// The main window on a simulated bench driven by a manual clock: waits advance the clock
// instead of sleeping, and the test drives the timer one tick at a time. Settings go to a
// temporary config folder, never to the user's own "PX2400.ini".

#include "app/fm_px240.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "panels/EfficiencyMeterFrame.h"
#include "panels/panel_widgets.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTabWidget>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

class BenchWindowTest : public ::testing::Test {
protected:
    // The meters to attach before the window exists.
    virtual int meters_at_start() const { return 1; }

    void SetUp() override
    {
        ASSERT_TRUE(config.isValid());
        qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
        bench.set_noise(0);
        for (int i = 0; i < meters_at_start(); ++i)
            bench.add_meter();
        window = std::make_unique<Tfm_px240>(backend);
        window->set_quit_on_shutdown(false);
    }

    void TearDown() override { window.reset(); }

    void tick(int n = 1)
    {
        for (int i = 0; i < n; ++i)
            window->Timer1Timer();
    }

    // Ticks until the condition holds; false after max_ticks.
    bool tick_until(const std::function<bool()> &condition, int max_ticks = 50)
    {
        for (int i = 0; i < max_ticks; ++i) {
            if (condition())
                return true;
            window->Timer1Timer();
        }
        return condition();
    }

    // Ticks until every attached meter has its panel and the window measures.
    void start_measuring()
    {
        ASSERT_TRUE(tick_until([this] {
            return window->panel_count() == meters_at_start() && window->state() == BenchState::measuring;
        }));
        tick(2); // the first apply step sends what the panels loaded
    }

    template <class W = QWidget> W *control(int panel, const char *name)
    {
        W *w = window->panel(panel)->findChild<W *>(QString::fromLatin1(name));
        EXPECT_NE(w, nullptr) << name;
        return w;
    }

    QString ini_path() const { return config.path() + QStringLiteral("/") + QCoreApplication::applicationName() + QStringLiteral("/PX2400.ini"); }

    QTemporaryDir config;
    ManualClock clock;
    ScopedClock scoped_clock{clock};
    SimBench bench{clock, 7};
    SimBackend backend{bench};
    std::unique_ptr<Tfm_px240> window;
};
