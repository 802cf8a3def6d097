#pragma once
// Records the requests (code, argument) a window receives, and takes them.

#include "panels/request_event.h"

#include <QEvent>
#include <QObject>

#include <utility>
#include <vector>

class Recorder : public QObject
{
  public:
    bool event(QEvent *e) override
    {
        if (e->type() == RequestEvent::event_type()) {
            auto *r = static_cast<RequestEvent *>(e);
            requests.push_back({r->code, r->arg});
            return true;
        }
        return QObject::event(e);
    }
    std::vector<std::pair<int, int>> requests;
};
