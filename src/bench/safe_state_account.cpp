/*
 * Keeps a record for each serial of whether every safe-state exchange was acknowledged, and turns
 * a link status into the reason shown when one was not. note finds or adds the meter, and only its
 * first failure sets the reason. confirmed_count and summary_lines then read the same list.
 */
#include "bench/safe_state_account.h"

#include "link/usb_backend.h"

SafeStateAccount::Meter &SafeStateAccount::meter(const QString &serial)
{
    for (Meter &m : meters_)
        if (m.serial == serial)
            return m;
    // A meter seen for the first time starts confirmed, so only a failed exchange passed to note
    // can clear it.
    meters_.push_back(Meter{serial, true, QString()});
    return meters_.back();
}

void SafeStateAccount::note(const QString &serial, bool acknowledged, const QString &reason)
{
    Meter &m = meter(serial);
    if (!acknowledged && m.acknowledged) { // the first failure names the reason
        m.acknowledged = false;
        m.reason = reason;
    }
}

int SafeStateAccount::confirmed_count() const
{
    int n = 0;
    for (const Meter &m : meters_)
        n += m.acknowledged ? 1 : 0;
    return n;
}

QStringList SafeStateAccount::summary_lines() const
{
    QStringList lines{QStringLiteral("shutdown complete: %1 meter(s) safe").arg(confirmed_count())};
    for (const Meter &m : meters_)
        if (!m.acknowledged)
            lines << QStringLiteral("meter %1: not confirmed safe (%2)").arg(m.serial, m.reason);
    return lines;
}

QString unconfirmed_reason(int link_status)
{
    switch (link_status) {
    case usb_io_error:
    case usb_invalid_handle:
    case usb_device_not_found:
    case usb_device_not_open:
        return QStringLiteral("unplugged");
    default:
        return QStringLiteral("no acknowledge");
    }
}
