#pragma once
// SIGINT and SIGTERM close the main window through its normal close path, so the meters
// reach their safe state. The signal handler only writes a byte into a pipe; a socket
// notifier reads it on the window thread and runs the callback there.

#include <QObject>

#include <functional>

class QSocketNotifier;

class ShutdownSignals : public QObject {
    Q_OBJECT

public:
    // Installs the handlers; on_signal runs on the window thread at each SIGINT or SIGTERM.
    explicit ShutdownSignals(std::function<void()> on_signal, QObject *parent = nullptr);
    ~ShutdownSignals() override;
    bool installed() const { return notifier_ != nullptr; }

private:
    static void handle(int signal_number);

    std::function<void()> on_signal_;
    QSocketNotifier *notifier_ = nullptr;
};
