// The main window's side of the bus functions: the RS232 port `serial_port` with its design
// settings, the programs' VISA GPIB driver (closed at start-up), the serial command buffer,
// the settings of section "Main" that name the serial devices and the GPIB gateway, and the
// programs' memory limit (section "Script").
#include "app/fm_px240.h"

#include "buses/GPIB_device_driver_unit.h"
#include "buses/TSerialPort_unit.h"
#include "buses/serial_device_path.h"
#include "buses/visa_gateway_settings.h"
#include "buses/visa_resource_manager.h"
#include "core/ini_file.h"
#include "script/bus_functions.h"
#include "script/script_host.h"
#include "script/script_panel.h"

void Tfm_px240::register_bus_script_functions(ScriptFunctionRegistry &registry)
{
    if (!serial_port) {
        // Opened at a program's first RS232 or Modbus call, on the port it set up: opening a
        // port at start-up would switch DTR and RTS on whatever device sits there.
        serial_port = new TSerialPort(this, false);
        serial_port->setObjectName(QStringLiteral("serial_port"));
        serial_port->set_comm_port(2);
        serial_port->set_baud_rate(9600);
        serial_port->set_parity(0);
        serial_port->set_stop_bits(1);
        serial_port->set_data_bits(8);
        serial_port->set_flow_control(0);
        serial_port->set_add_crlf(false);
        serial_port->set_timeout(5000);
        serial_port->set_dtr_state(true);
        serial_port->set_rts_state(true);
        serial_port->set_modbus_wait_time(1000);
    }
    if (!script_gpib_driver_) {
        script_gpib_driver_ = new TGPIBDeviceDriver(this); // closed until a program opens it
        script_gpib_driver_->setObjectName(QStringLiteral("script_gpib_driver"));
    }
    register_bus_functions(registry, {meter_.get(), script_gpib_driver_, serial_port, &serial_command_buffer,
                                      [this](const QString &text) { pn_script->host().pause_with_message(text); }});
}

void Tfm_px240::read_bus_settings(const IniFile &file)
{
    const QString section = QStringLiteral("Main");
    if (serial_port)
        serial_port->set_device_pattern(read_serial_device_pattern(file, section));
    // The memory limit of a whole program run.
    if (pn_script)
        pn_script->host().set_memory_limit_mb(file.read_integer(QStringLiteral("Script"),
                                                                QString::fromLatin1(ScriptHost::memory_limit_key),
                                                                px::basic::kDefaultRunMemoryLimitMB));
    // Every GPIB driver of the window and its panels opens through this gateway.
    VisaResourceManager::configure_gateway(read_visa_gateway_settings(file, section));
}
