// The C++ side of python_bench: measure calls per second through a meter channel on one
// simulated meter that answers at once (no USB latency, no conversion time), so what is
// timed is the host's own cost per call, the same exchange px2400's Meter.measure() makes.
//   python_bench_driver [CALLS]    prints "cpp_measure_calls_per_s=<x> cpu_us_per_call=<y>"
#include "bench/meter_channel.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const long calls = argc > 1 ? std::atol(argv[1]) : 20000;
    SimBench bench(app_clock(), 1);
    bench.set_latency_us(0);
    bench.set_sample_time_us(0);
    bench.set_log_capacity(0);
    assemble_simulated_bench(bench, 1);
    SimBackend backend(bench);
    t_efficiency_meter driver(backend);
    driver.discover();
    driver.select_meter(0);
    driver.connect();
    MeterChannel channel;
    channel.attach(&driver, 0);
    for (int i = 0; i < 100; ++i) // warm up
        channel.measure_now();
    const std::clock_t cpu_start = std::clock();
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < calls; ++i)
        if (!channel.measure_now()) {
            std::fprintf(stderr, "python_bench_driver: the meter did not answer\n");
            return 1;
        }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double cpu_s = double(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    std::printf("cpp_measure_calls_per_s=%.0f cpu_us_per_call=%.3f\n", calls / s, cpu_s / calls * 1e6);
    return 0;
}
