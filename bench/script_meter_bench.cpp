// One measure() call as a program makes it: the meter dispatcher reading its arguments,
// selecting the meter, MEASURE_WITH_LOAD through the driver, t_ftdi and SimBackend, the
// reply read into the setup record and the four rounded results written back. The meter
// answers at once (no USB latency, no conversion time), so what is timed is the host's own
// cost per call; a real meter adds its conversion time and the USB round trip.

#include "bench/meter_channel.h"
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "meter/efficiency_meter_setup.h"
#include "script/meter_functions.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#include <benchmark/benchmark.h>

namespace {

void BM_MeasureCall(benchmark::State &state)
{
    SteadyClock clock;
    ScopedClock use_clock{clock};
    SimBench bench(clock);
    bench.add_meter();
    bench.set_latency_us(0);
    bench.set_sample_time_us(0);
    bench.set_log_capacity(0);
    SimBackend backend(bench);
    t_efficiency_meter driver(backend);
    driver.discover();
    MeterChannel channel;
    channel.attach(&driver, 0);
    ScriptFunctionRegistry registry;
    MeterScriptView view;
    view.meter_count = [] { return 1; };
    view.driver = [&driver] { return &driver; };
    view.channel = [&channel](int) { return &channel; };
    register_meter_functions(registry, view);
    const ScriptFunctionRegistry::Entry *measure = registry.find(QStringLiteral("measure"));
    const QString name = QStringLiteral("MEASURE");
    std::vector<px::basic::Value> args(5, px::basic::Value(0.0));
    for (auto _ : state) {
        args[0] = px::basic::Value(1);
        measure->callback(name, args);
        benchmark::DoNotOptimize(args[1]);
    }
    if (driver.error())
        state.SkipWithError("link error");
    state.counters["calls/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_MeasureCall);

} // namespace

BENCHMARK_MAIN();
