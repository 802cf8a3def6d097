' I2C EEPROM dump.
'
' Reads the 256 bytes of a 24C02-style EEPROM (device address 0xA0) on the I2C bus of the
' first USB-to-serial adapter and writes them into the text window as hexadecimal, sixteen
' bytes per line, each line headed by its address.
'
' Each line is one bus transaction composed in the adapter's command buffer: start, device
' address for writing, word address, repeated start, device address for reading, fifteen
' reads with acknowledge and a last one without, stop. serial_write_buffer sends the
' buffer; serial_read_buffer collects the bytes read, two hexadecimal characters each.
' Try it: meterbench --simulate 1 --headless --run-script examples/i2c_eeprom_dump.bas

Dim device, address, k, data, line

device = 0xA0

Function hex2(value)
  Dim text
  text = int_to_hex(value)
  If Length(text) < 2 Then
    text = "0" & text
  End If
  Return text
End Function

memo_show("EEPROM dump")
enable_quickeval ' list the USB-to-serial adapters
serial_clear_buffer
serial_i2c_mode
serial_write_buffer(1)

For address = 0 To 240 Step 16
  serial_i2c_start
  serial_send_byte(device)
  serial_send_byte(address)
  serial_i2c_start
  serial_send_byte(device + 1)
  For k = 1 To 15
    serial_read_byte_ack
  Next
  serial_read_byte_nack
  serial_i2c_stop
  serial_write_buffer(1)
  data = serial_read_buffer(1, 16)
  line = hex2(address) & ":"
  For k = 1 To 16
    line = line & " " & Copy(data, 2 * k - 1, 2)
  Next
  memo_add_line(line)
Next

disable_quickeval
