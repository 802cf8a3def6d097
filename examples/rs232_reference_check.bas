' RS232 voltage reference check.
'
' Talks to a programmable DC voltage reference on serial port 2 (9600 baud, 8 data bits,
' 1 stop bit, no parity, commands and replies end in CR LF): reads its identity, switches its
' output on, sets 1 V to 5 V in 1 V steps and reads back what it measures at each step,
' switches the output off and reads its error queue. One line per step in the text window.
'
' The commands are those of a SCPI-style instrument ("VOLT <volts>", "MEAS:VOLT?",
' "OUTP ON|OFF", "SYST:ERR?"); change them to your instrument's. Serial port n is the device
' named by "serial device pattern" in section "Main" of PX2400.ini (see the Modbus example).
' Try it: meterbench --simulate 1 --headless --run-script examples/rs232_reference_check.bas

Dim volts, measured

' port, baud, data bits, stop bits, parity (0 none), flow control (0 none), timeout (ms), CR LF
setup_rs232(2, 9600, 8, 1, 0, 0, 2000, True)
memo_show("RS232 reference check")
memo_add_line("Reference: " & Trim(get_rs232_string("*IDN?")))
send_rs232_command("OUTP ON")
For volts = 1 To 5
  send_rs232_command(Format("VOLT %.3f", [volts]))
  measured = get_rs232_value("MEAS:VOLT?")
  memo_add_line(Format("set %.3f V  measured %.4f V", [volts, measured]))
Next
send_rs232_command("OUTP OFF")
memo_add_line("Errors: " & Trim(get_rs232_string("SYST:ERR?")))
