#pragma once
// StatusWarnings: the warnings the status bar shows and the message log behind them. A warning
// (a heatsink latch, a setting cut to a power limit, a servo that stopped, a meter that cannot
// be opened) stands until the user acknowledges it, or, when it names a condition, until that
// condition ends; a newer message never hides an older one that nobody has read. Every
// message, warnings and notes alike, goes to the log with its time.

#include <QDateTime>
#include <QString>

#include <deque>
#include <optional>

struct LoggedMessage {
    QDateTime time;
    QString text;
    bool warning = false; // false: a note (a condition that ended, ...)
};

class StatusWarnings {
public:
    static constexpr int log_capacity = 2000; // the oldest messages leave the log first

    // A warning that stands until acknowledged; with a condition, also until condition_ended
    // names it. A condition that already stands keeps its first warning (no repeat).
    void warn(const QDateTime &time, const QString &text, const QString &condition = {});
    // A message for the log only.
    void note(const QDateTime &time, const QString &text);
    // The condition is over: its warning leaves the status bar (it stays in the log).
    // True when a warning of that condition stood.
    bool condition_ended(const QString &condition);
    bool condition_standing(const QString &condition) const;
    // The warning shown (the oldest standing one) is read.
    void acknowledge();

    // The warning the status bar shows; none when every warning was read or has ended.
    std::optional<LoggedMessage> shown() const;
    int standing() const { return int(standing_.size()); }
    const std::deque<LoggedMessage> &log() const { return log_; }
    // Messages ever logged (counts those that left the log too): lets a viewer append only
    // what is new.
    long long logged_count() const { return logged_count_; }

private:
    struct Standing {
        LoggedMessage message;
        QString condition;
    };
    void add_to_log(const LoggedMessage &message);

    std::deque<Standing> standing_;
    std::deque<LoggedMessage> log_;
    long long logged_count_ = 0;
};
