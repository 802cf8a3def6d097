// Speed of the formula columns: two formulas (an efficiency and a loss over two meters)
// evaluated for 100 000 recorded rows, as the spreadsheet holds them: the cell texts of the
// meter columns go in, the two formula cell texts come out. The evaluator is made (both
// formulas parsed) once per run, inside the time. Best of five runs, timed on the thread's
// CPU clock (the build machine is shared, so wall time mostly measures the other processes);
// the wall time of the same best run is printed before it.
// Last line: ms_100k_rows=<CPU ms>
#include "core/number_text.h"
#include "formulas/t_math.h"

#include <QCoreApplication>
#include <QStringList>

#include <chrono>
#include <ctime>
#include <cstdio>
#include <random>
#include <vector>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    constexpr int rows = 100000;
    const QStringList headers{"V1", "I1", "V2", "I2", "V1", "I1", "V2", "I2"};
    t_math math;
    math[0] = {"Efficiency", "100*V2*I2/(V1*I1)", true};
    math[1] = {"Loss", "V1*I1 - V2*I2", true};

    // Recorded cells: 12 V in, 5 V out, load currents over four decades, with noise.
    std::mt19937 rng(7);
    std::uniform_real_distribution<double> decade(-3, 1), noise(-0.01, 0.01);
    std::vector<QString> cells;
    cells.reserve(std::size_t(rows) * 8);
    for (int r = 0; r < rows; ++r) {
        const double i2 = std::pow(10.0, decade(rng));
        const double i1 = (5 * i2 + 0.05 + 0.02 * i2 * i2) / 12;
        for (int m = 0; m < 2; ++m) {
            cells.push_back(general_text(12 + noise(rng), 6));
            cells.push_back(general_text(i1, 6));
            cells.push_back(general_text(5 + noise(rng), 6));
            cells.push_back(general_text(i2, 6));
        }
    }
    std::vector<QStringView> views(cells.begin(), cells.end());

    auto cpu_ms = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
    };
    double best_ms = 1e300, best_wall_ms = 0;
    long long written = 0;
    std::vector<std::optional<double>> results;
    char text[40];
    for (int run = 0; run < 5; ++run) {
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_ms();
        FormulaEvaluator evaluator(headers, math);
        for (int r = 0; r < rows; ++r) {
            evaluator.evaluate(views.data() + std::size_t(r) * 8, 8, results);
            for (const auto &v : results)
                written += v ? write_formula_value(text, *v) : 0;
        }
        const double ms = cpu_ms() - c0;
        const double wall = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (ms < best_ms) {
            best_ms = ms;
            best_wall_ms = wall;
        }
    }
    std::printf("rows=%d formulas=2 chars_written=%lld\n", rows, written);
    std::printf("wall_ms_100k_rows=%.2f\n", best_wall_ms);
    std::printf("ms_100k_rows=%.2f\n", best_ms);
    return 0;
}
