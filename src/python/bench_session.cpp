/*
 * Builds the bench over a simulated bench or the USB backend, finds the meters with one discovery
 * tick and keeps their firmware versions and discovery notes. bench_ is built on *backend_, and in
 * simulation backend_ on *sim_; the members are declared in that order, so they are destroyed the
 * other way round. Meter calls go through channel, which refuses after close, and make_safe and
 * close both end by listing the meters the bench's summary does not confirm safe.
 */
#include "python/bench_session.h"

#include "bench/bench.h"
#include "bench/meter_cycle.h"
#include "core/clock.h"
#include "link/libftdi_backend.h"
#include "meter/PX2400_driver.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

BenchSession::BenchSession(int simulate, int sim_latency_ms)
{
    // Both bounds are inclusive, and a bad value throws before anything is built.
    if (simulate < 0 || simulate > t_efficiency_meter::table_size)
        throw BridgeError("simulate must lie within 0 to " + std::to_string(t_efficiency_meter::table_size));
    if (sim_latency_ms < 0 || sim_latency_ms > 10000)
        throw BridgeError("sim_latency_ms must lie within 0 to 10000");
    if (simulate > 0) {
        sim_ = std::make_unique<SimBench>(app_clock(), 1);
        sim_->set_latency_us(static_cast<std::int64_t>(sim_latency_ms) * 1000);
        if (sim_latency_ms == 0)
            sim_->set_sample_time_us(0); // no latency at all: the meters answer at once
        sim_->set_log_capacity(0);
        assemble_simulated_bench(*sim_, simulate);
        backend_ = std::make_unique<SimBackend>(*sim_);
    } else {
        backend_ = std::make_unique<LibFtdiBackend>();
    }
    bench_ = std::make_unique<Bench>(*backend_);
    // Connected before the first tick, so the notes of that discovery are kept too.
    QObject::connect(bench_.get(), &Bench::discovery_note,
                     [this](const QString &note) { notes_.push_back(note.toStdString()); });
    // One tick finds the meters (a bench without any stays searching, with none).
    bench_->tick();
    // firmware_ follows meter order and is filled only here, so firmware(i) describes the meters
    // the first tick found.
    for (int i = 0; i < bench_->meter_count(); ++i)
        firmware_.push_back(bench_->cycle(i).firmware_version().toStdString());
    // Clears any error discovery left, so the first check_link reports only later exchanges.
    bench_->driver().clear_error();
}

BenchSession::~BenchSession() { close(); }

int BenchSession::meter_count() const { return bench_->meter_count(); }

MeterChannel &BenchSession::channel(int index)
{
    if (closed_)
        throw BridgeError("the bench is closed");
    // The message counts from 1: index 2 with two meters reads "Meter #3 not connected".
    if (index < 0 || index >= meter_count())
        throw BridgeError("Meter #" + std::to_string(index + 1) + " not connected");
    return bench_->channel(index);
}

t_efficiency_meter &BenchSession::driver() { return bench_->driver(); }

std::string BenchSession::serial(int index) const
{
    // QStringList::value gives an empty string for an index out of range.
    return bench_->meters().value(index).toStdString();
}

QStringList BenchSession::serials() const { return bench_->meters(); }

QStringList BenchSession::firmware_versions() const
{
    QStringList out;
    for (const std::string &f : firmware_)
        out << QString::fromStdString(f);
    return out;
}

void BenchSession::check_link(int index)
{
    t_efficiency_meter &m = driver();
    if (!m.error())
        return;
    const std::string text = m.error_text();
    m.clear_error();
    throw BridgeError(serial(index) + ": " + text);
}

std::vector<std::string> BenchSession::unconfirmed() const
{
    std::vector<std::string> lines;
    const QStringList summary = bench_->safe_state_lines();
    // With a summary of one line or none, no lines come back.
    for (int i = 0; i + 1 < summary.size(); ++i) // the last line is the count
        lines.push_back(summary[i].toStdString());
    return lines;
}

std::vector<std::string> BenchSession::make_safe()
{
    if (closed_)
        return {};
    // As the shutdown does, without its end: the wanted settings to their safe values, then
    // every meter's safe state with its acknowledgements.
    for (int i = 0; i < meter_count(); ++i) {
        bench_->cycle(i).safe_outputs();
        // Cleared per meter, so one meter's fault does not carry into the next.
        driver().clear_error();
    }
    bench_->make_all_safe();
    driver().clear_error();
    return unconfirmed();
}

std::vector<std::string> BenchSession::close()
{
    if (closed_)
        return {};
    // Set before the shutdown, so the destructor's close after an explicit close returns at once.
    closed_ = true;
    bench_->shutdown();
    driver().clear_error();
    return unconfirmed();
}
