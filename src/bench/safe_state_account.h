#pragma once
// The account of the safe state at the end of a run: which meters acknowledged every command
// of their safe state (outputs 0 V, load 0, regulator 0, PWM off) and which did not, with the
// reason. The exit summary is built from it, so a meter counts as safe only when the meter
// said so, never because the bench sent the commands.

#include <QString>
#include <QStringList>

#include <vector>

class SafeStateAccount {
public:
    // One exchange of a meter's safe state. A meter is confirmed while every exchange noted
    // for it was acknowledged; the first one that was not gives the reason ("unplugged", "no
    // acknowledge").
    void note(const QString &serial, bool acknowledged, const QString &reason = QString());

    int confirmed_count() const;
    int meter_count() const { return int(meters_.size()); }
    // "shutdown complete: <n> meter(s) safe", then one line per meter not confirmed:
    // "meter <serial>: not confirmed safe (<reason>)".
    QStringList summary_lines() const;

private:
    struct Meter {
        QString serial;
        bool acknowledged = false;
        QString reason;
    };
    Meter &meter(const QString &serial);
    std::vector<Meter> meters_;
};

// The reason a meter's safe state is not confirmed, from the link's status after the failed
// exchange: a device that is gone (I/O error, invalid handle, not found, not open) reads
// "unplugged", anything else (a timeout, a short reply) "no acknowledge".
QString unconfirmed_reason(int link_status);
