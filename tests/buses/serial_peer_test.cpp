// The serial port against peers nobody here wrote: pymodbus as the Modbus RTU temperature
// controller, and a pyserial instrument whose replies come in the pieces a USB-to-serial
// adapter makes. Each sits on one end of a socat null-modem pair of pseudo-terminals; the
// port opens the other end. Real time: the peers are other processes.
#include "buses/TSerialPort_unit.h"
#include "peer_process.h"

#include <gtest/gtest.h>

namespace {

class SerialPeerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(pair.ok());
        port.set_device_override(pair.a());
        ASSERT_TRUE(port.set_active(true));
        port.set_timeout(6000); // 20 polls: ample for a busy machine; a good exchange ends early
        port.set_modbus_wait_time(50);
    }

    SocatPair pair;
    TSerialPort port;
};

TEST_F(SerialPeerTest, PymodbusTemperatureControllerWithNegativeValues)
{
    PeerProcess server(peer_python(), {peer_script("modbus_rtu_server.py"), pair.b(), "-5.5", "25"});
    ASSERT_FALSE(server.wait_for_line(QStringLiteral("ready")).isNull());

    EXPECT_DOUBLE_EQ(port.read_temperature(), -5.5);
    EXPECT_FALSE(port.error()) << port.error_string().toStdString();
    EXPECT_DOUBLE_EQ(port.read_set_point(), 25.0);
    port.write_set_point(-5);
    EXPECT_FALSE(port.error()) << port.error_string().toStdString();
    EXPECT_DOUBLE_EQ(port.read_set_point(), -5.0);
    EXPECT_EQ(port.modbus_request(1, 3, 300, 1), 0xFFCE); // the raw word; read_set_point signs it

    EXPECT_EQ(port.modbus_request(1, 3, 5000, 1), 0); // beyond the registers it has
    EXPECT_TRUE(port.error());
    EXPECT_EQ(port.error_string(), "Illegal Address");

    port.set_timeout(600); // nobody answers: two polls are enough to show it
    EXPECT_EQ(port.modbus_request(2, 3, 100, 1), 0); // no slave 2 on this line
    EXPECT_EQ(port.error_string(), "No Response");
}

TEST_F(SerialPeerTest, ReplyInAdapterPiecesIsReceivedWhole)
{
    PeerProcess instrument(peer_python(), {peer_script("serial_instrument.py"), pair.b()});
    ASSERT_FALSE(instrument.wait_for_line(QStringLiteral("ready")).isNull());
    port.set_add_crlf(true);
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const QString reply = port.query(QStringLiteral("LEN? 202"));
        EXPECT_EQ(reply.size(), 202);
        EXPECT_TRUE(reply.endsWith(QStringLiteral("\r\n")));
        EXPECT_FALSE(port.error());
    }
    EXPECT_EQ(port.query(QStringLiteral("HELLO")), QStringLiteral("OK\r\n"));
}

} // namespace
