// The VISA layer below the driver: resource texts, the controller line encoding, the gateway
// setting, raw socket sessions and the serial way to the gateway.
#include "buses/prologix_protocol.h"
#include "buses/serial_device_path.h"
#include "buses/visa_gateway_settings.h"
#include "buses/visa_resource_manager.h"
#include "buses/visa_resource_name.h"
#include "buses/pty_pair.h"
#include "core/ini_file.h"
#include "sim/gpib_gateway.h"
#include "sim/scpi_instruments.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <thread>

namespace {

// Each row gives a resource text and every field the parser must produce; fields that belong to
// the other kind of resource are checked too, so a GPIB row must leave host empty and port 0, and
// a socket row must leave board and address at 0.
TEST(VisaResourceName, AcceptsTheFormsItOpens)
{
    const struct {
        const char *text;
        VisaResourceName::Kind kind;
        int board, address;
        const char *host;
        int port;
    } rows[] = {
        {"GPIB0::5::INSTR", VisaResourceName::Kind::gpib_instrument, 0, 5, "", 0},
        {"gpib::30", VisaResourceName::Kind::gpib_instrument, 0, 30, "", 0}, // board and INSTR default
        {"GPIB1::0::INSTR", VisaResourceName::Kind::gpib_instrument, 1, 0, "", 0},
        {"TCPIP0::127.0.0.1::5025::SOCKET", VisaResourceName::Kind::tcp_socket, 0, 0, "127.0.0.1", 5025},
        {"tcpip::bench-supply.lab::1::socket", VisaResourceName::Kind::tcp_socket, 0, 0, "bench-supply.lab", 1},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.text);
        // Case does not matter: "gpib::30" gives board 0 and address 30, and "tcpip::...::socket"
        // is still taken as a socket.
        const auto name = parse_visa_resource_name(QString::fromLatin1(r.text));
        ASSERT_TRUE(name.has_value());
        EXPECT_EQ(name->kind, r.kind);
        EXPECT_EQ(name->board, r.board);
        EXPECT_EQ(name->gpib_address, r.address);
        EXPECT_EQ(name->host, QString::fromLatin1(r.host));
        EXPECT_EQ(name->tcp_port, r.port);
    }
    // The builder always writes board 0 and the INSTR class, the same form the first row parses.
    EXPECT_EQ(gpib_instrument_resource(5), "GPIB0::5::INSTR");
}

// Malformed texts are refused before anything is opened: the gateway never hears of them.
TEST(VisaResourceName, MalformedTextIsRefusedWithoutOpening)
{
    const char *malformed[] = {
        "",
        "GPIB0::31::INSTR",   // primary addresses end at 30
        "GPIB0::-1::INSTR",   // no sign
        "GPIB0:: 5::INSTR",   // no blanks
        "GPIB0::5::SOCKET",   // wrong resource class
        "GPIB0::5::INSTR::X", // extra field
        "GPIB0::::INSTR",     // empty address
        "GPIB0:5",            // single colon
        "GPIBX::5::INSTR",    // board is not a number
        "ASRL1::INSTR",       // an interface this layer has not
        "TCPIP::host::0::SOCKET",
        "TCPIP::host::70000::SOCKET",
        "TCPIP::host::5025::INSTR",
        "TCPIP::::5025::SOCKET",
        "TCPIP::host;reboot::5025::SOCKET", // host names carry no other characters
        "TCPIP::host\n++rst::5025::SOCKET",
    };
    // A live gateway on loopback: any malformed text that got past the name check would be
    // recorded as controller commands.
    SimGpibGateway gateway;
    ASSERT_TRUE(gateway.start());
    VisaGatewaySettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = gateway.port();
    const VisaResourceManager manager(settings);
    for (const char *text : malformed) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse_visa_resource_name(QString::fromLatin1(text)).has_value());
        std::unique_ptr<VisaSession> session;
        // open must refuse with invalid_resource_name and leave the session pointer empty rather
        // than half-built.
        EXPECT_EQ(manager.open(QString::fromLatin1(text), 0, 0, QString(), session),
                  VisaStatus::invalid_resource_name);
        EXPECT_EQ(session, nullptr);
    }
    // Not even an address command reached the gateway for any of the rows.
    EXPECT_TRUE(gateway.controller_commands().isEmpty());

    // Well-formed, but asking for what this layer does not do.
    std::unique_ptr<VisaSession> session;
    // The arguments are resource, access mode, timeout and options; a nonzero access mode is
    // refused.
    EXPECT_EQ(manager.open("GPIB0::5::INSTR", 1, 0, QString(), session), VisaStatus::invalid_access_mode);
    // An options text such as Timeout=1 is refused as well.
    EXPECT_EQ(manager.open("GPIB0::5::INSTR", 0, 0, "Timeout=1", session), VisaStatus::invalid_options);
    // Board 1 parses, as a row above shows, but the manager has no such board and says
    // resource_not_found.
    EXPECT_EQ(manager.open("GPIB1::5::INSTR", 0, 0, QString(), session), VisaStatus::resource_not_found);
    EXPECT_TRUE(gateway.controller_commands().isEmpty());
}

// Each '+', carriage return, line feed and ESC is preceded by ESC, and one line feed ends the
// line; so "++rst" becomes ESC + ESC + rst LF, which the controller cannot read as its own
// command.
TEST(PrologixProtocol, DataLinesEscapeWhatTheControllerWouldTakeAsItsOwn)
{
    EXPECT_EQ(prologix::data_line("VOLT 5"), "VOLT 5\n");
    EXPECT_EQ(prologix::data_line("++rst"), "\x1b+\x1b+rst\n"); // never a controller command
    EXPECT_EQ(prologix::data_line("A\r\n\x1b"), "A\x1b\r\x1b\n\x1b\x1b\n");
    // Controller commands are written as they are, with no escaping.
    EXPECT_EQ(prologix::address_command(12), "++addr 12\n");
}

TEST(VisaGatewaySettings, ReadFromTheMainSection)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("PX2400.ini");
    {
        // A file at a path where nothing was written yields the defaults, which count as not
        // configured.
        IniFile empty(path);
        const VisaGatewaySettings defaults = read_visa_gateway_settings(empty, "Main");
        EXPECT_FALSE(defaults.configured());
        EXPECT_EQ(defaults, VisaGatewaySettings{});
    }
    // The same path again, after the first object has gone out of scope.
    IniFile file(path);
    // The blanks around the host are trimmed on reading, as the expectation below shows.
    file.write_string("Main", visa_gateway_host_key, " 192.168.1.20 ");
    file.write_integer("Main", visa_gateway_port_key, 1235);
    file.write_string("Main", visa_gateway_serial_key, "/dev/ttyUSB3");
    // A timeout of 0 is raised to 1 ms when read.
    file.write_integer("Main", visa_gateway_timeout_key, 0); // below the least sensible value
    const VisaGatewaySettings settings = read_visa_gateway_settings(file, "Main");
    EXPECT_TRUE(settings.configured());
    EXPECT_EQ(settings.host, "192.168.1.20");
    EXPECT_EQ(settings.port, 1235);
    EXPECT_EQ(settings.serial_device, "/dev/ttyUSB3");
    // The baud rate was never written, so 115200 is the reader's default.
    EXPECT_EQ(settings.serial_baud_rate, 115200);
    EXPECT_EQ(settings.connect_timeout_ms, 1);
}

TEST(SerialDevicePattern, ReadFromTheMainSection)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    IniFile file(dir.filePath("PX2400.ini"));
    // With the key absent the pattern is /dev/ttyS%1; port numbers count from 1, so port 1 maps to
    // index 0.
    EXPECT_EQ(read_serial_device_pattern(file, "Main"), "/dev/ttyS%1");
    file.write_string("Main", serial_device_pattern_key, "/dev/ttyUSB%1");
    EXPECT_EQ(serial_device_path(read_serial_device_pattern(file, "Main"), 1), "/dev/ttyUSB0");
}

// A raw SCPI instrument on a TCP port: answers each burst it receives with the next reply.
class RawSocketInstrument {
public:
    // The address is bound with port 0, so the system picks a free port; getsockname reads it back
    // for the resource text.
    explicit RawSocketInstrument(std::vector<std::string> replies) : replies_(std::move(replies))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        // The thread starts last, once the listener and port_ are ready.
        thread_ = std::thread([this] { run(); });
    }
    ~RawSocketInstrument()
    {
        // run looks at stop_ after each poll of at most 20 ms, so join returns soon after.
        stop_ = true;
        thread_.join();
        ::close(listener_);
    }
    int port() const { return port_; }

private:
    // Serves a single connection: it polls the listener until a client connects, then polls that
    // connection. Each read of up to 256 bytes counts as one burst and gets the next reply; once
    // the replies run out, bursts are read and left unanswered. A read of 0 or an error ends the
    // loop.
    void run()
    {
        int connection = -1;
        std::size_t next = 0;
        while (!stop_) {
            pollfd pfd{connection < 0 ? listener_ : connection, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            if (connection < 0) {
                connection = ::accept(listener_, nullptr, nullptr);
                continue;
            }
            char buffer[256];
            if (::read(connection, buffer, sizeof buffer) <= 0)
                break;
            if (next < replies_.size()) {
                const std::string &reply = replies_[next++];
                (void)!::write(connection, reply.data(), reply.size());
            }
        }
        if (connection >= 0)
            ::close(connection);
    }

    std::vector<std::string> replies_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST(VisaSocketSession, ReadsEndAtLineFeedOrCountAndNeverOutwaitTheTimeout)
{
    // The first reply holds two lines, so a read must stop at the first line feed and keep the
    // rest; the second has no line feed, so its last read can only end by timeout.
    RawSocketInstrument instrument({"1.25\nrest\n", "partial"});
    // Default settings configure no gateway; a socket resource does not use one.
    const VisaResourceManager manager{VisaGatewaySettings{}}; // sockets need no gateway
    std::unique_ptr<VisaSession> session;
    ASSERT_EQ(manager.open(QStringLiteral("TCPIP0::127.0.0.1::%1::SOCKET").arg(instrument.port()), 0, 0, QString(),
                           session),
              VisaStatus::success);
    ASSERT_EQ(session->set_timeout(5000), VisaStatus::success); // ample for a busy machine
    QByteArray reply;
    ASSERT_EQ(session->write("MEAS?\n"), VisaStatus::success);
    EXPECT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply, "1.25\n");
    // A count of 2 ends the read before any line feed; "re" here and "st\n" next show the buffered
    // bytes carry over between reads.
    EXPECT_EQ(session->read(2, reply), VisaStatus::success); // the rest waits for the next read
    EXPECT_EQ(reply, "re");
    EXPECT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply, "st\n");

    ASSERT_EQ(session->write("MEAS?\n"), VisaStatus::success);
    // "par" is taken and "tial" stays buffered for the next read.
    EXPECT_EQ(session->read(3, reply), VisaStatus::success); // the reply has arrived
    EXPECT_EQ(reply, "par");
    ASSERT_EQ(session->set_timeout(300), VisaStatus::success);
    QElapsedTimer elapsed;
    elapsed.start();
    // With no line feed, the read reports timeout yet still hands over the bytes it holds.
    EXPECT_EQ(session->read(100, reply), VisaStatus::timeout); // no line feed ever comes
    EXPECT_EQ(reply, "tial");
    // At least 250 ms shows it waited; under 3500 ms shows the new 300 ms timeout replaced the
    // earlier 5000.
    EXPECT_GE(elapsed.elapsed(), 250);
    EXPECT_LT(elapsed.elapsed(), 3500);

    // After close, further writes report session_closed.
    EXPECT_EQ(session->close(), VisaStatus::success);
    EXPECT_EQ(session->write("X\n"), VisaStatus::session_closed);
}

TEST(VisaSocketSession, HostThatRefusesFailsTheOpening)
{
    // Started and stopped only to get a loopback port with no listener left on it, so the
    // connection is refused.
    SimGpibGateway stopped;
    ASSERT_TRUE(stopped.start());
    const int port = stopped.port();
    stopped.stop();
    const VisaResourceManager manager{VisaGatewaySettings{}};
    std::unique_ptr<VisaSession> session;
    // A refused connection is reported as resource_not_found, and no session is handed out.
    EXPECT_EQ(manager.open(QStringLiteral("TCPIP::127.0.0.1::%1::SOCKET").arg(port), 0, 0, QString(), session),
              VisaStatus::resource_not_found);
    EXPECT_EQ(session, nullptr);
}

// The gateway reached over a serial line: a relay joins a pseudo-terminal to the loopback
// gateway, as a USB-attached controller would sit on /dev/ttyUSB0.
TEST(VisaGpibSession, GatewayOverASerialPort)
{
    // The supply made with 5 is the one that answers GPIB0::5::INSTR, opened below.
    SimScpiSupply supply(5);
    SimGpibGateway gateway;
    gateway.add_instrument(&supply);
    ASSERT_TRUE(gateway.start());
    PtyPair pty;
    ASSERT_TRUE(pty.ok());

    std::atomic<bool> stop{false};
    // Copies bytes both ways between the pty master and a TCP connection to the gateway; the
    // manager opens the slave path as its serial device. If the connection fails the relay returns
    // at once, and the opening below fails.
    std::thread relay([&] {
        const int tcp = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(gateway.port());
        if (::connect(tcp, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return;
        // poll rewrites revents on each call, so the same array serves every turn; bytes read from
        // index i go to index 1 - i.
        pollfd fds[2] = {{pty.master(), POLLIN, 0}, {tcp, POLLIN, 0}};
        while (!stop) {
            if (::poll(fds, 2, 20) <= 0)
                continue;
            char buffer[512];
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & POLLIN))
                    continue;
                const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
                if (n > 0)
                    (void)!::write(fds[1 - i].fd, buffer, std::size_t(n));
            }
        }
        ::close(tcp);
    });

    VisaGatewaySettings settings;
    // No host is set, so the gateway is reached only through the serial path.
    settings.serial_device = pty.path();
    settings.connect_timeout_ms = 5000; // answers at once; ample for a busy machine
    const VisaResourceManager manager(settings);
    std::unique_ptr<VisaSession> session;
    ASSERT_EQ(manager.open("GPIB0::5::INSTR", 0, 0, QString(), session), VisaStatus::success);
    session->set_timeout(5000);
    // The set command leaves no reply, so the read below gets only the answer to APPLY?.
    EXPECT_EQ(session->write("APPLY P6V,4.5,0.5\r\n"), VisaStatus::success);
    EXPECT_EQ(session->write("APPLY?\r\n"), VisaStatus::success);
    QByteArray reply;
    EXPECT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply, "4.5,0.5\n");
    // The session is dropped while the relay still runs; the relay must then be joined before the
    // pty and gateway it uses by reference are destroyed at scope end.
    session.reset();
    stop = true;
    relay.join();
}

} // namespace
