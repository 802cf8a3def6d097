/*
 * Moves journal rows into the lab store: ResultsReplication runs one pass on the caller's thread,
 * and ResultsReplicator repeats such passes on a detached thread, publishing a ReplicatorStatus
 * under a mutex for the status bar. A pass reads the outbox's pending runs for the bench, opens
 * the ResultsStore lazily, sends rows in batches and marks each batch sent in the outbox only
 * after ResultsStore::send succeeded. The thread loop waits on wake_cv for up to poll_ms between
 * passes and, after a failure, backs off by doubling retry_ms up to retry_max_ms; wake() and
 * wait_all_sent() cut the wait short, and the destructor sets stop.
 */
#include "results/results_replicator.h"

#include "results/results_store.h"

#include <QLocale>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {
// 1 204: groups of three digits apart, whatever the locale.
QString count_text(qint64 n)
{
    QString digits = QString::number(n);
    // Inserts a space every three digits, counted from the right: for 1204 the loop starts at
    // index 1 and gives "1 204"; for 1234567 it inserts at 4, then at 1, giving "1 234 567".
    for (qsizetype i = digits.size() - 3; i > 0; i -= 3)
        digits.insert(i, QLatin1Char(' '));
    return digits;
}
} // namespace

QString results_status_text(const ReplicatorStatus &st)
{
    using State = ReplicatorStatus::State;
    // The waiting text is built for every state, but only the sending, unreachable and refused
    // texts use it; exactly one row takes the singular form.
    const QString waiting = st.waiting_rows == 0   ? QStringLiteral("no rows waiting")
                            : st.waiting_rows == 1 ? QStringLiteral("1 row waiting")
                                                   : count_text(st.waiting_rows) + QStringLiteral(" rows waiting");
    switch (st.state) {
    case State::starting:
        return QStringLiteral("results: connecting");
    case State::up_to_date:
        return QStringLiteral("results: all sent");
    case State::sending:
        return QStringLiteral("results: ") + waiting + QStringLiteral(", sending");
    case State::unreachable:
        return QStringLiteral("results: %1, server unreachable since %2")
            .arg(waiting, st.problem_since.toString(QStringLiteral("HH:mm")));
    case State::refused:
        return QStringLiteral("results: %1, %2").arg(waiting, st.message);
    }
    return {};
}

// ---- one pass ----

struct ResultsReplication::Impl {
    ReplicatorOptions options;
    std::unique_ptr<JournalOutbox> outbox;
    std::unique_ptr<ResultsStore> store;
    // Set by send_waiting from the store after a failed open or send, and cleared at the start of
    // every send_waiting; count_waiting leaves it unchanged.
    bool unreachable = false;

    bool open_outbox(ReplicatorStatus &st)
    {
        // A new JournalOutbox is made when none exists or the previous one failed to open, so an
        // unopenable journal is tried again on the next call.
        if (!outbox || !outbox->is_open())
            outbox = std::make_unique<JournalOutbox>(options.journal_path);
        if (outbox->is_open())
            return true;
        st.message = outbox->error();
        return false;
    }
};

ResultsReplication::ResultsReplication(ReplicatorOptions options) : d(std::make_unique<Impl>())
{
    d->options = std::move(options);
}

ResultsReplication::~ResultsReplication() = default;

bool ResultsReplication::unreachable() const { return d->unreachable; }

bool ResultsReplication::count_waiting(ReplicatorStatus &st)
{
    if (!d->open_outbox(st))
        return false;
    const auto pending = d->outbox->pending(d->options.bench);
    if (!pending) {
        st.message = d->outbox->error();
        return false;
    }
    // Sums the waiting rows of each pending run; only waiting_rows is written, while sent_rows and
    // message keep their values.
    qint64 waiting = 0;
    for (const OutboxRun &o : *pending)
        waiting += o.waiting();
    st.waiting_rows = waiting;
    return true;
}

bool ResultsReplication::send_waiting(ReplicatorStatus &st, const std::function<bool()> &stop_requested)
{
    d->unreachable = false;
    if (!d->open_outbox(st))
        return false;
    auto pending = d->outbox->pending(d->options.bench);
    if (!pending) {
        st.message = d->outbox->error();
        return false;
    }
    qint64 waiting = 0;
    for (const OutboxRun &o : *pending)
        waiting += o.waiting();
    st.waiting_rows = waiting;
    // With nothing to send the store is still opened once, so the status bar tells a server
    // that is away (or refuses) before the next sweep rather than after it.
    if (!d->store)
        d->store = std::make_unique<ResultsStore>(d->options.connection);
    if (!d->store->is_open() && !d->store->open()) {
        d->unreachable = d->store->unreachable();
        st.message = d->store->error();
        return false;
    }
    for (OutboxRun &o : *pending) {
        // Each run resumes from the row number and end flag that the outbox recorded, so a pass
        // after a failure starts right after the last acknowledged batch.
        qint64 sent = o.sent_rows;
        bool end_sent = o.sent_finished;
        for (;;) {
            if (stop_requested && stop_requested())
                return false;
            // The max keeps each request at one row or more, even when batch_rows is zero or
            // negative.
            const auto rows = d->outbox->rows(o.id, sent, std::max(1, d->options.batch_rows));
            if (!rows) {
                st.message = d->outbox->error();
                return false;
            }
            // A finished run whose end is not marked yet still goes through with an empty batch,
            // so the store receives its finish time even when no rows remain.
            if (rows->empty() && (end_sent || !o.run.is_finished()))
                break; // an open run's record goes with its first row
            if (!d->store->send(o.run, *rows)) {
                d->unreachable = d->store->unreachable();
                st.message = d->store->error();
                return false;
            }
            // With an empty batch the mark stays at the current row number and only the end flag
            // changes.
            const qint64 last = rows->empty() ? sent : rows->back().row_no;
            // The end counts as sent only together with the last row the journal had when
            // the run was read; rows appended since then go in the next pass.
            end_sent = o.run.is_finished() && last >= o.rows;
            if (!d->outbox->mark_sent(o.id, last, end_sent)) {
                st.message = d->outbox->error();
                return false;
            }
            st.sent_rows += last - sent;
            // The clamp keeps the count at zero or above when a pass sends more rows than were
            // counted at its start.
            st.waiting_rows = std::max<qint64>(0, st.waiting_rows - (last - sent));
            sent = last;
            // A batch shorter than batch_rows means the journal had no further rows for this run;
            // a full batch asks for the next one.
            if (int(rows->size()) < d->options.batch_rows)
                break;
        }
    }
    return true;
}

// ---- the thread ----

struct ResultsReplicator::Shared {
    ReplicatorOptions options;
    mutable std::mutex mutex;
    std::condition_variable wake_cv;
    std::condition_variable pass_cv;
    bool stop = false;
    // Set by wake() and wait_all_sent() and cleared after each wait, so a wake that arrives during
    // a pass still cuts the following wait short.
    bool wake = false;
    bool finished = false;
    // Incremented under the mutex before each pass, giving every pass a number; wait_all_sent
    // compares clean_pass against it.
    quint64 passes_started = 0;
    quint64 clean_pass = 0; // number of the last pass that ended with nothing waiting
    ReplicatorStatus status;

    void run()
    {
        using State = ReplicatorStatus::State;
        {
            // The replication lives in this inner scope, so its outbox and store are destroyed
            // before finished is set.
            ResultsReplication replication(options);
            auto next_attempt = std::chrono::steady_clock::now();
            int retry_ms = options.retry_ms;
            bool failing = false;
            for (;;) {
                quint64 pass = 0;
                {
                    std::unique_lock lock(mutex);
                    if (stop)
                        break;
                    pass = ++passes_started;
                }
                ReplicatorStatus st = status_copy();
                st.message.clear();
                const auto now = std::chrono::steady_clock::now();
                bool ok = false;
                // After a failure, passes before next_attempt only recount the waiting rows and
                // keep the previous state and message, so the status bar keeps naming the problem
                // without a connection attempt at every poll.
                if (failing && now < next_attempt) {
                    // Between retries only the count of waiting rows is brought up to date.
                    ReplicatorStatus counted = st;
                    if (replication.count_waiting(counted))
                        st.waiting_rows = counted.waiting_rows;
                    st.message = status_copy().message;
                    // clean is false here, so a recount-only pass never satisfies wait_all_sent.
                    publish(st, false, pass);
                } else {
                    // The stop callback takes the mutex, so the destructor's stop request ends a
                    // pass between batches instead of after the whole pass.
                    ok = replication.send_waiting(st, [this] {
                        std::lock_guard lock(mutex);
                        return stop;
                    });
                    if (ok) {
                        failing = false;
                        retry_ms = options.retry_ms;
                        st.state = st.waiting_rows > 0 ? State::sending : State::up_to_date;
                        // A success clears problem_since, so the next failure starts a new problem
                        // time.
                        st.problem_since = QDateTime();
                    } else {
                        // The first failure after a success stamps the time, and later failures
                        // keep it, so "unreachable since" shows when the problem began.
                        if (!failing || st.problem_since.isNull())
                            st.problem_since = QDateTime::currentDateTime();
                        failing = true;
                        st.state = replication.unreachable() ? State::unreachable : State::refused;
                        next_attempt = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
                        // With the default options the waits are 1000, 2000, 4000 and 8000 ms,
                        // then 15000 ms for every later retry (16000 capped to retry_max_ms).
                        retry_ms = std::min(retry_ms * 2, options.retry_max_ms);
                    }
                    // Only a successful pass that leaves nothing waiting counts as clean.
                    publish(st, ok && st.waiting_rows == 0, pass);
                }
                std::unique_lock lock(mutex);
                // Waits up to poll_ms, or until stop or wake is set; the predicate also catches a
                // flag set before the wait began.
                wake_cv.wait_for(lock, std::chrono::milliseconds(options.poll_ms), [this] { return stop || wake; });
                wake = false;
            }
        }
        std::lock_guard lock(mutex);
        // finished is set only after the replication is destroyed; pass_cv wakes both the
        // destructor and any caller of wait_all_sent.
        finished = true;
        pass_cv.notify_all();
    }

    ReplicatorStatus status_copy() const
    {
        std::lock_guard lock(mutex);
        return status;
    }

    void publish(const ReplicatorStatus &st, bool clean, quint64 pass)
    {
        std::lock_guard lock(mutex);
        // When the old and new status both carry a problem time and the new state is a failure,
        // the earlier time is kept, so the start of the ongoing problem survives.
        const QDateTime since = status.problem_since;
        status = st;
        if (!st.problem_since.isNull() && !since.isNull() &&
            (st.state == ReplicatorStatus::State::unreachable || st.state == ReplicatorStatus::State::refused))
            status.problem_since = std::min(since, st.problem_since);
        if (clean)
            clean_pass = pass;
        pass_cv.notify_all();
    }
};

ResultsReplicator::ResultsReplicator(ReplicatorOptions options) : s(std::make_shared<Shared>())
{
    s->options = std::move(options);
    std::shared_ptr<Shared> shared = s;
    // The detached thread captures its own copy of the shared_ptr, so Shared is freed by whichever
    // of the thread and this object lets go last.
    std::thread([shared] { shared->run(); }).detach();
}

ResultsReplicator::~ResultsReplicator()
{
    std::unique_lock lock(s->mutex);
    s->stop = true;
    s->wake_cv.notify_all();
    // A server that stopped answering in the middle of a statement cannot hold up the end of
    // the program: after a few seconds the thread is left to finish on its own (it holds its
    // own share of the state), and the rows it was sending wait in the journal.
    s->pass_cv.wait_for(lock, std::chrono::seconds(5), [this] { return s->finished; });
}

ReplicatorStatus ResultsReplicator::status() const
{
    return s->status_copy();
}

void ResultsReplicator::wake()
{
    std::lock_guard lock(s->mutex);
    s->wake = true;
    s->wake_cv.notify_all();
}

bool ResultsReplicator::wait_all_sent(int timeout_ms)
{
    std::unique_lock lock(s->mutex);
    const quint64 after = s->passes_started; // a pass that starts later sees every row appended now
    s->wake = true;
    s->wake_cv.notify_all();
    // Returns false on timeout and also when the thread has finished; clean_pass > after requires
    // a clean pass numbered after every pass already started.
    return s->pass_cv.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                               [this, after] { return s->clean_pass > after || s->finished; }) &&
           !s->finished;
}
