#!/usr/bin/env python3
"""An RS232 instrument behind a USB-to-serial adapter, for the bus tests (pyserial).

Answers each line it receives with a reply of the asked length: "LEN? n" gets n-2 letters
and CR LF; any other line gets "OK" and CR LF. The reply leaves in pieces of 16 bytes every
16 ms, as an FTDI adapter with its default latency timer hands them on.
Usage: serial_instrument.py DEVICE. Prints "ready" once the device is open.
"""
import sys
import time

import serial


def main():
    port = serial.Serial(sys.argv[1], 9600, timeout=0.05)
    print("ready", flush=True)
    pending = b""
    while True:
        pending += port.read(256)
        while b"\n" in pending or b"\r" in pending:
            cut = min(i for i in (pending.find(b"\n"), pending.find(b"\r")) if i >= 0)
            line, pending = pending[:cut].strip(), pending[cut + 1:]
            if not line:
                continue
            if line.upper().startswith(b"LEN? "):
                n = int(line[5:])
                reply = bytes(65 + i % 26 for i in range(n - 2)) + b"\r\n"
            else:
                reply = b"OK\r\n"
            for start in range(0, len(reply), 16):
                port.write(reply[start:start + 16])
                port.flush()
                time.sleep(0.016)


if __name__ == "__main__":
    try:
        main()
    except KeyboardInterrupt:
        pass
