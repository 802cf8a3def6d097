/*
 * Runs the Modbus controller and the RS232 instrument behind two pseudo-terminals, linked as tty0
 * and tty1 in a temporary folder, so a program can open them as serial ports. The constructor
 * opens the terminals, makes the links and a wake-up pipe, then starts a thread. That thread polls
 * both masters, feeds what arrives to the matching simulator and writes its replies back. Any
 * failure on the way leaves a message in error and starts no thread, which ok reports. The
 * destructor stops and joins the thread before closing the descriptors.
 */
#include "sim/sim_serial_instruments.h"

#include "sim/sim_modbus_controller.h"
#include "sim/sim_rs232_instrument.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Quiet on the line longer than this ends a Modbus frame (3.5 characters at 9600 baud are
// 4 ms; a pseudo-terminal hands a frame on at once).
constexpr int frame_gap_ms = 20;

struct Terminal {
    int master = -1;
    int slave = -1; // kept open so the master never sees a hang-up between the program's opens
    QString slave_name;

    bool open()
    {
        termios raw{};
        // Raw mode: no echo or line editing, so binary Modbus frames pass through unchanged.
        cfmakeraw(&raw);
        char name[256] = {};
        if (openpty(&master, &slave, name, &raw, nullptr) != 0)
            return false;
        slave_name = QString::fromLocal8Bit(name);
        ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
        ::fcntl(master, F_SETFD, FD_CLOEXEC);
        ::fcntl(slave, F_SETFD, FD_CLOEXEC);
        return true;
    }
    void close()
    {
        if (master >= 0)
            ::close(master);
        if (slave >= 0)
            ::close(slave);
        master = slave = -1;
    }
    void write_all(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(master, bytes.constData() + done, std::size_t(bytes.size() - done));
            if (n > 0) {
                done += n;
            } else if (n < 0 && errno == EAGAIN) {
                pollfd pfd{master, POLLOUT, 0};
                ::poll(&pfd, 1, 50);
            } else if (n < 0 && errno != EINTR) {
                return;
            }
        }
    }
    QByteArray read_available() const
    {
        QByteArray bytes;
        char buffer[512];
        for (;;) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            // Stops at the first read that gives no data, since the non-blocking master returns at
            // once instead of waiting.
            if (n <= 0)
                break;
            bytes.append(buffer, n);
        }
        return bytes;
    }
};

} // namespace

struct SimSerialInstruments::State {
    // Removed, links and all, when State is destroyed.
    QTemporaryDir folder{QDir::tempPath() + QStringLiteral("/px2400-serial-XXXXXX")};
    Terminal controller_line, instrument_line;
    // Only its readiness matters: a byte written here wakes poll so that the loop checks stopping.
    int wake[2] = {-1, -1};
    std::atomic<bool> stopping{false};
    std::thread thread;
    QString error;
    SimModbusController controller;
    SimRs232Instrument instrument;

    void run();
};

void SimSerialInstruments::State::run()
{
    const auto start = std::chrono::steady_clock::now();
    // Seconds since the thread started, the time base of the controller's lag.
    const auto seconds = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(); };
    bool controller_frame_open = false;
    while (!stopping.load()) {
        pollfd fds[3] = {{controller_line.master, POLLIN, 0}, {instrument_line.master, POLLIN, 0}, {wake[0], POLLIN, 0}};
        // Waits without limit unless a Modbus frame is under way; then 20 ms of quiet counts as a
        // frame gap.
        const int n = ::poll(fds, 3, controller_frame_open ? frame_gap_ms : -1);
        if (n < 0 && errno != EINTR)
            return;
        if (n == 0 && controller_frame_open) {
            controller.frame_gap();
            controller_frame_open = false;
            continue;
        }
        if (fds[0].revents & POLLIN) {
            const QByteArray reply = controller.receive(controller_line.read_available(), seconds());
            // Input that completes no reply leaves a frame open, so the gap timer starts; a reply
            // means the frame has ended.
            controller_frame_open = reply.isEmpty();
            controller_line.write_all(reply);
        }
        if (fds[1].revents & POLLIN)
            instrument_line.write_all(instrument.receive(instrument_line.read_available()));
    }
}

SimSerialInstruments::SimSerialInstruments() : state_(std::make_unique<State>())
{
    State &s = *state_;
    if (!s.folder.isValid()) {
        s.error = QStringLiteral("cannot make a folder for the simulated serial ports: %1").arg(s.folder.errorString());
        return;
    }
    if (!s.controller_line.open() || !s.instrument_line.open()) {
        s.error = QStringLiteral("cannot open a pseudo-terminal: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    if (!QFile::link(s.controller_line.slave_name, s.folder.filePath(QStringLiteral("tty0"))) ||
        !QFile::link(s.instrument_line.slave_name, s.folder.filePath(QStringLiteral("tty1")))) {
        s.error = QStringLiteral("cannot link the simulated serial ports in %1").arg(s.folder.path());
        return;
    }
    if (::pipe2(s.wake, O_CLOEXEC) != 0) {
        s.error = QStringLiteral("cannot make a pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return;
    }
    // The thread keeps a reference to State; the unique_ptr holds it at one address, and the
    // destructor joins the thread before State goes.
    s.thread = std::thread([&s] { s.run(); });
}

SimSerialInstruments::~SimSerialInstruments()
{
    State &s = *state_;
    if (s.thread.joinable()) {
        // Set before the wake byte, so the woken loop sees it and exits.
        s.stopping = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(s.wake[1], &byte, 1);
        s.thread.join();
    }
    for (int fd : s.wake)
        if (fd >= 0)
            ::close(fd);
    s.controller_line.close();
    s.instrument_line.close();
}

// Needs both, because each failure returns before the thread starts.
bool SimSerialInstruments::ok() const { return state_->error.isEmpty() && state_->thread.joinable(); }

QString SimSerialInstruments::error() const { return state_->error; }

// %1 stands for 0 (the controller) or 1 (the instrument).
QString SimSerialInstruments::device_pattern() const { return state_->folder.filePath(QStringLiteral("tty%1")); }
