#pragma once
// SweepRunner: one sweep of the bench core, handed out row by row. The bench runs the sweep
// as the window does (its ticks apply the values, measure every meter, step the engine and
// record the row); this class ticks it, takes each recorded row and writes it to the run
// journal before handing it on, and finishes the journal's run with what happened.

#include "bench/bench.h"
#include "python/bench_session.h"

#include <QString>
#include <QStringList>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RunJournal;

class SweepRunner {
public:
    // Asks the bench to start the sweep; throws BridgeError with the bench's reason when it
    // will not (settings that cannot give a finite sweep, no such meter). journal may be null.
    SweepRunner(std::shared_ptr<BenchSession> session, std::shared_ptr<RunJournal> journal, SweepRequest request);
    ~SweepRunner(); // an unfinished sweep is stopped
    SweepRunner(const SweepRunner &) = delete;
    SweepRunner &operator=(const SweepRunner &) = delete;

    // Ticks until a row is recorded (its cells) or the sweep ended (nullopt). should_stop is
    // asked between ticks and, during a time sweep's wait, every few tens of ms; when it says
    // true the sweep is stopped (as stop()) and nullopt returned. A sweep a meter ended
    // throws BridgeError with the bench's reason.
    std::optional<QStringList> next_row(const std::function<bool()> &should_stop);
    // Ends the sweep: the swept outputs go back to their start values, the run is finished.
    void stop();

    bool finished() const { return ended_; }
    const QStringList &header() const { return header_; }
    qint64 run_id() const { return run_; }
    const std::vector<QStringList> &rows() const { return rows_; }

private:
    void started(const QStringList &header);
    void recorded(const QStringList &cells);
    void ended(const QString &reason);

    std::shared_ptr<BenchSession> session_;
    std::shared_ptr<RunJournal> journal_;
    std::vector<QMetaObject::Connection> connections_;
    QStringList header_;
    std::deque<QStringList> waiting_;
    std::vector<QStringList> rows_;
    qint64 run_ = 0;
    bool stopped_ = false;
    bool ended_ = false;
    QString fault_;
};
