// Host CPU time of one full apply-and-measure cycle: every meter gets its settings batch and
// a measurement in one write, then every reply is read. Five simulated meters, no simulated
// latency or sampling time, a manual clock: what is measured is the host's own work (driver,
// link, backend) plus the simulated meters' parsing. The last output line is
//   cycle_us_per_meter=<microseconds>
#include "core/clock.h"
#include "meter/PX2400_driver.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

#ifdef PX_HAVE_GOOGLE_BENCHMARK
#include <benchmark/benchmark.h>
#endif

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

constexpr int meter_count = 5;

class CycleRig {
public:
    CycleRig() : use_clock_(clock_), bench_(clock_, 42), usb_(bench_), driver_(usb_)
    {
        bench_.set_latency_us(0);
        bench_.set_sample_time_us(0);
        bench_.set_noise(0);
        for (int i = 0; i < meter_count; ++i) {
            bench_.add_meter().set_log_capacity(4096); // keep the byte logs small
        }
        driver_.discover();
        setups_.resize(meter_count);
        for (int i = 0; i < meter_count; ++i) {
            auto &s = setups_[i];
            s.load_current = 0.25 * (i + 1);
            s.voltage1 = 1.5;
            s.voltage2 = 2.5;
            s.regulator_voltage = 5.0;
            s.load_settling_time = s.voltage_settling_time = s.regulator_settling_time = 0;
            s.pwm_settling_time = 0;
            driver_.select_meter(i);
            driver_.connect();
        }
        if (driver_.meter_count() != meter_count || driver_.error()) {
            std::fprintf(stderr, "cycle_bench: simulated bench not ready: %s\n", driver_.error_text().c_str());
            std::exit(1);
        }
    }

    void cycle()
    {
        for (int i = 0; i < meter_count; ++i) {
            driver_.select_meter(i);
            driver_.begin_batch();
            driver_.send_resume();
            driver_.send_measurement_sample_rate(1);
            driver_.send_autorange_sample_rate(1);
            driver_.send_load(setups_[i]);
            driver_.send_vouts(setups_[i]);
            driver_.send_regulator(setups_[i]);
            driver_.send_pwm_clock(setups_[i]);
            driver_.send_measure(setups_[i]);
            driver_.send_batch();
        }
        for (int i = 0; i < meter_count; ++i) {
            driver_.select_meter(i);
            driver_.clear_error();
            driver_.read_ack();      // RESUME
            driver_.read_ack();      // sample rates
            driver_.read_ack();
            driver_.read_slow_ack(); // SET_LOAD
            driver_.read_slow_ack(); // SET_VOUTS
            driver_.read_slow_ack(); // SET_REGULATOR_SETTLED
            driver_.read_slow_ack(); // SET_PWM_CLOCK
            driver_.read_measurement(setups_[i]);
            if (driver_.error()) {
                std::fprintf(stderr, "cycle_bench: meter %d: %s\n", i + 1, driver_.error_text().c_str());
                std::exit(1);
            }
        }
    }

private:
    ManualClock clock_;
    ScopedClock use_clock_;
    SimBench bench_;
    SimBackend usb_;
    t_efficiency_meter driver_;
    std::vector<t_efficiency_meter_setup> setups_;
};

double cpu_seconds()
{
    timespec ts;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec * 1e-9;
}

#ifdef PX_HAVE_GOOGLE_BENCHMARK
void BM_ApplyAndMeasureCycle(benchmark::State &state)
{
    CycleRig rig;
    for (auto _ : state)
        rig.cycle();
    state.SetItemsProcessed(state.iterations() * meter_count); // items = meter cycles
}
BENCHMARK(BM_ApplyAndMeasureCycle)->MeasureProcessCPUTime()->UseRealTime();
#endif

} // namespace

int main(int argc, char **argv)
{
#ifdef PX_HAVE_GOOGLE_BENCHMARK
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
#else
    (void)argc;
    (void)argv;
#endif
    CycleRig rig;
    for (int i = 0; i < 200; ++i) // warm-up
        rig.cycle();
    // The best of several rounds: other processes on the machine only ever add time.
    double best = 1e9;
    for (int round = 0; round < 5; ++round) {
        constexpr int cycles = 2000;
        const double start = cpu_seconds();
        for (int i = 0; i < cycles; ++i)
            rig.cycle();
        const double per_meter_us = (cpu_seconds() - start) / cycles / meter_count * 1e6;
        if (per_meter_us < best)
            best = per_meter_us;
    }
    std::printf("meters=%d cycles_per_second=%.0f\n", meter_count, 1e6 / (best * meter_count));
    std::printf("cycle_us_per_meter=%.2f\n", best);
    return 0;
}
