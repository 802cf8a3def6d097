#pragma once
// The one clock service of the program. Waits, time sweeps, heatsink poll intervals and the
// simulated bench read time from here, so tests can replace real time with a manual clock
// and never sleep for the settling they check.

#include <cstdint>

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic time in microseconds since an arbitrary origin.
    virtual std::int64_t now_us() const = 0;
    // Waits ms milliseconds while the window's pending events keep being processed
    // (0 returns at once). A manual clock advances itself instead of sleeping.
    virtual void wait_ms(int ms) = 0;
    std::int64_t now_ms() const { return now_us() / 1000; }
};

// Real time: std::chrono::steady_clock; waits pump Qt events when an application exists.
class SteadyClock final : public Clock {
public:
    std::int64_t now_us() const override;
    void wait_ms(int ms) override;
};

// Test time: moves only when told to, or by the amount a wait asks for. Waits still process
// pending Qt events once, so handlers that run during a wait in the program run in tests too.
class ManualClock final : public Clock {
public:
    explicit ManualClock(std::int64_t start_us = 0) : now_(start_us) {}
    std::int64_t now_us() const override { return now_; }
    void wait_ms(int ms) override;
    void advance_us(std::int64_t us) { now_ += us; }
    void advance_ms(std::int64_t ms) { now_ += ms * 1000; }

private:
    std::int64_t now_;
};

// The clock everything uses. Defaults to a process-wide SteadyClock; tests install their own
// and restore the previous one (ScopedClock).
Clock &app_clock();
void set_app_clock(Clock *clock); // nullptr restores the steady clock

class ScopedClock {
public:
    explicit ScopedClock(Clock &clock);
    ~ScopedClock();
    ScopedClock(const ScopedClock &) = delete;
    ScopedClock &operator=(const ScopedClock &) = delete;

private:
    Clock *previous_;
};
