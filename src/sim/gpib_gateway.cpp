#include "sim/gpib_gateway.h"

#include "sim/scpi_instrument.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>

#include <future>
#include <unordered_map>
#include <vector>

// The controller's host protocol, read independently of the program's own encoder: lines end
// with an unescaped CR or LF; ESC makes the next byte plain data; a line whose first two bytes
// are unescaped '+' is a controller command.

namespace {
constexpr char escape_char = 27;
constexpr int max_address = 30;

struct HostLine {
    bool is_command = false;
    QByteArray text;
};

// Complete lines are consumed from the buffer; a partial line (or a trailing ESC) stays.
std::vector<HostLine> take_lines(QByteArray &buffer)
{
    std::vector<HostLine> lines;
    QByteArray text;
    int plain_prefix = 0; // unescaped bytes at the start of the line, up to two
    bool prefix_open = true;
    qsizetype consumed = 0;
    for (qsizetype i = 0; i < buffer.size(); ++i) {
        const char c = buffer[i];
        if (c == escape_char) {
            if (i + 1 >= buffer.size())
                break;
            text += buffer[++i];
            prefix_open = false;
            continue;
        }
        if (c == '\r' || c == '\n') {
            if (!text.isEmpty()) {
                const bool command = plain_prefix >= 2 && text.startsWith("++");
                lines.push_back({command, command ? text.mid(2).trimmed() : text});
            }
            text.clear();
            plain_prefix = 0;
            prefix_open = true;
            consumed = i + 1;
            continue;
        }
        if (prefix_open && plain_prefix < 2)
            ++plain_prefix;
        text += c;
    }
    buffer.remove(0, consumed);
    return lines;
}
} // namespace

namespace {
// Drops the older half of a log that has reached twice its history, so a long run keeps a
// bounded log at an amortised cost.
template <class List> void keep_recent(List &log)
{
    if (log.size() >= 2 * SimGpibGateway::log_history)
        log.remove(0, log.size() - SimGpibGateway::log_history);
}
} // namespace

struct SimGpibGateway::State {
    mutable std::mutex mutex;
    std::vector<SimScpiInstrument *> instruments;
    bool silent = false;
    QList<BusMessage> bus_log;
    QList<QByteArray> commands;

    // Controller settings, as a freshly powered controller has them.
    int address = 0;
    int mode = 1;
    bool auto_read = false;
    bool eoi = true;
    int eos = 0; // 0 CR LF, 1 CR, 2 LF, 3 nothing appended to data
    bool eot_enable = false;
    int eot_char = 0;
    int read_timeout_ms = 500;

    SimScpiInstrument *instrument_at(int gpib_address) const
    {
        for (SimScpiInstrument *instrument : instruments)
            if (instrument->address() == gpib_address)
                return instrument;
        return nullptr;
    }

    // The instrument's pending reply followed by the end marker; nothing when it has none
    // (on a real bus the controller's read times out).
    QByteArray read_instrument()
    {
        SimScpiInstrument *instrument = instrument_at(address);
        QByteArray reply = instrument ? instrument->take_reply() : QByteArray();
        if (!reply.isEmpty() && eot_enable)
            reply += char(eot_char);
        return reply;
    }

    QByteArray data(const QByteArray &text)
    {
        static const char *const terminators[] = {"\r\n", "\r", "\n", ""};
        const QByteArray message = text + terminators[eos];
        keep_recent(bus_log);
        bus_log.append({address, message});
        if (SimScpiInstrument *instrument = instrument_at(address)) {
            for (QByteArray line : message.split('\n')) {
                if (line.endsWith('\r'))
                    line.chop(1);
                if (!line.isEmpty())
                    instrument->write_line(line);
            }
        }
        return auto_read ? read_instrument() : QByteArray();
    }

    // A setting command: with an argument within [low, high] it sets; without one it answers
    // the present value.
    static QByteArray setting(const QByteArray &argument, int &value, int low, int high)
    {
        if (argument.isEmpty())
            return QByteArray::number(value) + '\n';
        bool ok = false;
        const int v = argument.toInt(&ok);
        if (ok && v >= low && v <= high)
            value = v;
        return {};
    }

    QByteArray command(const QByteArray &line)
    {
        keep_recent(commands);
        commands.append(line);
        const qsizetype space = line.indexOf(' ');
        const QByteArray name = (space < 0 ? line : line.left(space)).toLower();
        const QByteArray argument = space < 0 ? QByteArray() : line.mid(space + 1).trimmed();
        const QByteArray first_argument = argument.split(' ').front();
        int flag = 0;
        if (name == "addr")
            return setting(first_argument, address, 0, max_address);
        if (name == "ver")
            return "PX2400 bench GPIB gateway (simulated) version 1.0\n";
        if (name == "read")
            return read_instrument();
        if (name == "mode")
            return setting(argument, mode, 0, 1);
        if (name == "eos")
            return setting(argument, eos, 0, 3);
        if (name == "eot_char")
            return setting(argument, eot_char, 0, 255);
        if (name == "read_tmo_ms")
            return setting(argument, read_timeout_ms, 1, 3000);
        if (name == "auto" || name == "eoi" || name == "eot_enable") {
            bool &target = name == "auto" ? auto_read : name == "eoi" ? eoi : eot_enable;
            flag = target ? 1 : 0;
            const QByteArray answer = setting(argument, flag, 0, 1);
            target = flag != 0;
            return answer;
        }
        if (name == "clr") { // Selected Device Clear: the instrument drops its pending reply
            if (SimScpiInstrument *instrument = instrument_at(address))
                instrument->take_reply();
            return {};
        }
        return {}; // ifc, loc, savecfg, ... and unknown commands: nothing to answer
    }
};

class SimGpibGateway::Thread final : public QThread {
public:
    Thread(std::shared_ptr<State> state, std::uint16_t port) : state_(std::move(state)), requested_port_(port) {}

    std::future<std::uint16_t> listening() { return listening_.get_future(); }

protected:
    void run() override
    {
        QTcpServer server;
        if (!server.listen(QHostAddress::LocalHost, requested_port_)) {
            listening_.set_value(0);
            return;
        }
        std::unordered_map<QTcpSocket *, QByteArray> buffers;
        QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
            while (QTcpSocket *socket = server.nextPendingConnection()) {
                buffers[socket];
                QObject::connect(socket, &QTcpSocket::readyRead, socket,
                                 [this, socket, &buffers] { serve(socket, buffers[socket]); });
                QObject::connect(socket, &QTcpSocket::disconnected, socket, [socket, &buffers] {
                    buffers.erase(socket);
                    socket->deleteLater();
                });
            }
        });
        listening_.set_value(server.serverPort());
        exec();
    }

private:
    void serve(QTcpSocket *socket, QByteArray &buffer)
    {
        buffer += socket->readAll();
        std::lock_guard lock(state_->mutex);
        if (state_->silent) {
            buffer.clear();
            return;
        }
        for (const HostLine &line : take_lines(buffer)) {
            const QByteArray answer = line.is_command ? state_->command(line.text) : state_->data(line.text);
            if (!answer.isEmpty())
                socket->write(answer);
        }
    }

    std::shared_ptr<State> state_;
    std::uint16_t requested_port_;
    std::promise<std::uint16_t> listening_;
};

SimGpibGateway::SimGpibGateway() : state_(std::make_shared<State>()) {}

SimGpibGateway::~SimGpibGateway() { stop(); }

void SimGpibGateway::add_instrument(SimScpiInstrument *instrument)
{
    std::lock_guard lock(state_->mutex);
    state_->instruments.push_back(instrument);
}

bool SimGpibGateway::start(std::uint16_t port)
{
    stop();
    thread_ = std::make_unique<Thread>(state_, port);
    std::future<std::uint16_t> listening = thread_->listening();
    thread_->start();
    port_ = listening.get();
    if (port_ == 0) {
        thread_->wait();
        thread_.reset();
        return false;
    }
    return true;
}

void SimGpibGateway::stop()
{
    if (!thread_)
        return;
    thread_->quit();
    thread_->wait();
    thread_.reset();
    port_ = 0;
}

void SimGpibGateway::set_silent(bool silent)
{
    std::lock_guard lock(state_->mutex);
    state_->silent = silent;
}

QList<SimGpibGateway::BusMessage> SimGpibGateway::bus_log() const
{
    std::lock_guard lock(state_->mutex);
    return state_->bus_log;
}

QList<QByteArray> SimGpibGateway::controller_commands() const
{
    std::lock_guard lock(state_->mutex);
    return state_->commands;
}

void SimGpibGateway::clear_logs()
{
    std::lock_guard lock(state_->mutex);
    state_->bus_log.clear();
    state_->commands.clear();
}

std::unique_lock<std::mutex> SimGpibGateway::lock() const { return std::unique_lock<std::mutex>(state_->mutex); }
