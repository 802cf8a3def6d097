// The simulated SCPI supply and load: the command forms the program sends, their queries, and
// garbage that must leave the state alone.
#include "sim/scpi_instruments.h"

#include <gtest/gtest.h>

namespace {

QByteArray ask(SimScpiInstrument &instrument, const QByteArray &line)
{
    instrument.write_line(line);
    return instrument.take_reply();
}

TEST(SimScpiSupply, TakesApplyInLongAndShortFormAndAnswersQueries)
{
    SimScpiSupply supply(5);
    supply.write_line("APPLY P6V,5.25,1.5");
    EXPECT_DOUBLE_EQ(supply.voltage(), 5.25);
    EXPECT_DOUBLE_EQ(supply.current_limit(), 1.5);
    EXPECT_EQ(supply.take_reply(), QByteArray()); // a command leaves no reply
    EXPECT_EQ(ask(supply, "APPLY?"), "5.25,1.5\n");

    supply.write_line("appl p6v,3.3,0.25");
    EXPECT_DOUBLE_EQ(supply.voltage(), 3.3);
    EXPECT_DOUBLE_EQ(supply.current_limit(), 0.25);
    EXPECT_EQ(supply.last_command(), "appl p6v,3.3,0.25");

    EXPECT_EQ(ask(supply, "MEAS:VOLT?"), "0\n"); // output still off
    supply.write_line("OUTPUT ON");
    EXPECT_TRUE(supply.output_on());
    EXPECT_EQ(ask(supply, "MEASure:VOLTage:DC?"), "3.3\n");
    EXPECT_EQ(ask(supply, "OUTP?"), "1\n");
    supply.write_line("OUTP OFF");
    EXPECT_FALSE(supply.output_on());

    supply.write_line("VOLT 2.5;CURR 0.125");
    EXPECT_EQ(ask(supply, "VOLT?;CURR?"), "2.5;0.125\n");
    EXPECT_TRUE(ask(supply, "*IDN?").startsWith("PX2400 BENCH,SIMULATED SUPPLY,5,"));
}

TEST(SimScpiLoad, TakesCurrentAndInput)
{
    SimScpiLoad load(6);
    load.write_line("CURRENT 2.5");
    EXPECT_DOUBLE_EQ(load.current(), 2.5);
    load.write_line("CURR 0.001");
    EXPECT_DOUBLE_EQ(load.current(), 0.001);
    EXPECT_EQ(ask(load, "CURR?"), "0.001\n");
    EXPECT_EQ(ask(load, "MEAS:CURR?"), "0.001\n");
    load.write_line("INPUT OFF");
    EXPECT_FALSE(load.input_on());
    EXPECT_EQ(ask(load, "MEAS:CURR?"), "0\n");
    load.write_line("INP ON");
    EXPECT_TRUE(load.input_on());
    EXPECT_TRUE(ask(load, "*IDN?").startsWith("PX2400 BENCH,SIMULATED LOAD,6,"));
}

// Each row is malformed in its own way; none may change the state or produce a reply, and the
// error queue reports the last one.
TEST(SimScpiInstruments, GarbageLeavesStateAlone)
{
    const QByteArray garbage[] = {
        "",                       // empty line
        "APPLY",                  // no values
        "APPLY P6V,abc,1",        // voltage not a number
        "APPLY P6V,1,2,3",        // too many values
        "APPLY P6V,nan,1",        // not finite
        "OUTPUT MAYBE",           // not a switch value
        "CURRENT",                // no value
        "CURRENT 1e999",          // overflows
        "::::",                   // empty nodes
        QByteArray("\x00\xff\x1b;;,", 7), // binary noise
        "VOLT 1,2",               // two values for one
    };
    SimScpiSupply supply(5);
    supply.write_line("APPLY P6V,4,1");
    SimScpiLoad load(6);
    load.write_line("CURRENT 0.5");
    for (const QByteArray &line : garbage) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(ask(supply, line), QByteArray());
        EXPECT_EQ(ask(load, line), QByteArray());
    }
    EXPECT_DOUBLE_EQ(supply.voltage(), 4);
    EXPECT_DOUBLE_EQ(supply.current_limit(), 1);
    EXPECT_FALSE(supply.output_on());
    EXPECT_DOUBLE_EQ(load.current(), 0.5);
    EXPECT_EQ(ask(supply, "SYST:ERR?"), "-113,\"Undefined header\"\n");
    EXPECT_EQ(ask(supply, "SYST:ERR?"), "+0,\"No error\"\n");
}

} // namespace
