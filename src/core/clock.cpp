/*
 * Implements the real and manual clocks, plus the process-wide pointer that app_clock() returns.
 * set_app_clock and ScopedClock replace that pointer; ScopedClock puts back whatever pointer was
 * installed before it.
 */
#include "core/clock.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <chrono>
#include <thread>

namespace {
SteadyClock steady_clock_instance;
Clock *current_clock = &steady_clock_instance;
} // namespace

std::int64_t SteadyClock::now_us() const
{
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

void SteadyClock::wait_ms(int ms)
{
    if (ms <= 0)
        return;
    if (!QCoreApplication::instance()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    // A local loop keeps timers, paints and button handlers running during the wait.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

void ManualClock::wait_ms(int ms)
{
    if (ms <= 0)
        return;
    // The manual clock moves forward by exactly the time asked for. For example, wait_ms(250) adds
    // 250000 to now_.
    now_ += std::int64_t(ms) * 1000;
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

Clock &app_clock() { return *current_clock; }

void set_app_clock(Clock *clock) { current_clock = clock ? clock : &steady_clock_instance; }

// The destructor restores previous_, so nested scopes go back to each earlier clock in reverse
// order.
ScopedClock::ScopedClock(Clock &clock) : previous_(current_clock) { current_clock = &clock; }

ScopedClock::~ScopedClock() { current_clock = previous_; }
