#pragma once
// SweepRunner: one sweep of a BenchSession, point by point, on the widget-free sweep engine
// (begin_sweep / sweep_step: the values, Maximum dX/dY, the return pass, the step list) and
// the record's cell texts and header (sweep_record.h). Each accepted point becomes a row of
// cells in the Export Data format and is written to the run journal before it is handed on.
//
// Each point: the pending sweep and step values go to their meters through the meters'
// channels (range and power limits as a program's changes), every meter is measured, the
// totals give efficiency and loss, and the engine accepts the point or moves on. At the end
// (or on stop) the swept output goes back to its start value and the run is finished.
//
// Sweep variables that need a GPIB instrument or the servo loop are refused.

#include "bench/sweep_engine.h"
#include "python/bench_session.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

class RunJournal;

struct SweepOrder {
    SweepSettings settings;
    int meter = 1;      // meter the sweep variable acts on (1-based)
    int step_meter = 1; // meter the step variable acts on (1-based)
};

class SweepRunner {
public:
    // Checks the settings (the Sweep page's rules) and the meters; throws BridgeError with the
    // sentence that names the field. journal may be null (no journal written).
    SweepRunner(std::shared_ptr<BenchSession> session, std::shared_ptr<RunJournal> journal, SweepOrder request);
    ~SweepRunner(); // an unfinished sweep is stopped

    // Runs points until one is recorded (its cells) or the sweep ends (nullopt). should_stop
    // is asked between points and during a time sweep's wait; when it answers true the sweep
    // stops (as stop()) and nullopt is returned. A meter that fails ends the sweep and throws
    // BridgeError naming it; the swept output has been put back first where the link allows.
    std::optional<QStringList> next_row(const std::function<bool()> &should_stop);
    // Ends the sweep now: the swept output back to its start value, the run finished.
    void stop();

    bool finished() const { return finished_; }
    const QStringList &header() const { return header_; }
    qint64 run_id() const { return run_; }
    const std::vector<QStringList> &rows() const { return rows_; }
    int retries() const { return state_.retries; }

private:
    void apply(int source, int meter_index, double value);
    void begin();
    // ending: a warning for the journal (empty when the sweep ran to its end).
    void finish(const QString &ending);
    QStringList record(const SweepPointResult &point, const std::vector<double> &readings, double efficiency,
                       double loss);

    std::shared_ptr<BenchSession> session_;
    std::shared_ptr<RunJournal> journal_;
    SweepOrder request_;
    SweepState state_;
    QStringList header_;
    std::vector<QStringList> rows_;
    qint64 run_ = 0;
    long long wait_until_ms_ = 0; // a time sweep's next point (app_clock ms)
    bool started_ = false;
    bool finished_ = false;
};
