#pragma once
// SimGpibGateway: a Prologix-compatible GPIB controller on loopback TCP for the VISA layer,
// routing data lines to simulated SCPI instruments by GPIB address. It runs its own thread so
// that the program's blocking VISA calls on the window thread are served meanwhile.
//
// Listens on 127.0.0.1 only. Controller state (address, EOS mode, EOT marker, ...) belongs to
// the gateway, as it belongs to the one physical controller. Instruments are not owned; while
// the gateway runs they are touched on its thread, so inspect them under lock().

#include <QByteArray>
#include <QList>

#include <cstdint>
#include <memory>
#include <mutex>

class SimScpiInstrument;

class SimGpibGateway {
public:
    // One message as it crossed the simulated bus to an instrument, terminator included.
    struct BusMessage {
        int address = 0;
        QByteArray bytes;
    };

    SimGpibGateway();
    ~SimGpibGateway(); // stops
    SimGpibGateway(const SimGpibGateway &) = delete;
    SimGpibGateway &operator=(const SimGpibGateway &) = delete;

    // Instruments are looked up by their address(); add them before or while running.
    void add_instrument(SimScpiInstrument *instrument);

    // Starts listening on 127.0.0.1:port (0 = any free port); false when it cannot.
    bool start(std::uint16_t port = 0);
    void stop();
    std::uint16_t port() const { return port_; } // 0 when not listening

    // Silent: connections are accepted and their bytes read, but nothing is ever answered,
    // not even the controller's version query.
    void set_silent(bool silent);

    std::unique_lock<std::mutex> lock() const;
    // The logs keep at least the last log_history entries each (older ones are dropped).
    static constexpr qsizetype log_history = 4096;
    QList<BusMessage> bus_log() const;           // messages delivered to instruments
    QList<QByteArray> controller_commands() const; // "++" commands received, without "++"
    void clear_logs();

    struct State; // shared with the gateway thread

private:
    std::shared_ptr<State> state_;
    class Thread;
    std::unique_ptr<Thread> thread_;
    std::uint16_t port_ = 0;
};
