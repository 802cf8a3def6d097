// TGPIBDeviceDriver through the VISA layer against the simulated Prologix-compatible gateway on
// loopback: opening, the bytes that reach the bus, reply trimming, failures and bounded waits.
#include "buses/GPIB_device_driver_unit.h"
#include "buses/visa_resource_manager.h"
#include "sim/gpib_gateway.h"
#include "sim/scpi_instruments.h"
#include "scoped_gateway.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QMetaProperty>

namespace {

// An instrument that answers every line with one fixed reply: shapes of reply the real
// instruments never make.
class CannedInstrument final : public SimScpiInstrument {
public:
    CannedInstrument(int address, QByteArray reply) : address_(address), reply_(std::move(reply)) {}
    int address() const override { return address_; }
    void write_line(const QByteArray &) override { pending_ = reply_; }
    QByteArray take_reply() override { return std::exchange(pending_, QByteArray()); }
    void set_reply(QByteArray reply) { reply_ = std::move(reply); }

private:
    int address_;
    QByteArray reply_;
    QByteArray pending_;
};


// A gateway that answers is found as soon as it answers; the generous default only matters on
// a busy machine.
VisaGatewaySettings loopback(std::uint16_t port, int connect_timeout_ms = 5000)
{
    VisaGatewaySettings settings;
    settings.host = QStringLiteral("127.0.0.1");
    settings.port = port;
    settings.connect_timeout_ms = connect_timeout_ms;
    return settings;
}

class GpibDriverTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        gateway.add_instrument(&supply);
        gateway.add_instrument(&load);
        gateway.add_instrument(&canned);
        ASSERT_TRUE(gateway.start());
        scoped = std::make_unique<ScopedGateway>(loopback(gateway.port()));
    }

    SimScpiSupply supply{5};
    SimScpiLoad load{6};
    CannedInstrument canned{9, "1.500\r\n"};
    SimGpibGateway gateway;
    std::unique_ptr<ScopedGateway> scoped;
};

TEST(GpibDriver, PublishedPropertiesInOrderAndStartingValues)
{
    TGPIBDeviceDriver driver;
    const QMetaObject *meta = driver.metaObject();
    QStringList names;
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i)
        names << QString::fromLatin1(meta->property(i).name());
    EXPECT_EQ(names, QStringList({"address", "add_cr_lf", "is_open", "timeout", "error"}));
    EXPECT_EQ(driver.address(), 0);
    EXPECT_FALSE(driver.add_cr_lf());
    EXPECT_FALSE(driver.is_open());
    EXPECT_FALSE(driver.error());
}

TEST_F(GpibDriverTest, OpeningUsesTheResourceNameAndSetsTimeout5000)
{
    TGPIBDeviceDriver driver;
    EXPECT_FALSE(driver.is_open());
    ASSERT_TRUE(driver.open(5));
    EXPECT_TRUE(driver.is_open());
    EXPECT_EQ(driver.address(), 5);
    EXPECT_EQ(driver.resource_name(), "GPIB0::5::INSTR");
    EXPECT_EQ(driver.timeout(), 5000);

    driver.set_timeout(250);
    ASSERT_TRUE(driver.open(6)); // reopening at another address sets the timeout again
    EXPECT_EQ(driver.resource_name(), "GPIB0::6::INSTR");
    EXPECT_EQ(driver.timeout(), 5000);
    driver.write("CURRENT 2");
    EXPECT_EQ(driver.query("CURR?"), "2"); // answered in order: the write has arrived
    EXPECT_FALSE(driver.error());
    EXPECT_TRUE(gateway.controller_commands().contains("addr 6"));
    {
        auto inspect = gateway.lock();
        EXPECT_DOUBLE_EQ(load.current(), 2.0);
    }
    driver.close();
    EXPECT_FALSE(driver.is_open());
}

TEST_F(GpibDriverTest, WrittenTextReachesTheBusExactly)
{
    TGPIBDeviceDriver driver;
    ASSERT_TRUE(driver.open(5));
    const struct {
        bool add_cr_lf;
        const char *text;
        QByteArray on_bus;
    } rows[] = {
        {true, "VOLT 5", "VOLT 5\r\n"},
        {false, "VOLT 5", "VOLT 5"},
        // '+', CR and ESC are escaped on the way to the controller and arrive as written.
        {false, "APPLY P6V,+5.5,+1", "APPLY P6V,+5.5,+1"},
        {false, "A\rB\x1b", "A\rB\x1b"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.text);
        gateway.clear_logs();
        driver.set_add_cr_lf(row.add_cr_lf);
        driver.write(QString::fromLatin1(row.text));
        EXPECT_FALSE(driver.error());
        // The controller handles lines in order: a query after the write proves it arrived.
        (void)driver.query("*IDN?");
        const QList<SimGpibGateway::BusMessage> log = gateway.bus_log();
        ASSERT_FALSE(log.isEmpty());
        EXPECT_EQ(log.front().address, 5);
        EXPECT_EQ(log.front().bytes, row.on_bus);
    }
    auto inspect = gateway.lock();
    EXPECT_DOUBLE_EQ(supply.voltage(), 5.5);
    EXPECT_DOUBLE_EQ(supply.current_limit(), 1.0);
}

TEST_F(GpibDriverTest, RepliesAreCutAtLineFeedThenCarriageReturn)
{
    TGPIBDeviceDriver driver;
    ASSERT_TRUE(driver.open(9));
    const struct {
        const char *why;
        QByteArray reply;
        QString text;
        bool text_error;
        double value;
        bool value_error;
    } rows[] = {
        {"number with CR LF", "1.500\r\n", "1.500", false, 1.5, false},
        {"no line feed: no text", "1.500", "", false, 0, true},
        {"text is not a number", "OVLD\n", "OVLD", false, 0, true},
        {"blanks and exponent", " 2.5E-3 \n", " 2.5E-3 ", false, 0.0025, false},
        {"carriage return inside", "A\rB\n", "A", false, 0, true},
        {"100 characters fit", QByteArray(99, 'x') + '\n', QString(99, 'x'), false, 0, true},
        {"longer than 100 characters: cut, with the error", QByteArray(150, '7') + '\n', QString(100, '7'), true, 0, true},
        {"cut inside a CR LF", QByteArray(100, 'y') + "\r\n", QString(100, 'y'), true, 0, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        canned.set_reply(row.reply);
        driver.clear_error();
        EXPECT_EQ(driver.query("READ?"), row.text);
        EXPECT_EQ(driver.error(), row.text_error);
        driver.clear_error();
        EXPECT_DOUBLE_EQ(driver.query_value("READ?"), row.value);
        EXPECT_EQ(driver.error(), row.value_error);
    }
    // A real instrument's query, and the sticky flag: it stays until cleared.
    ASSERT_TRUE(driver.open(5));
    EXPECT_TRUE(driver.error());
    EXPECT_EQ(driver.query("*IDN?"), QString());
    driver.clear_error();
    EXPECT_TRUE(driver.query("*IDN?").startsWith("PX2400 BENCH,SIMULATED SUPPLY,5"));
    driver.write("APPLY P6V,3.25,1");
    driver.write("OUTPUT ON");
    EXPECT_DOUBLE_EQ(driver.query_value("MEAS:VOLT?"), 3.25);
    EXPECT_FALSE(driver.error());
}

TEST_F(GpibDriverTest, ClosedDriverOnlySetsError)
{
    TGPIBDeviceDriver driver;
    EXPECT_EQ(driver.query("*IDN?"), QString());
    EXPECT_TRUE(driver.error());
    driver.clear_error();
    EXPECT_DOUBLE_EQ(driver.query_value("MEAS:VOLT?"), 0.0);
    EXPECT_TRUE(driver.error());
    driver.clear_error();
    driver.write("VOLT 1");
    EXPECT_TRUE(driver.error());
    driver.clear_error();
    EXPECT_EQ(driver.read(100), QString());
    EXPECT_TRUE(driver.error());
    EXPECT_TRUE(gateway.bus_log().isEmpty());

    ASSERT_TRUE(driver.open(5));
    driver.close();
    driver.clear_error();
    driver.write("VOLT 1");
    EXPECT_TRUE(driver.error());
    EXPECT_TRUE(gateway.bus_log().isEmpty());
}

TEST_F(GpibDriverTest, InstrumentThatNeverAnswersFailsTheReadWithinItsTimeout)
{
    TGPIBDeviceDriver driver;
    ASSERT_TRUE(driver.open(12)); // nothing listens at 12
    driver.set_timeout(300);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(driver.query("*IDN?"), QString());
    EXPECT_TRUE(driver.error());
    EXPECT_EQ(driver.last_status(), VisaStatus::timeout);
    // Bounded by the 300 ms set, well before the 5000 ms of the opening.
    EXPECT_GE(elapsed.elapsed(), 250);
    EXPECT_LT(elapsed.elapsed(), 3500);

    // The same for a gateway that stops answering after the opening.
    driver.clear_error();
    ASSERT_TRUE(driver.open(5));
    driver.set_timeout(300);
    gateway.set_silent(true);
    elapsed.restart();
    EXPECT_DOUBLE_EQ(driver.query_value("MEAS:VOLT?"), 0.0);
    EXPECT_TRUE(driver.error());
    EXPECT_LT(elapsed.elapsed(), 3500);
}

// The "VISA not installed or no GPIB board 0" cases: the opening fails, nothing stays open,
// and writes only set the flag. None waits much longer than its 400 ms connect timeout (the
// bound leaves room for a busy machine and stays below the 2000 ms default).
TEST(GpibDriverGateway, MissingRefusingOrSilentGatewayFailsTheOpening)
{
    SimGpibGateway silent;
    ASSERT_TRUE(silent.start());
    silent.set_silent(true);
    SimGpibGateway stopped;
    ASSERT_TRUE(stopped.start());
    const std::uint16_t refusing_port = stopped.port();
    stopped.stop(); // nothing listens there any more: connections are refused

    const struct {
        const char *why;
        VisaGatewaySettings settings;
        VisaStatus status;
    } rows[] = {
        {"not configured", VisaGatewaySettings{}, VisaStatus::not_configured},
        {"refuses the connection", loopback(refusing_port, 400), VisaStatus::resource_not_found},
        {"accepts but never answers", loopback(silent.port(), 400), VisaStatus::resource_not_found},
        {"serial device missing", [] {
             VisaGatewaySettings s;
             s.serial_device = QStringLiteral("/nonexistent/ttyGPIB");
             return s;
         }(),
         VisaStatus::resource_not_found},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.why);
        ScopedGateway use(row.settings);
        TGPIBDeviceDriver driver;
        QElapsedTimer elapsed;
        elapsed.start();
        EXPECT_FALSE(driver.open(5));
        EXPECT_LT(elapsed.elapsed(), 1900);
        EXPECT_FALSE(driver.is_open());
        EXPECT_EQ(driver.last_status(), row.status);
        EXPECT_FALSE(driver.error());
        driver.write("VOLT 1");
        EXPECT_TRUE(driver.error());
    }
}

} // namespace
