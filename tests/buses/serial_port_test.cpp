// TSerialPort over a pseudo-terminal pair: text exchanges with a scripted peer, Modbus against
// libmodbus as an independent RTU slave, and ports that are not there.
#include "buses/TSerialPort_unit.h"
#include "buses/modbus_rtu.h"
#include "buses/serial_device_path.h"
#include "core/clock.h"
#include "core/delay.h"
#include "buses/pty_pair.h"

#include <gtest/gtest.h>
#include <modbus/modbus.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMetaProperty>

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace {

std::string hex(const std::string &bytes)
{
    return QByteArray::fromStdString(bytes).toHex(' ').toStdString();
}

// Pumps events until done() holds or limit_ms of real time passed; whether it held. Real
// time, so that a test's manual clock stays where the test put it.
bool wait_until(const std::function<bool()> &done, int limit_ms = 10000)
{
    QElapsedTimer elapsed;
    elapsed.start();
    for (;;) {
        QCoreApplication::processEvents();
        if (done())
            return true;
        if (elapsed.elapsed() > limit_ms)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

// A peer that answers each burst the port writes with the next scripted reply (an empty
// reply stays silent) and records what it received.
class ScriptedPeer {
public:
    ScriptedPeer(const PtyPair &pty, std::vector<std::string> replies)
        : pty_(pty), replies_(std::move(replies)), thread_([this] { run(); })
    {
    }
    ~ScriptedPeer()
    {
        stop_ = true;
        thread_.join();
    }
    std::vector<std::string> received()
    {
        std::lock_guard lock(mutex_);
        return received_;
    }

private:
    void run()
    {
        std::size_t next = 0;
        while (!stop_) {
            const std::string burst = pty_.read_burst(30, 100);
            if (burst.empty())
                continue;
            {
                std::lock_guard lock(mutex_);
                received_.push_back(burst);
            }
            if (next < replies_.size())
                pty_.write(replies_[next++]);
        }
    }

    const PtyPair &pty_;
    std::vector<std::string> replies_;
    std::mutex mutex_;
    std::vector<std::string> received_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// libmodbus as the RTU slave with address 1 on the master side of the pair: holding register
// 100 is the temperature (23.5 C), 300 the set point (25.0 C); other registers are unmapped.
class ModbusSlave {
public:
    explicit ModbusSlave(const PtyPair &pty)
    {
        ctx_ = modbus_new_rtu("/dev/null", 9600, 'N', 8, 1); // the device name is never opened
        modbus_set_slave(ctx_, 1);
        modbus_set_socket(ctx_, pty.master());
        map_ = modbus_mapping_new_start_address(0, 0, 0, 0, 100, 201, 0, 0);
        map_->tab_registers[0] = 235;
        map_->tab_registers[200] = 250;
        thread_ = std::thread([this, fd = pty.master()] { run(fd); });
    }
    ~ModbusSlave()
    {
        stop_ = true;
        thread_.join();
        modbus_mapping_free(map_);
        modbus_free(ctx_); // the descriptor belongs to the pty pair
    }
    std::vector<std::string> requests()
    {
        std::lock_guard lock(mutex_);
        return requests_;
    }
    int set_point_register()
    {
        std::lock_guard lock(mutex_);
        return map_->tab_registers[200];
    }

private:
    void run(int fd)
    {
        std::uint8_t query[MODBUS_RTU_MAX_ADU_LENGTH];
        while (!stop_) {
            pollfd pfd{fd, POLLIN, 0};
            if (::poll(&pfd, 1, 20) <= 0)
                continue;
            const int length = modbus_receive(ctx_, query);
            if (length <= 0)
                continue; // a request for another slave, or a broken frame
            std::lock_guard lock(mutex_);
            requests_.emplace_back(reinterpret_cast<const char *>(query), std::size_t(length));
            modbus_reply(ctx_, query, length, map_);
        }
    }

    modbus_t *ctx_ = nullptr;
    modbus_mapping_t *map_ = nullptr;
    std::mutex mutex_;
    std::vector<std::string> requests_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pty.ok());
        port.set_device_override(pty.path());
        ASSERT_TRUE(port.set_active(true));
        // 20 polls of 100 ms: a peer on a busy machine has two seconds to answer, and a good
        // exchange ends as soon as its reply is complete.
        port.set_timeout(6000);
        port.set_modbus_wait_time(50);
    }

    PtyPair pty;
    TSerialPort port;
};

TEST_F(SerialPortTest, QueryWithAndWithoutLineEnd)
{
    ScriptedPeer peer(pty, {"PX,1.5\r\n", "2.25\r\n", "not a number\r\n"});
    EXPECT_EQ(port.query("*IDN?"), "PX,1.5\r\n");
    port.set_add_crlf(true);
    EXPECT_DOUBLE_EQ(port.query_value("MEAS?"), 2.25);
    EXPECT_DOUBLE_EQ(port.query_value("MEAS?"), 0.0);
    EXPECT_FALSE(port.error()); // a reply that is not a number is no failure of the port
    const std::vector<std::string> received = peer.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0], "*IDN?");
    EXPECT_EQ(received[1], "MEAS?\r\n");
}

TEST_F(SerialPortTest, SentTextIsCutTo255CharactersLineEndIncluded)
{
    ScriptedPeer peer(pty, {});
    port.set_add_crlf(true);
    const struct {
        int length;
        std::string expected_end;
    } rows[] = {
        {300, "A"},  // cut to 255; no room for the line end
        {255, "A"},  // exactly full: the line end is left out
        {254, "\r"}, // room for the carriage return only
        {253, "\r\n"},
    };
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        port.send(QString(rows[i].length, QLatin1Char('A')));
        // One send at a time, so that the peer can never see two as one burst.
        ASSERT_TRUE(wait_until([&] { return peer.received().size() == i + 1; }));
    }
    const std::vector<std::string> received = peer.received();
    ASSERT_EQ(received.size(), std::size(rows));
    for (std::size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE(rows[i].length);
        EXPECT_EQ(received[i].size(), std::min(255u, unsigned(rows[i].length + 2)));
        EXPECT_TRUE(received[i].ends_with(rows[i].expected_end));
    }
}

TEST_F(SerialPortTest, SilentPeerGivesRs232ErrorAfterTimeoutDiv300Polls)
{
    ManualClock clock;
    ScopedClock use(clock);
    port.set_timeout(5000);
    EXPECT_EQ(port.query("*IDN?"), "RS232 Error");
    EXPECT_EQ(clock.now_ms(), 1600); // 16 polls of 100 ms, about a third of the timeout
    EXPECT_TRUE(port.error());
    EXPECT_EQ(port.error_code(), 10);
    EXPECT_EQ(port.error_string(), "RS232 Error");
    // The flag is sticky until cleared, even across a later good exchange.
    pty.write("21.5\r\n");
    ASSERT_TRUE(wait_until([&] { return pty.unread_by_program() == 0; }));
    EXPECT_EQ(port.receive(), "21.5\r\n");
    EXPECT_TRUE(port.error());
    EXPECT_EQ(port.error_code(), 10);
    port.clear_error();
    EXPECT_FALSE(port.error());
}

// A reply that completes during the last 100 ms wait is returned, not reported as a timeout.
TEST_F(SerialPortTest, ReplyCompletedDuringTheLastWaitIsReceived)
{
    ManualClock clock;
    ScopedClock use(clock);
    port.set_timeout(300); // one poll: a look, one wait of 100 ms, and the look after it
    pty.write("21.5\r\n");
    // The port takes the bytes in at the present time; their quiet gap has not passed yet.
    ASSERT_TRUE(wait_until([&] { return pty.unread_by_program() == 0; }));
    const std::int64_t before_ms = clock.now_ms();
    EXPECT_EQ(port.receive(), "21.5\r\n");
    EXPECT_FALSE(port.error());
    EXPECT_EQ(clock.now_ms() - before_ms, 100);
}

// A device that keeps talking between exchanges: the port keeps no more of a chunk than can
// become the received text.
TEST_F(SerialPortTest, TalkativeDeviceBetweenExchangesIsHeldToOneText)
{
    // Far more than the terminal buffers: written from a thread while this one reads, without
    // ever blocking, so a port that stopped reading fails the test instead of hanging it.
    std::atomic<bool> written{false};
    std::atomic<bool> give_up{false};
    std::thread talker([&] {
        const int flags = ::fcntl(pty.master(), F_GETFL);
        ::fcntl(pty.master(), F_SETFL, flags | O_NONBLOCK);
        const std::string chunk(500, 'x');
        for (int sent = 0; sent < 20000 && !give_up;) {
            const ssize_t n = ::write(pty.master(), chunk.data(), chunk.size());
            if (n > 0)
                sent += int(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ::fcntl(pty.master(), F_SETFL, flags);
        written = true;
    });
    const bool taken = wait_until([&] { return written && pty.unread_by_program() == 0; });
    give_up = true;
    talker.join();
    ASSERT_TRUE(taken);
    EXPECT_EQ(port.arriving_bytes(), TSerialPort::max_text);
}

TEST_F(SerialPortTest, ModbusAgainstLibmodbusSlave)
{
    ModbusSlave slave(pty);
    EXPECT_DOUBLE_EQ(port.read_temperature(), 23.5);
    EXPECT_FALSE(port.error());
    EXPECT_EQ(port.error_string(), "OK");
    EXPECT_DOUBLE_EQ(port.read_set_point(), 25.0);
    port.write_set_point(31.2);
    EXPECT_FALSE(port.error());
    EXPECT_EQ(slave.set_point_register(), 312);
    EXPECT_DOUBLE_EQ(port.read_set_point(), 31.2);
    port.write_set_point(25);

    const std::vector<std::string> requests = slave.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(hex(requests[0]), "01 03 00 64 00 01 c5 d5");
    EXPECT_EQ(hex(requests[1]), "01 03 01 2c 00 01 44 3f");
    EXPECT_EQ(hex(requests[4]), "01 06 01 2c 00 fa c9 bc");
}

TEST_F(SerialPortTest, ModbusExceptionAndNoReplyFromLibmodbusSlave)
{
    ModbusSlave slave(pty);
    EXPECT_EQ(port.modbus_request(1, 3, 5000, 1), 0); // an unmapped register
    EXPECT_TRUE(port.error());
    EXPECT_EQ(port.error_code(), 2);
    EXPECT_EQ(port.error_string(), "Illegal Address");

    EXPECT_DOUBLE_EQ(port.read_temperature(), 23.5); // a good reply clears the flag
    EXPECT_FALSE(port.error());

    // Last: on a shared bus libmodbus then ignores the next frame as the other slave's reply.
    port.set_timeout(600); // nobody answers: two polls are enough to show it
    EXPECT_EQ(port.modbus_request(2, 3, 100, 1), 0); // nobody answers address 2
    EXPECT_EQ(port.error_code(), 9);
    EXPECT_EQ(port.error_string(), "No Response");
}

TEST_F(SerialPortTest, ModbusCorruptedAndShortReplies)
{
    // Frames with a good CRC are built with modbus_rtu's CRC, which the libmodbus tests check.
    const auto framed = [](std::string body) {
        const std::uint16_t crc = modbus_rtu::crc16(QByteArray::fromStdString(body));
        return body + char(crc & 0xFF) + char(crc >> 8);
    };
    const struct {
        const char *why;
        std::string reply;
        const char *error;
    } rows[] = {
        {"CRC bytes damaged", std::string("\x01\x03\x02\x00\xEB\x00\x00", 7), "Bad CRC"},
        {"one byte", std::string("\x01", 1), "Bad CRC"},
        {"two bytes", std::string("\x01\x03", 2), "Bad CRC"},
        {"another slave's reply", framed(std::string("\x02\x03\x02\x00\xEB", 5)), "No Response"},
        {"another function's reply", framed(std::string("\x01\x04\x02\x00\xEB", 5)), "Unknown Error"},
    };
    std::vector<std::string> replies;
    for (const auto &row : rows)
        replies.push_back(row.reply);
    ScriptedPeer peer(pty, replies);
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        EXPECT_DOUBLE_EQ(port.read_temperature(), 0.0);
        EXPECT_TRUE(port.error());
        EXPECT_EQ(port.error_string(), row.error);
    }
}

QStringList published_properties(const QObject &object)
{
    const QMetaObject *meta = object.metaObject();
    QStringList names;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        names << QString::fromLatin1(meta->property(i).name());
    return names;
}

TEST(SerialPort, PublishedPropertiesInOrderAndValuesAtCreation)
{
    TSerialPort port;
    EXPECT_EQ(published_properties(port),
              QStringList({"error", "error_code", "error_string", "comm_port", "baud_rate", "parity", "stop_bits",
                           "data_bits", "flow_control", "add_crlf", "timeout", "dtr_state", "rts_state",
                           "modbus_wait_time"}));
    EXPECT_FALSE(port.error());
    EXPECT_EQ(port.error_code(), 0);
    EXPECT_EQ(port.property("error_string").toString(), "OK");
    EXPECT_EQ(port.timeout(), 5000);
    EXPECT_EQ(port.modbus_wait_time(), 1500);
    EXPECT_EQ(port.baud_rate(), 9600);
    EXPECT_EQ(port.stop_bits(), 1);
    EXPECT_EQ(port.data_bits(), 8);
    EXPECT_FALSE(port.add_crlf());
    // Written through the property system as a script's settings would be.
    EXPECT_TRUE(port.setProperty("baud_rate", 4800));
    EXPECT_EQ(port.property("baud_rate").toInt(), 9600);
    EXPECT_TRUE(port.setProperty("stop_bits", QVariant::fromValue(std::uint8_t(2))));
    EXPECT_EQ(port.property("stop_bits").value<std::uint8_t>(), 2);
}

TEST(SerialPort, BaudRateStopBitsAndParityRules)
{
    TSerialPort port;
    const std::pair<int, int> baud_rows[] = {{4800, 9600}, {110, 110}, {12800, 12800}, {56000, 56000},
                                             {115200, 115200}, {0, 9600}, {-1, 9600}, {230400, 9600}};
    for (const auto &[set, read] : baud_rows) {
        port.set_baud_rate(set);
        EXPECT_EQ(port.baud_rate(), read) << set;
    }
    const std::pair<int, int> stop_rows[] = {{1, 1}, {2, 2}, {3, 1}, {0, 1}};
    for (const auto &[set, read] : stop_rows) {
        port.set_stop_bits(std::uint8_t(set));
        EXPECT_EQ(port.stop_bits(), read) << set;
    }
    for (int parity = 0; parity <= 4; ++parity) {
        port.set_parity(parity);
        EXPECT_EQ(port.parity(), parity);
    }
    port.set_parity(9);
    EXPECT_EQ(port.parity(), 0);
}

TEST(SerialPort, DevicePathOfPortNumber)
{
    const struct {
        const char *pattern;
        int port;
        const char *path;
    } rows[] = {
        {"/dev/ttyS%1", 1, "/dev/ttyS0"},
        {"/dev/ttyS%1", 2, "/dev/ttyS1"},
        {"/dev/ttyUSB", 3, "/dev/ttyUSB2"}, // no placeholder: the index is appended
        {"/dev/serial/by-id/bench-%1-port", 12, "/dev/serial/by-id/bench-11-port"},
        {"/dev/ttyS%1", 0, ""}, // there is no port 0
    };
    for (const auto &r : rows)
        EXPECT_EQ(serial_device_path(QString::fromLatin1(r.pattern), r.port), QString::fromLatin1(r.path));
}

// A device that is missing or cannot be opened fails at once: no polling, no waiting.
TEST(SerialPort, MissingDeviceFailsWithoutWaiting)
{
    ManualClock clock;
    ScopedClock use(clock);
    TSerialPort port;
    for (const QString &device : {QStringLiteral("/nonexistent/ttyX0"), QStringLiteral("/dev/null")}) {
        SCOPED_TRACE(device.toStdString());
        port.set_device_override(device);
        port.clear_error();
        EXPECT_EQ(port.query("*IDN?"), "RS232 Error");
        EXPECT_EQ(port.error_code(), 10);
        port.clear_error();
        port.send("*RST"); // nothing can be sent: that is an error too
        EXPECT_TRUE(port.error());
        EXPECT_EQ(port.error_code(), 10);
        EXPECT_EQ(port.modbus_request(1, 3, 100, 1), 0);
        EXPECT_EQ(port.error_code(), 9);
        EXPECT_EQ(clock.now_ms(), 0);
    }
    port.set_device_override(QString());
    port.set_comm_port(0); // maps to no device at all
    EXPECT_EQ(port.device_name(), QString());
    EXPECT_EQ(port.query("x"), "RS232 Error");
    EXPECT_EQ(clock.now_ms(), 0);
}

} // namespace
