#include "python/sweep_runner.h"

#include "bench/run_journal.h"
#include "meter/PX2400_driver.h"

#include <QTimer>

namespace {
// How often a time sweep's wait asks whether to stop.
constexpr int stop_check_ms = 50;
} // namespace

SweepRunner::SweepRunner(std::shared_ptr<BenchSession> session, std::shared_ptr<RunJournal> journal,
                         SweepRequest request)
    : session_(std::move(session)), journal_(std::move(journal))
{
    if (session_->closed())
        throw BridgeError("the bench is closed");
    Bench &bench = session_->bench();
    const int count = bench.meter_count();
    for (int m : {request.sweep_meter, request.step_meter})
        if (count > 0 && (m < 0 || m >= count))
            throw BridgeError("Meter #" + std::to_string(m + 1) + " not connected");
    const QString refused = bench.start_sweep(request);
    if (!refused.isEmpty())
        throw BridgeError(refused.toStdString());
    connections_.push_back(QObject::connect(&bench, &Bench::sweep_started, [this](const QStringList &h) { started(h); }));
    connections_.push_back(QObject::connect(&bench, &Bench::point_recorded, [this](const QStringList &c) { recorded(c); }));
    connections_.push_back(QObject::connect(&bench, &Bench::sweep_ended, [this](const QString &r) { ended(r); }));
}

SweepRunner::~SweepRunner()
{
    try {
        stop();
    } catch (...) {
        // the session's close brings the meters to their safe state in any case
    }
    for (const QMetaObject::Connection &c : connections_)
        QObject::disconnect(c);
}

void SweepRunner::started(const QStringList &header)
{
    header_ = header;
    if (!journal_ || !journal_->is_open())
        return;
    run_ = journal_->begin_run(sweep_settings_text(session_->bench().sweep().settings), session_->serials(), header,
                               session_->firmware_versions());
}

void SweepRunner::recorded(const QStringList &cells)
{
    // On disk before anyone is told of the row.
    if (journal_ && run_ != 0 && !journal_->append_point(run_, cells))
        run_ = 0; // the rows go on; the journal has stopped (its error says why)
    rows_.push_back(cells);
    waiting_.push_back(cells);
}

void SweepRunner::ended(const QString &reason)
{
    ended_ = true;
    fault_ = reason;
    if (!journal_ || run_ == 0)
        return;
    const int retries = session_->bench().sweep().retries;
    if (retries > 0)
        journal_->add_note(run_, QStringLiteral("warning"),
                           QStringLiteral("Maximum dY dropped %1 points and measured closer to the last one").arg(retries));
    if (!reason.isEmpty())
        journal_->add_note(run_, QStringLiteral("warning"), reason);
    else if (stopped_)
        journal_->add_note(run_, QStringLiteral("warning"), QStringLiteral("Sweep stopped before its end"));
    journal_->finish_run(run_);
}

std::optional<QStringList> SweepRunner::next_row(const std::function<bool()> &should_stop)
{
    Bench &bench = session_->bench();
    // A time sweep waits inside its tick, answering events: this timer asks meanwhile.
    QTimer asking;
    asking.setInterval(stop_check_ms);
    QObject::connect(&asking, &QTimer::timeout, [&] {
        if (!stopped_ && should_stop && should_stop()) {
            stopped_ = true;
            bench.stop_sweep();
        }
    });
    asking.start();
    while (waiting_.empty() && !ended_) {
        if (stopped_ || (should_stop && should_stop())) {
            asking.stop();
            stop();
            return std::nullopt;
        }
        if (session_->closed())
            throw BridgeError("the bench is closed");
        bench.tick();
    }
    asking.stop();
    if (stopped_) {
        stop();
        return std::nullopt;
    }
    if (!waiting_.empty()) {
        QStringList row = waiting_.front();
        waiting_.pop_front();
        return row;
    }
    if (!fault_.isEmpty())
        throw BridgeError(fault_.toStdString());
    return std::nullopt;
}

void SweepRunner::stop()
{
    if (ended_)
        return;
    stopped_ = true;
    Bench &bench = session_->bench();
    const bool running = bench.sweep_running();
    bench.stop_sweep();
    // The ending ticks put the swept outputs back and end the run.
    for (int guard = 0; running && !ended_ && bench.sweep_running() && !session_->closed() && guard < 100; ++guard)
        bench.tick();
    if (!ended_)
        ended({}); // it never started: no run, nothing to put back
    waiting_.clear();
}
