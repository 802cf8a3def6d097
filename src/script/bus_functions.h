#pragma once
// The bus functions programs call: GPIB instruments (through the USB-to-GPIB adapter when
// discovery found one, otherwise through the script's VISA driver), ASCII and Modbus
// instruments on the RS232 port, and SPI/I2C chips behind the USB-to-serial adapters, for
// which a program composes the adapter's command letters in the serial command buffer and
// sends them with serial_write_buffer.
//
// Widget-free: what the functions act on comes in BusFunctionTargets, which the main window
// fills with its own objects. All of them go through one dispatcher that matches the
// upper-case name the engine passes. Arguments are read with ScriptArguments; a bad argument
// or a bus failure is reported through pause_with_message (the program pauses at its next
// line) and the function returns its failure value; nothing is sent after a bad argument.

#include "script/script_functions.h"

#include <QString>

#include <functional>

class t_efficiency_meter;
class TGPIBDeviceDriver;
class TSerialPort;

struct BusFunctionTargets {
    t_efficiency_meter *meter = nullptr; // adapters, discovery and the pass-through
    TGPIBDeviceDriver *gpib = nullptr;   // the scripts' VISA GPIB driver
    TSerialPort *serial_port = nullptr;  // RS232 and Modbus
    QString *serial_command_buffer = nullptr; // kept by the owner, never emptied at a run start
    std::function<void(const QString &)> pause_with_message;
};

// Registers every bus function. The targets must outlive the registry's callbacks.
void register_bus_functions(ScriptFunctionRegistry &registry, BusFunctionTargets targets);

// Position in the serial adapter table of a program's 1-based adapter index: index - 1, where
// an index of 0 or below gives 1 (the second adapter). -1 when no adapter is at that position.
int serial_adapter_position(int index, int adapter_count);

// Characters serial_read_buffer asks the adapter for: two per byte, (2 x byte_count) modulo 256,
// at most 98. byte_count must not be negative.
int serial_read_length(int byte_count);

// The texts of the bus functions' reports.
inline constexpr const char *gpib_error_text = "GPIB Error";
inline constexpr const char *rs232_error_text = "RS232 Error";
inline constexpr const char *serial_not_connected_text = "Serial Contoller Not Connected";
