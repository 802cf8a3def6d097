' GPIB supply sweep: line regulation of the converter on meter 1.
'
' Steps the bench supply on the GPIB bus (address 5, reached through the USB-to-GPIB adapter,
' or through VISA without one) from 8 V to 14 V in 1 V steps with a 2 A current limit. At each
' step it reads the supply's own voltage back and measures the converter's input (channel 1)
' and output (channel 2). The supply's output is switched off at the end.
'
' The commands are those of a triple-output bench supply ("APPLY P25V,<volts>,<amps>",
' "OUTPUT ON|OFF", "MEASURE:VOLTAGE?"); change them to your supply's.
' Try it: meterbench --simulate 1 --headless --run-script examples/gpib_supply_sweep.bas

Dim address, meter, volts
Dim v1, v2, i1, i2
Dim supply, vin, vout

address = 5
meter = 1

' Start from an empty spreadsheet and graph.
clear_grid
clear_graph

memo_show("GPIB supply sweep")
memo_add_line("Supply: " & get_gpib_string(address, "*IDN?"))
define_variable("supply", "Supply Voltage", "V", 3, False, 1)
define_variable("vin", "Input Voltage", "V", 4, False, 2)
define_variable("vout", "Output Voltage", "V", 4, False, 3)

send_gpib_command(address, "OUTPUT ON")
For volts = 8 To 14
  send_gpib_command(address, Format("APPLY P25V,%.3f,2.000", [volts]))
  delay_ms(100) ' let the supply and the converter settle
  supply = get_gpib_value(address, "MEASURE:VOLTAGE?")
  measure(meter, v1, v2, i1, i2)
  vin = v1
  vout = v2
  write_variables_to_grid
  write_variables_to_graph("vin", "vout", "supply")
  memo_add_line(Format("set %.1f V  supply %.3f V  in %.3f V  out %.4f V", [volts, supply, vin, vout]))
Next
send_gpib_command(address, "OUTPUT OFF")
