' Modbus temperature log.
'
' Reads the temperature of a Modbus RTU temperature controller (slave 1, 9600 baud, 8 data
' bits, 1 stop bit, no parity) on serial port 1 every half second, ten times, and writes one
' line per reading with the time into the text window. Then it reads the set point.
'
' Serial port n is the device named by "serial device pattern" in section "Main" of
' PX2400.ini (default /dev/ttyS%1, where %1 stands for n - 1: port 1 is /dev/ttyS0;
' /dev/ttyUSB%1 for a USB-to-RS232 cable).
' Try it: meterbench --headless --run-script examples/modbus_temperature_log.bas

Dim n, temperature

' port, baud, data bits, stop bits, parity (0 none), flow control (0 none), timeout (ms), CR LF
setup_rs232(1, 9600, 8, 1, 0, 0, 2000, False)
memo_show("Temperature log")
For n = 1 To 10
  temperature = get_modbus_temperature
  memo_add_line(Format("%s  %.1f C", [FormatDateTime("hh:nn:ss", Now), temperature]))
  delay_ms(500)
Next
memo_add_line(Format("set point %.1f C", [get_modbus_setpoint]))
