#!/usr/bin/env python3
"""pymodbus as a Modbus RTU temperature controller on a serial device, for the bus tests.

Slave 1 holds the temperature in holding register 100 and the set point in register 300, in
tenths of a degree as signed 16-bit values. Usage: modbus_rtu_server.py DEVICE TEMPERATURE
SET_POINT (degrees). Prints "ready" once the server runs.
"""
import asyncio
import sys

from pymodbus.datastore import ModbusSequentialDataBlock, ModbusServerContext, ModbusSlaveContext
from pymodbus.server import StartAsyncSerialServer
from pymodbus.transaction import ModbusRtuFramer


def register(celsius):
    return int(round(celsius * 10)) & 0xFFFF  # two's complement, as the controller sends it


async def main():
    device, temperature, set_point = sys.argv[1], float(sys.argv[2]), float(sys.argv[3])
    registers = [0] * 400
    registers[100] = register(temperature)
    registers[300] = register(set_point)
    slave = ModbusSlaveContext(hr=ModbusSequentialDataBlock(0, registers), zero_mode=True)
    context = ModbusServerContext(slaves={1: slave}, single=False)
    loop = asyncio.get_running_loop()
    loop.call_later(0.3, lambda: print("ready", flush=True))
    await StartAsyncSerialServer(context=context, framer=ModbusRtuFramer, port=device, baudrate=9600,
                                 timeout=0.05, ignore_missing_slaves=True)


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        pass
