#pragma once
// States of the main window's timer state machine and the texts and pacing that go with
// them. Widget-free so the decisions can be checked without a window.

#include <QString>

enum class BenchState : int {
    searching = 0,
    measuring = 1,
    idle = 2,
    sweep_starting = 3,
    sweeping = 5,
    sweep_ending = 6,
    firmware_update = 7,
    running_script = 8,
};

constexpr int search_interval_ms = 500; // a discovery every 500 ms while no meter answers
constexpr int poll_interval_ms = 5;     // the interval the working states ask for
constexpr int postponed_interval_ms = 800; // request code 2: a user edit postpones the tick
constexpr int first_tick_ms = 2000;
// While a program runs, its meters' power limits are checked this often between its calls.
constexpr int program_guard_interval_ms = 20;
constexpr int device_count_interval_ms = 500; // how often a measuring window looks for plugged meters
constexpr int dot_cycle = 40;
constexpr int display_refresh_ms = 50; // read-outs and status bar follow the ticks at 20 Hz // the dots of the status text run 0..39

// " Searching for Meters" or " Measuring" followed by " ." count times.
QString dotted_status(const QString &text, int count);

// The timer interval a state's requested interval becomes. The working states that talk to
// every meter on every tick (measuring, sweeping) run back to back: their own meter traffic
// paces them, and a 5 ms gap would cap them at 200 ticks per second. Idle ticks mostly do
// nothing, so idle keeps its 5 ms and does not spin the processor.
int timer_interval_for(BenchState state, int requested_ms);

// Heatsink polls run when the seconds field (0-59) of the time since the last poll is above 5.
bool heatsink_poll_due(long long elapsed_ms);
