// Modbus RTU framing without I/O: CRC, request bytes and the judgement of replies.
#include "buses/modbus_rtu.h"
#include "buses/serial_port_errors.h"

#include <gtest/gtest.h>

namespace {

QByteArray bytes(std::initializer_list<int> values)
{
    QByteArray b;
    for (int v : values)
        b.append(char(v));
    return b;
}

TEST(ModbusRtu, CrcMatchesTheStandardCheckValue)
{
    EXPECT_EQ(modbus_rtu::crc16("123456789"), 0x4B37); // the published CRC-16/MODBUS check
    // CRC-16/MODBUS starts its register at 0xFFFF, so an empty input returns that starting value
    // with nothing folded in.
    EXPECT_EQ(modbus_rtu::crc16(QByteArray()), 0xFFFF);
}

TEST(ModbusRtu, RequestBytes)
{
    struct Row {
        int address, function, field1, field2;
        QByteArray expected;
    } rows[] = {
        {1, 3, 100, 1, bytes({0x01, 0x03, 0x00, 0x64, 0x00, 0x01, 0xC5, 0xD5})}, // temperature
        {1, 6, 300, 250, bytes({0x01, 0x06, 0x01, 0x2C, 0x00, 0xFA, 0xC9, 0xBC})}, // set point 25
        {1, 3, 300, 1, bytes({0x01, 0x03, 0x01, 0x2C, 0x00, 0x01, 0x44, 0x3F})},  // read set point
    };
    // Comparing hex strings rather than raw bytes makes a failure print readable byte lists. The
    // rows show the layout: address, function, then each field as a big-endian word (300 becomes
    // 0x01 0x2C), then the CRC.
    for (const Row &r : rows)
        EXPECT_EQ(modbus_rtu::build_request(r.address, r.function, r.field1, r.field2).toHex(' '),
                  r.expected.toHex(' '));
}

// Replies are given without their CRC unless the row says so; with_crc appends a correct one.
QByteArray with_crc(QByteArray frame)
{
    // Modbus RTU sends the CRC low byte first. For a CRC of 0xD5C5 this appends 0xC5 and then
    // 0xD5, matching the end of the first request row.
    const std::uint16_t crc = modbus_rtu::crc16(frame);
    frame.append(char(crc & 0xFF));
    frame.append(char(crc >> 8));
    return frame;
}

TEST(ModbusRtu, ReplyJudgement)
{
    // An error_code of 0 means the reply was accepted and value holds its word. Any other code
    // means value stays 0.
    struct Row {
        const char *why;
        QByteArray reply;
        int function;
        int code;
        // Register reads take the big-endian word after the byte count: 0x00 0xEB gives 235, and
        // 0x01 0x02 gives 258. Write echoes take the word after the register address.
        int value;
    } rows[] = {
        {"register read: bytes 4 and 5", with_crc(bytes({1, 3, 2, 0x00, 0xEB})), 3, 0, 235},
        {"input register read has the same layout", with_crc(bytes({1, 4, 2, 0x01, 0x02})), 4, 0, 258},
        {"write echo: bytes 5 and 6", with_crc(bytes({1, 6, 0x01, 0x2C, 0x00, 0xFA})), 6, 0, 250},
        {"the documented exception reply", bytes({0x01, 0x83, 0x02, 0xC0, 0xF1}), 3, 2, 0},
        {"exception 6 is slave busy", with_crc(bytes({1, 0x86, 6})), 6, 6, 0},
        {"exception without its own text", with_crc(bytes({1, 0x83, 0x0B})), 3, 11, 0},
        {"exception code 0 is still an error", with_crc(bytes({1, 0x83, 0})), 3, serial_error::unknown, 0},
        {"write multiple (16) is a normal reply", with_crc(bytes({1, 16, 0, 1, 0, 2})), 16, 0, 2},
        {"nothing received", QByteArray(), 3, serial_error::no_response, 0},
        {"one byte cannot hold a CRC", bytes({0x01}), 3, serial_error::bad_crc, 0},
        {"two bytes cannot hold a CRC", bytes({0x01, 0x03}), 3, serial_error::bad_crc, 0},
        {"wrong CRC", bytes({1, 3, 2, 0x00, 0xEB, 0x00, 0x00}), 3, serial_error::bad_crc, 0},
        {"good CRC around too few bytes for a register", with_crc(bytes({1, 3, 2})), 3, serial_error::bad_crc, 0},
        {"good CRC around too few bytes for an echo", with_crc(bytes({1, 6, 1, 0x2C})), 6, serial_error::bad_crc, 0},
        {"good CRC around one byte", with_crc(bytes({1})), 3, serial_error::bad_crc, 0},
        {"another slave's frame is no answer", with_crc(bytes({2, 3, 2, 0x00, 0xEB})), 3, serial_error::no_response, 0},
        {"another function's reply", with_crc(bytes({1, 4, 2, 0x00, 0xEB})), 3, serial_error::unknown, 0},
        {"another function's exception", with_crc(bytes({1, 0x84, 2})), 3, serial_error::unknown, 0},
        {"the register is the unsigned word: 0xFFCE", with_crc(bytes({1, 3, 2, 0xFF, 0xCE})), 3, 0, 0xFFCE},
        {"0xFFFF is 65535, not -1", with_crc(bytes({1, 3, 2, 0xFF, 0xFF})), 3, 0, 65535},
        {"0x8000", with_crc(bytes({1, 3, 2, 0x80, 0x00})), 3, 0, 32768},
        {"0x7FFF", with_crc(bytes({1, 3, 2, 0x7F, 0xFF})), 3, 0, 32767},
        {"an echoed write keeps all 16 bits", with_crc(bytes({1, 6, 0x01, 0x2C, 0xFF, 0xCE})), 6, 0, 0xFFCE},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.why);
        // The expected slave is always 1 and the expected function is the row's. A frame from
        // slave 2 is therefore judged no response, while a reply or exception for another function
        // is judged unknown.
        const modbus_rtu::ReplyCheck check = modbus_rtu::check_reply(r.reply, 1, std::uint8_t(r.function));
        EXPECT_EQ(check.error_code, r.code);
        EXPECT_EQ(check.value, r.value);
    }
}

TEST(ModbusRtu, TemperaturesReadTheWordAsSigned)
{
    // signed_register reads the word as two's complement: 0xFFCE is 65486, and 65486 - 65536 =
    // -50, which is -5.0 C in tenths.
    EXPECT_EQ(modbus_rtu::signed_register(0xFFCE), -50); // -5.0 C in tenths
    EXPECT_EQ(modbus_rtu::signed_register(0x8000), -32768);
    EXPECT_EQ(modbus_rtu::signed_register(0x7FFF), 32767);
    EXPECT_EQ(modbus_rtu::signed_register(0), 0);
}

TEST(SerialErrors, Texts)
{
    // Codes 1 to 4 and 6 carry the Modbus exception texts. Codes 5, 8 and 255 share "Unknown
    // Error", and 7, 9 and 10 are the serial layer's own failures.
    const std::pair<int, const char *> rows[] = {
        {0, "OK"},          {1, "Illegal Function"}, {2, "Illegal Address"}, {3, "Illegal Data"},
        {4, "Slave Failure"}, {5, "Unknown Error"},  {6, "Slave Busy"},       {7, "Bad CRC"},
        {8, "Unknown Error"}, {9, "No Response"},    {10, "RS232 Error"},     {255, "Unknown Error"},
    };
    // The code is passed as a byte, so 255 is the largest value text can be asked about.
    for (const auto &[code, text] : rows)
        EXPECT_STREQ(serial_error::text(std::uint8_t(code)), text) << code;
}

} // namespace
