// Speed of the engineering controls:
//   format_ns     time of one read-out text: format_engineering with 4 digits, as the main
//                 window formats every measured value (min_power -6, round_digit -6)
//   grid_load_ms  loading a 100 000 row x 30 column table of number texts into TRStringGrid,
//                 row by row as the data recording does (the texts are made outside the time)
//   grid_rss_mb   peak resident memory of the process after the load (VmHWM)
// Last line: format_ns=<ns per text> grid_load_ms=<ms> grid_rss_mb=<MB>
#include "controls/engineering_format.h"
#include "controls/r_string_grid.h"
#include "controls/r_string_grid_model.h"

#include <QApplication>
#include <QFile>
#include <QStringList>

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

#ifdef PX_HAVE_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>
#define PX_KEEP(x) benchmark::DoNotOptimize(x)
#else
#define PX_KEEP(x) static_cast<void>(x)
#endif

namespace
{

using Clock = std::chrono::steady_clock;

double elapsed_ms(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// Peak resident set size in MB, from /proc/self/status.
double peak_rss_mb()
{
    QFile status("/proc/self/status");
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toDouble() / 1024.0;
    }
    return -1;
}

double format_ns_per_text()
{
    // Readings over the decades a meter shows, signs mixed.
    std::mt19937 rng(1);
    std::uniform_real_distribution<double> decade(-7, 3);
    std::vector<double> values(4096);
    for (std::size_t i = 0; i < values.size(); ++i)
        values[i] = (i % 3 == 0 ? -1 : 1) * std::pow(10.0, decade(rng));
    const QString units = QStringLiteral("V");

    const int iterations = 2'000'000;
    qsizetype characters = 0;
    for (int i = 0; i < 20000; ++i) // warm-up
        characters += format_engineering(values[std::size_t(i) & 4095], 1000, units, 4, -6, -6).size();
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < iterations; ++i) {
            QString text = format_engineering(values[std::size_t(i) & 4095], 1000, units, 4, -6, -6);
            PX_KEEP(text);
            characters += text.size();
        }
        best = std::min(best, elapsed_ms(start) * 1e6 / iterations);
    }
    std::printf("format_engineering: %.1f ns per text (%lld characters)\n", best,
                static_cast<long long>(characters));
    return best;
}

// A text like the recorded data: a real with six significant digits.
QString number_text(double value)
{
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

// Loads rows x cols number texts row by row, as the data recording fills the grid. The time
// counts the grid's work only (sizing and storing rows); making the texts is timed apart.
double grid_load_ms(TRStringGrid &grid, int rows, int cols)
{
    Clock::duration load{};
    Clock::duration texts{};
    auto start = Clock::now();
    grid.set_ColCount(cols);
    grid.set_RowCount(rows + 1);
    QStringList header;
    for (int c = 0; c < cols; ++c)
        header << QStringLiteral("V%1").arg(c);
    grid.set_row_texts(0, header);
    load += Clock::now() - start;

    QStringList row_texts;
    row_texts.reserve(cols);
    for (int r = 1; r <= rows; ++r) {
        const auto made = Clock::now();
        row_texts.clear();
        row_texts << QString::number(r);
        for (int c = 1; c < cols; ++c)
            row_texts << number_text(1e-3 * r + 0.125 * c);
        start = Clock::now();
        texts += start - made;
        grid.set_row_texts(r, row_texts);
        load += Clock::now() - start;
    }
    const double ms = std::chrono::duration<double, std::milli>(load).count();
    std::printf(
        "grid load: %d x %d cells in %.0f ms (%zu bytes of cell text; making the texts took %.0f ms more)\n",
        rows, cols, ms, grid.grid_model()->arena_bytes(),
        std::chrono::duration<double, std::milli>(texts).count());
    return ms;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);

    const double format_ns = format_ns_per_text();

    TRStringGrid grid;
    grid.resize(800, 600);
    const double load_ms = grid_load_ms(grid, 100000, 30);
    if (grid.Cells(29, 100000).isEmpty()) {
        std::fprintf(stderr, "grid load failed\n");
        return 1;
    }
    const double rss_mb = peak_rss_mb();

    std::printf("format_ns=%.1f grid_load_ms=%.0f grid_rss_mb=%.1f\n", format_ns, load_ms, rss_mb);
    return 0;
}
