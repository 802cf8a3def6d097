/*
 * Holds the registered request target in a function-local QPointer, which reads as null once that
 * object is destroyed, and delivers each request to it synchronously.
 */
#include "panels/request_event.h"

#include <QCoreApplication>
#include <QPointer>

namespace {
QPointer<QObject> &target_slot()
{
    static QPointer<QObject> target;
    return target;
}
} // namespace

QEvent::Type RequestEvent::event_type()
{
    // Registered once, on first use.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void set_request_target(QObject *target) { target_slot() = target; }

QObject *request_target() { return target_slot().data(); }

void send_request(int code, int arg)
{
    if (QObject *target = request_target()) {
        RequestEvent event(code, arg);
        QCoreApplication::sendEvent(target, &event);
    }
}
