/*
 * Keeps two deques, both capped at log_capacity with the oldest entries dropped. Every message
 * goes to the log, and logged_count_ counts them all. Warnings also join the standing queue,
 * oldest first: shown() reports its front, acknowledge() removes that front, and condition_ended
 * removes every entry of the named condition.
 */
#include "app/status_warnings.h"

#include <algorithm>

void StatusWarnings::warn(const QDateTime &time, const QString &text, const QString &condition)
{
    const LoggedMessage message{time, text, true};
    add_to_log(message);
    // Example: two warnings with condition "heatsink" give two log entries but only one standing
    // entry, the first.
    if (!condition.isEmpty() && condition_standing(condition))
        return;
    standing_.push_back({message, condition});
    // A bench left alone for days keeps only the newest unread warnings; all are in the log.
    while (int(standing_.size()) > log_capacity)
        standing_.pop_front();
}

void StatusWarnings::note(const QDateTime &time, const QString &text) { add_to_log({time, text, false}); }

bool StatusWarnings::condition_ended(const QString &condition)
{
    const auto before = standing_.size();
    standing_.erase(std::remove_if(standing_.begin(), standing_.end(),
                                   [&](const Standing &s) { return s.condition == condition; }),
                    standing_.end());
    return standing_.size() != before;
}

bool StatusWarnings::condition_standing(const QString &condition) const
{
    return std::any_of(standing_.begin(), standing_.end(), [&](const Standing &s) { return s.condition == condition; });
}

void StatusWarnings::acknowledge()
{
    if (!standing_.empty())
        standing_.pop_front();
}

std::optional<LoggedMessage> StatusWarnings::shown() const
{
    if (standing_.empty())
        return std::nullopt;
    return standing_.front().message;
}

void StatusWarnings::add_to_log(const LoggedMessage &message)
{
    log_.push_back(message);
    ++logged_count_;
    // logged_count_ keeps growing as entries leave the log, which lets a viewer tell how many are
    // new.
    while (int(log_.size()) > log_capacity)
        log_.pop_front();
}
