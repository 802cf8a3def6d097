#pragma once
// Requests that other windows (meter sub-panels, the master current window, the graph dock,
// the script window) make of the main window. They travel as one custom event type, sent
// synchronously, carrying a request code and an argument.

#include <QEvent>

enum RequestCode : int {
    request_postpone_tick = 2,     // restart the running timer with 800 ms
    request_dock_graph = 3,
    request_export_bitmap = 4,
    request_export_jpeg = 5,
    request_copy = 6,              // argument 1: the graph, otherwise the spreadsheet selection
    request_graph_fill = 7,
    request_graph_no_fill = 8,
    request_graph_width = 9,       // argument: width
    request_graph_height = 10,     // argument: height
    request_graph_layout = 11,
    request_select_all = 12,
    request_export_data = 13,
    request_start_stop = 14,
    request_start_stop_dock = 15,
    request_delete_curve = 16,     // argument: curve number
    request_dock_script = 17,
};

class RequestEvent : public QEvent {
public:
    RequestEvent(int code, int arg) : QEvent(event_type()), code(code), arg(arg) {}
    static QEvent::Type event_type();

    int code;
    int arg;
};

class QObject;
// The window that handles requests (the main window registers itself; nullptr unregisters).
void set_request_target(QObject *target);
QObject *request_target();
// Sends a request to the registered window at once; without one it does nothing.
void send_request(int code, int arg = 0);
