/*
 * Turns SIGINT and SIGTERM into a callback on the window thread. The pipe is file-static and
 * shared by every instance. If pipe() fails, no notifier and no handlers are installed, and
 * installed() reports false. The destructor restores the default handlers before it closes the
 * pipe.
 */
#include "app/shutdown_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {
int signal_pipe[2] = {-1, -1};
}

ShutdownSignals::ShutdownSignals(std::function<void()> on_signal, QObject *parent)
    : QObject(parent), on_signal_(std::move(on_signal))
{
    if (::pipe(signal_pipe) != 0)
        return;
    for (int fd : signal_pipe)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    notifier_ = new QSocketNotifier(signal_pipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        // All pending bytes are drained, so several signals that arrive before the notifier fires
        // give just one callback.
        while (::read(signal_pipe[0], &byte, 1) == 1) {
        }
        if (on_signal_)
            on_signal_();
    });
    struct sigaction action {};
    action.sa_handler = &ShutdownSignals::handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

ShutdownSignals::~ShutdownSignals()
{
    // The defaults are restored before the pipe closes, so a late signal no longer runs handle.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    delete notifier_;
    for (int &fd : signal_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}

void ShutdownSignals::handle(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signal_pipe[1], &byte, 1); // async-signal-safe
}
