' Efficiency sweep, written as a program.
'
' Steps the internal load of meter 1 from 10 mA to 1 A, ten steps per decade, measures both
' channels at every step and records output current, efficiency and output voltage as
' spreadsheet columns and as one graph curve (efficiency over a logarithmic current axis,
' output voltage on the second y axis). At the end the load goes back to 0 and the data are
' saved to efficiency_sweep.csv in the current folder.
'
' Wiring: channel 1 on the converter's input, channel 2 on its output.
' Try it: meterbench --simulate 1 --headless --run-script examples/efficiency_sweep.bas

Dim meter, current, last_current
Dim v1, v2, i1, i2
Dim iout, efficiency, vout

meter = 1
last_current = 1.0001 ' A: a little above 1 A, so the 1 A step is taken

' Start from an empty spreadsheet and graph; each point is also logged in the text window.
clear_grid
clear_graph
memo_show("Efficiency sweep")

' One spreadsheet column and one axis choice per recorded variable.
define_variable("iout", "Output Current", "A", 6, True, 1)
define_variable("efficiency", "Efficiency", "%", 2, False, 2)
define_variable("vout", "Output Voltage", "V", 4, False, 3)
set_graph_title("Efficiency", "internal load sweep")
' The output voltage on the second y axis, on a fixed 4.5 V to 5.5 V scale so that the
' millivolt noise of a regulated output does not fill the plot.
set_y2_axis("Output Voltage", "V", 0, False, 4.5, 5.5, 2)
show_y2_axis

enable_current_load(meter)
current = 0.01
While current < last_current
  set_load_current(meter, current)
  delay_ms(20) ' let the converter settle
  measure(meter, v1, v2, i1, i2)
  iout = i2
  vout = v2
  If v1 * i1 > 0 Then
    efficiency = 100 * v2 * i2 / (v1 * i1)
  Else
    efficiency = 0
  End If
  write_variables_to_grid
  write_variables_to_graph("iout", "efficiency", "vout")
  memo_add_line(Format("%.4f A  %.3f V  %.2f %%", [iout, vout, efficiency]))
  current = current + log_increment(current, 10)
Wend

set_load_current(meter, 0)
disable_current_load(meter)
save_data_to_file("efficiency_sweep.csv")
