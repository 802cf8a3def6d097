#pragma once
// A headless run of live readings without any widget: the bench core under a
// QCoreApplication. It prints every meter's readings once a second, ends after --quit-after
// or at SIGINT/SIGTERM through the bench's shutdown (every meter safe, counted from what the
// meters acknowledged) and prints the same closing lines as the window's headless run. The
// meters' sections of "PX2400.ini" are saved as the window saves them; section "Main" holds
// the window's pages (sweep, axes, formulas, graph) and stays as it is.

struct AppOptions;

// Whether the options ask for what the widget-free run does: live readings only (no sweep,
// program, setup file, screenshot or lab store command).
bool headless_bench_serves(const AppOptions &options);
// Runs it; the program's exit code.
int run_headless_bench(int argc, char **argv, const AppOptions &options);
