#include "python/bench_session.h"

#include "core/clock.h"
#include "link/libftdi_backend.h"
#include "meter/PX2400_driver.h"
#include "sim/sim_backend.h"
#include "sim/sim_bench.h"

BenchSession::BenchSession(int simulate, int sim_latency_ms)
{
    if (simulate < 0 || simulate > t_efficiency_meter::table_size)
        throw BridgeError("simulate must lie within 0 to " + std::to_string(t_efficiency_meter::table_size));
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
    driver_ = std::make_unique<t_efficiency_meter>(*backend_);
    driver_->discover();
    notes_ = driver_->discovery_notes();
    for (int n = 0; n < driver_->meter_count(); ++n) {
        driver_->select_meter(n);
        driver_->clear_error();
        const std::string version = driver_->connect();
        const std::string serial = driver_->serial_number();
        if (driver_->error()) {
            const std::string problem = serial + ": " + driver_->error_text();
            close();
            throw BridgeError(problem);
        }
        auto channel = std::make_unique<MeterChannel>();
        channel->attach(driver_.get(), n);
        channels_.push_back(std::move(channel));
        serials_.push_back(serial);
        firmware_.push_back(version);
    }
}

BenchSession::~BenchSession() { close(); }

MeterChannel &BenchSession::channel(int index)
{
    if (closed_)
        throw BridgeError("the bench is closed");
    if (index < 0 || index >= meter_count())
        throw BridgeError("Meter #" + std::to_string(index + 1) + " not connected");
    return *channels_[static_cast<std::size_t>(index)];
}

void BenchSession::check_link(int index)
{
    if (!driver_->error())
        return;
    const std::string text = driver_->error_text();
    driver_->clear_error();
    throw BridgeError(serial(index) + ": " + text);
}

std::vector<std::string> BenchSession::make_safe()
{
    std::vector<std::string> problems;
    if (closed_ || !driver_)
        return problems;
    for (int n = 0; n < meter_count(); ++n) {
        driver_->select_meter(n);
        driver_->clear_error();
        const t_efficiency_meter::SafeStateReport report = driver_->make_safe();
        t_efficiency_meter_setup &s = channels_[std::size_t(n)]->wanted();
        s.load_current = s.panel_current = 0;
        s.load_enabled = false;
        s.regulator_voltage = 0;
        s.voltage1 = s.voltage2 = 0;
        s.pwm_output_enabled = false;
        channels_[std::size_t(n)]->outputs_sent();
        if (!report.confirmed)
            problems.push_back(serial(n) + ": not confirmed safe (" +
                               (report.problem.empty() ? std::string("no acknowledge") : report.problem) + ")");
    }
    driver_->clear_error();
    return problems;
}

std::vector<std::string> BenchSession::close()
{
    if (closed_ || !driver_) {
        closed_ = true;
        return {};
    }
    std::vector<std::string> problems = make_safe();
    for (int n = 0; n < meter_count(); ++n) {
        driver_->select_meter(n);
        driver_->suspend();
        driver_->clear_error();
    }
    closed_ = true;
    return problems;
}
