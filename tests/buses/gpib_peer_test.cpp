// The GPIB layer against a Prologix-style controller written from the controller's public
// command set (tests/buses/peers/prologix_gateway.py), not against the project's simulator:
// replies in pieces, late and slow replies, binary blocks, instruments without EOI, dropped
// connections and the controller's settings memory. Real time: the peer is another process.
#include "buses/GPIB_device_driver_unit.h"
#include "buses/visa_resource_manager.h"
#include "buses/visa_session.h"
#include "peer_process.h"
#include "scoped_gateway.h"

#include <QElapsedTimer>

#include <gtest/gtest.h>

#include <memory>

namespace {

class PeerGateway {
public:
    explicit PeerGateway(QStringList options = {})
        : process_(peer_python(), QStringList{peer_script("prologix_gateway.py")} + options)
    {
        port_ = process_.wait_for_line(QStringLiteral("port ")).toUShort();
        if (options.contains(QStringLiteral("--socket")))
            socket_port_ = process_.wait_for_line(QStringLiteral("socket ")).toUShort();
    }
    std::uint16_t port() const { return port_; }
    std::uint16_t socket_port() const { return socket_port_; }
    QStringList output() { return process_.lines(); }

    VisaGatewaySettings settings() const
    {
        VisaGatewaySettings settings;
        settings.host = QStringLiteral("127.0.0.1");
        settings.port = port_;
        settings.connect_timeout_ms = 5000;
        return settings;
    }

private:
    PeerProcess process_;
    std::uint16_t port_ = 0;
    std::uint16_t socket_port_ = 0;
};


const QString identity5 = QStringLiteral("PEER,TEST INSTRUMENT,5,1");

TEST(GpibPeer, LongReplyInPiecesIsReadToItsEndAndNeverAnswersTheNextQuery)
{
    PeerGateway gateway({"--chunk", "32", "--gap-ms", "15"}); // 301 bytes in ten pieces
    ASSERT_NE(gateway.port(), 0);
    ScopedGateway scoped(gateway.settings());
    TGPIBDeviceDriver driver;
    ASSERT_TRUE(driver.open(5));
    // The first 100 characters come back, with the error set: the reply was cut.
    QString first_hundred;
    for (int i = 0; i < 100; ++i)
        first_hundred += QChar(u'A' + i % 26);
    EXPECT_EQ(driver.query(QStringLiteral("LONG? 301")), first_hundred);
    EXPECT_TRUE(driver.error());
    driver.clear_error();
    EXPECT_EQ(driver.query(QStringLiteral("*IDN?")), identity5);
    EXPECT_EQ(driver.query(QStringLiteral("ECHO? next")), QStringLiteral("next"));
    EXPECT_FALSE(driver.error());
}

TEST(GpibPeer, ReplyAfterItsTimeoutIsDrainedBeforeTheNextExchange)
{
    PeerGateway gateway;
    ASSERT_NE(gateway.port(), 0);
    ScopedGateway scoped(gateway.settings());
    TGPIBDeviceDriver driver;
    ASSERT_TRUE(driver.open(5));
    // 300: the controller still reads when the reply comes and forwards it late;
    // 800: its read is over first and the reply stays in the instrument.
    for (const int delay_ms : {300, 800}) {
        SCOPED_TRACE(delay_ms);
        driver.set_timeout(delay_ms == 300 ? 200 : 500);
        driver.write(QStringLiteral("DELAY %1").arg(delay_ms));
        driver.query(QStringLiteral("*IDN?"));
        EXPECT_TRUE(driver.error()) << "the reply came after the timeout";
        driver.clear_error();
        driver.set_timeout(5000);
        driver.write(QStringLiteral("DELAY 0"));
        EXPECT_EQ(driver.query(QStringLiteral("ECHO? fresh")), QStringLiteral("fresh"));
        EXPECT_EQ(driver.query(QStringLiteral("*IDN?")), identity5);
        EXPECT_FALSE(driver.error());
    }
}

TEST(GpibPeer, SlowReplyWithinTheDriversTimeoutArrives)
{
    PeerGateway gateway;
    ASSERT_NE(gateway.port(), 0);
    ScopedGateway scoped(gateway.settings());
    TGPIBDeviceDriver driver;
    ASSERT_TRUE(driver.open(5));
    ASSERT_EQ(driver.timeout(), 5000);
    driver.write(QStringLiteral("DELAY 3800")); // longer than any controller read timeout
    EXPECT_EQ(driver.query(QStringLiteral("*IDN?")), identity5);
    EXPECT_FALSE(driver.error());
}

TEST(GpibPeer, ControllerSettingsAreNeverWrittenToItsMemory)
{
    PeerGateway gateway;
    ASSERT_NE(gateway.port(), 0);
    ScopedGateway scoped(gateway.settings());
    TGPIBDeviceDriver driver;
    for (const int address : {5, 7, 5}) {
        ASSERT_TRUE(driver.open(address));
        EXPECT_EQ(driver.query(QStringLiteral("*IDN?")), QStringLiteral("PEER,TEST INSTRUMENT,%1,1").arg(address));
    }
    const QStringList output = gateway.output();
    QStringList commands;
    for (const QString &line : output)
        if (line.startsWith(QStringLiteral("cmd ")))
            commands << line.mid(4);
    ASSERT_FALSE(commands.isEmpty());
    EXPECT_EQ(commands.front(), QStringLiteral("savecfg 0"));
    EXPECT_TRUE(output.filter(QStringLiteral("eeprom-write")).isEmpty()) << output.join('\n').toStdString();
}

// Sessions straight from the resource manager, as a program reads binary data.
std::unique_ptr<VisaSession> open_session(const VisaGatewaySettings &settings, const QString &resource)
{
    const VisaResourceManager manager(settings);
    std::unique_ptr<VisaSession> session;
    if (manager.open(resource, VisaResourceManager::no_lock, 0, QString(), session) != VisaStatus::success)
        return nullptr;
    session->set_timeout(5000);
    return session;
}

QByteArray definite_block(int length)
{
    QByteArray payload;
    for (int i = 0; i < length; ++i)
        payload.append(char(i % 256)); // holds 0x04 (the controller's end marker) and line feeds
    const QByteArray digits = QByteArray::number(length);
    return "#" + QByteArray::number(digits.size()) + digits + payload + "\n";
}

TEST(GpibPeer, DefiniteLengthBlocksAreReadByTheirLengthAndTextStaysText)
{
    PeerGateway gateway({"--chunk", "64", "--gap-ms", "2"});
    ASSERT_NE(gateway.port(), 0);
    std::unique_ptr<VisaSession> session = open_session(gateway.settings(), QStringLiteral("GPIB0::5::INSTR"));
    ASSERT_NE(session, nullptr);
    QByteArray reply;
    ASSERT_EQ(session->write("BLOCK? 600"), VisaStatus::success);
    ASSERT_EQ(session->read(10000, reply), VisaStatus::success);
    EXPECT_TRUE(session->last_read_ended());
    EXPECT_EQ(reply, definite_block(600));
    ASSERT_EQ(session->write("*IDN?"), VisaStatus::success);
    ASSERT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply, identity5.toLatin1() + "\n");
}

TEST(GpibPeer, ReadingToLineFeedServesInstrumentsWithoutEoi)
{
    PeerGateway gateway;
    ASSERT_NE(gateway.port(), 0);
    std::unique_ptr<VisaSession> session = open_session(gateway.settings(), QStringLiteral("GPIB0::5::INSTR"));
    ASSERT_NE(session, nullptr);
    ASSERT_EQ(session->write("EOI 0"), VisaStatus::success);
    session->set_read_to_line_feed(true);
    QByteArray reply;
    ASSERT_EQ(session->write("*IDN?"), VisaStatus::success);
    ASSERT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply, identity5.toLatin1() + "\n");
    // A block's own line feeds do not end it.
    ASSERT_EQ(session->write("BLOCK? 300"), VisaStatus::success);
    ASSERT_EQ(session->read(10000, reply), VisaStatus::success);
    EXPECT_EQ(reply, definite_block(300));
    ASSERT_EQ(session->write("ECHO? after"), VisaStatus::success);
    ASSERT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply, "after\n");
}

TEST(GpibPeer, DroppedConnectionIsReportedOnceAndTheNextCallConnectsAgain)
{
    PeerGateway gateway;
    ASSERT_NE(gateway.port(), 0);
    ScopedGateway scoped(gateway.settings());
    TGPIBDeviceDriver driver;
    ASSERT_TRUE(driver.open(5));
    ASSERT_EQ(driver.query(QStringLiteral("*IDN?")), identity5);

    // Dropped while idle: at most the call that meets the drop fails.
    driver.write(QStringLiteral("DROP"));
    EXPECT_FALSE(driver.error());
    QString reply = driver.query(QStringLiteral("*IDN?"));
    if (driver.error()) {
        driver.clear_error();
        reply = driver.query(QStringLiteral("*IDN?"));
    }
    EXPECT_EQ(reply, identity5);
    EXPECT_FALSE(driver.error());

    // Dropped in the middle of a reply: that query fails as soon as the connection closes (not
    // after the 5 s timeout), and the next one works.
    QElapsedTimer dropped;
    dropped.start();
    driver.query(QStringLiteral("DROPMID? 60"));
    EXPECT_TRUE(driver.error());
    EXPECT_LT(dropped.elapsed(), 1500);
    driver.clear_error();
    EXPECT_EQ(driver.query(QStringLiteral("*IDN?")), identity5);
    EXPECT_EQ(driver.query(QStringLiteral("ECHO? still")), QStringLiteral("still"));
    EXPECT_FALSE(driver.error());
    EXPECT_GE(gateway.output().filter(QStringLiteral("connected")).size(), 3);
}

TEST(GpibPeer, ConnectionClosedInTheMiddleOfAReplyFailsThatCallSoon)
{
    // The gateway closes the connection half way through a reply: in the part the driver
    // keeps, past it while the rest is drained, and with the reply coming in pieces. Each
    // query fails long before its 5 s timeout, and the next call connects again.
    const struct {
        const char *why;
        QStringList options;
        int bytes;
    } cases[] = {
        {"closed inside the kept part", {}, 60},
        {"closed while the rest of a long reply is drained", {}, 301},
        {"closed between pieces", {"--chunk", "16", "--gap-ms", "20"}, 301},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.why);
        PeerGateway gateway(c.options);
        ASSERT_NE(gateway.port(), 0);
        ScopedGateway scoped(gateway.settings());
        TGPIBDeviceDriver driver;
        ASSERT_TRUE(driver.open(5));
        ASSERT_EQ(driver.query(QStringLiteral("*IDN?")), identity5);
        for (const bool value : {false, true}) {
            QElapsedTimer dropped;
            dropped.start();
            const QString query = QStringLiteral("DROPMID? %1").arg(c.bytes);
            if (value)
                driver.query_value(query);
            else
                driver.query(query);
            EXPECT_TRUE(driver.error());
            EXPECT_LT(dropped.elapsed(), 2500) << "the call waited for its timeout";
            driver.clear_error();
            EXPECT_EQ(driver.query(QStringLiteral("ECHO? again")), QStringLiteral("again"));
            EXPECT_FALSE(driver.error());
        }
    }
}

TEST(SocketPeer, LateAndLongRepliesNeverAnswerTheNextQuery)
{
    PeerGateway peer({"--socket"});
    ASSERT_NE(peer.socket_port(), 0);
    std::unique_ptr<VisaSession> session =
        open_session(VisaGatewaySettings{}, QStringLiteral("TCPIP::127.0.0.1::%1::SOCKET").arg(peer.socket_port()));
    ASSERT_NE(session, nullptr);
    QByteArray reply;
    ASSERT_EQ(session->write("LONG? 301\n"), VisaStatus::success);
    ASSERT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply.size(), 100);
    EXPECT_FALSE(session->last_read_ended());
    ASSERT_EQ(session->write("ECHO? one\n"), VisaStatus::success);
    ASSERT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply, "one\n");

    ASSERT_EQ(session->write("DELAY 800\n"), VisaStatus::success);
    session->set_timeout(500);
    ASSERT_EQ(session->write("*IDN?\n"), VisaStatus::success);
    EXPECT_EQ(session->read(100, reply), VisaStatus::timeout);
    session->set_timeout(5000);
    ASSERT_EQ(session->write("DELAY 0\n"), VisaStatus::success);
    ASSERT_EQ(session->write("ECHO? fresh\n"), VisaStatus::success);
    ASSERT_EQ(session->read(100, reply), VisaStatus::success);
    EXPECT_EQ(reply, "fresh\n");
}

} // namespace
