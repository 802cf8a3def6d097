#!/usr/bin/env python3
"""A Prologix-style GPIB-Ethernet controller with test instruments behind it.

Written from the controller's public command set, independently of the program under test,
so that the program's GPIB layer can be tried against a peer it does not share code with.

Host protocol: lines from the host end with an unescaped CR or LF; ESC (27) makes the next
byte plain data; a line starting with "++" is a controller command; any other line is data
for the addressed instrument, sent with the EOS terminator and EOI on the last byte. The
controller handles one command at a time: while it reads from an instrument ("++read"), host
input waits. Settings changed while "++savecfg" is on are written to its settings memory;
each such write is printed as "eeprom-write <setting>".

Instruments (any address 1-30) understand these lines:
  *IDN?            -> "PEER,TEST INSTRUMENT,<address>,1\\n"
  ECHO? <text>     -> "<text>\\n"
  LONG? <n>        -> n bytes: letters, then "\\n"
  BLOCK? <n>       -> "#<d><n>" and n binary bytes 0,1,2,...,255,0,... then "\\n"
  DELAY <ms>       -> later replies become ready that long after their query
  EOI 0|1          -> whether replies assert EOI with their last byte
  DROP             -> the controller closes the host connection
  DROPMID? <n>     -> a reply of n bytes; the connection is closed half way through it
Selected Device Clear ("++clr") empties the instrument's output queue, pending replies too.

Options: --chunk N and --gap-ms G forward read data in pieces of N bytes G ms apart;
--socket also serves the instruments as raw SCPI on a second port (replies end with "\\n",
the instrument at address 1). Prints "port <p>" (and "socket <p>") once listening.
"""
import argparse
import select
import socket
import sys
import time

ESC = 27


def log(*items):
    print(*items, flush=True)


class Instrument:
    def __init__(self, address):
        self.address = address
        self.queue = []  # [ready_time, bytearray, eoi, drop_at or None]
        self.delay = 0.0
        self.eoi = True
        self.drop_request = False

    def write(self, message, now):
        for raw in message.replace(b"\r", b"\n").split(b"\n"):
            line = raw.strip()
            if line:
                self.command(line.decode("latin-1"), now)

    def reply(self, data, now, drop_at=None):
        self.queue.append([now + self.delay, bytearray(data), self.eoi, drop_at])

    def command(self, line, now):
        head, _, rest = line.partition(" ")
        head = head.upper()
        if head == "*IDN?":
            self.reply(b"PEER,TEST INSTRUMENT,%d,1\n" % self.address, now)
        elif head == "ECHO?":
            self.reply(rest.encode("latin-1") + b"\n", now)
        elif head == "LONG?":
            n = int(rest)
            body = bytes(65 + i % 26 for i in range(n - 1))
            self.reply(body + b"\n", now)
        elif head == "BLOCK?":
            n = int(rest)
            digits = str(n).encode()
            self.reply(b"#" + str(len(digits)).encode() + digits + bytes(i % 256 for i in range(n)) + b"\n", now)
        elif head == "DELAY":
            self.delay = int(rest) / 1000.0
        elif head == "EOI":
            self.eoi = rest.strip() != "0"
        elif head == "DROP":
            self.drop_request = True
        elif head == "DROPMID?":
            n = int(rest)
            self.reply(bytes(97 + i % 26 for i in range(n - 1)) + b"\n", now, drop_at=n // 2)

    def clear(self):
        self.queue.clear()


class HostLines:
    """Cuts the host byte stream into lines, honouring ESC."""

    def __init__(self):
        self.buffer = bytearray()

    def feed(self, data):
        self.buffer += data

    def take(self):
        lines = []
        text = bytearray()
        plain = 0
        escaped_any = False
        consumed = 0
        i = 0
        b = self.buffer
        while i < len(b):
            c = b[i]
            if c == ESC:
                if i + 1 >= len(b):
                    break
                text.append(b[i + 1])
                escaped_any = True
                i += 2
                continue
            if c in (10, 13):
                if text:
                    is_command = plain >= 2 and text.startswith(b"++")
                    lines.append((is_command, bytes(text)))
                text = bytearray()
                plain = 0
                escaped_any = False
                consumed = i + 1
                i += 1
                continue
            if not escaped_any and plain < 2:
                plain += 1
            text.append(c)
            i += 1
        del self.buffer[:consumed]
        return lines


class Gateway:
    SAVED = ("addr", "auto", "eoi", "eos", "eot_enable", "eot_char", "mode", "read_tmo_ms")

    def __init__(self, chunk, gap_ms):
        self.chunk = chunk
        self.gap = gap_ms / 1000.0
        self.instruments = {}
        self.settings = {"addr": 0, "auto": 0, "eoi": 1, "eos": 0, "eot_enable": 0, "eot_char": 0,
                         "mode": 1, "read_tmo_ms": 1200}
        self.savecfg = 1

    def instrument(self, address):
        if address not in self.instruments:
            self.instruments[address] = Instrument(address)
        return self.instruments[address]

    def set(self, name, value):
        self.settings[name] = value
        if self.savecfg:
            log("eeprom-write", name)

    def command(self, conn, text):
        """Runs one controller command; returns False when the connection was closed."""
        words = text[2:].decode("latin-1").split()
        if not words:
            return True
        name, args = words[0].lower(), words[1:]
        log("cmd", " ".join([name] + args))
        if name == "ver":
            conn.sendall(b"Prologix-style test controller version 1.0\n")
        elif name == "savecfg":
            if args:
                self.savecfg = 1 if args[0] == "1" else 0
            else:
                conn.sendall(b"%d\n" % self.savecfg)
        elif name in self.SAVED:
            if args:
                self.set(name, int(args[0]))
            else:
                conn.sendall(b"%d\n" % self.settings[name])
        elif name == "clr":
            self.instrument(self.settings["addr"]).clear()
        elif name == "read":
            mode = args[0].lower() if args else None
            return self.read(conn, mode)
        elif name in ("rst", "ifc", "loc", "llo", "trg", "spoll", "srq", "status", "help", "lon"):
            if name == "spoll":
                conn.sendall(b"0\n")
            elif name == "srq":
                conn.sendall(b"0\n")
        return True

    def data(self, conn, text):
        terminator = {0: b"\r\n", 1: b"\r", 2: b"\n", 3: b""}[self.settings["eos"]]
        inst = self.instrument(self.settings["addr"])
        inst.write(text + terminator, time.monotonic())
        if inst.drop_request:
            inst.drop_request = False
            return False
        return True

    def send(self, conn, data):
        for start in range(0, len(data), self.chunk):
            if start:
                time.sleep(self.gap)
            conn.sendall(bytes(data[start:start + self.chunk]))

    def read(self, conn, mode):
        """A read from the addressed instrument: until EOI (marker appended when enabled),
        until the given character, or until nothing comes for the read timeout."""
        inst = self.instrument(self.settings["addr"])
        stop_char = None
        if mode not in (None, "eoi"):
            stop_char = int(mode)
        timeout = self.settings["read_tmo_ms"] / 1000.0
        last = time.monotonic()
        out = bytearray()
        while True:
            now = time.monotonic()
            ready = inst.queue and inst.queue[0][0] <= now
            if not ready:
                if now - last >= timeout:
                    self.send(conn, out)
                    return True
                time.sleep(0.002)
                continue
            entry = inst.queue[0]
            data, eoi, drop_at = entry[1], entry[2], entry[3]
            while data:
                if drop_at is not None and drop_at <= 0:
                    self.send(conn, out)
                    inst.queue.pop(0)
                    return False
                b = data.pop(0)
                if drop_at is not None:
                    entry[3] = drop_at = drop_at - 1
                out.append(b)
                last_byte = not data
                if last_byte and eoi:
                    inst.queue.pop(0)
                    if self.settings["eot_enable"]:
                        out.append(self.settings["eot_char"])
                    self.send(conn, out)
                    return True
                if stop_char is not None and b == stop_char:
                    if not data:
                        inst.queue.pop(0)
                    self.send(conn, out)
                    return True
            inst.queue.pop(0)  # a message without EOI: keep reading until the timeout
            last = time.monotonic()


def serve_socket_instrument(conn, inst, lines):
    """Raw SCPI on a socket: each line is a message to the instrument, replies go back as they
    become ready."""
    try:
        data = conn.recv(4096)
    except OSError:
        data = b""
    if not data:
        return False
    lines.feed(data)
    for _, text in lines.take():
        inst.write(text + b"\n", time.monotonic())
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--chunk", type=int, default=4096)
    parser.add_argument("--gap-ms", type=float, default=0)
    parser.add_argument("--socket", action="store_true")
    options = parser.parse_args()

    gateway = Gateway(options.chunk, options.gap_ms)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(4)
    log("port", listener.getsockname()[1])
    raw = raw_conn = None
    raw_inst = Instrument(1)
    raw_lines = HostLines()
    if options.socket:
        raw = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        raw.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        raw.bind(("127.0.0.1", 0))
        raw.listen(4)
        log("socket", raw.getsockname()[1])

    conn = None
    lines = HostLines()
    while True:
        watched = [listener] + ([conn] if conn else []) + ([raw] if raw else []) + ([raw_conn] if raw_conn else [])
        readable, _, _ = select.select(watched, [], [], 0.002)
        if raw_conn and raw_inst.queue and raw_inst.queue[0][0] <= time.monotonic():
            try:
                raw_conn.sendall(bytes(raw_inst.queue.pop(0)[1]))
            except OSError:
                raw_conn = None
        for s in readable:
            if s is listener:
                if conn:
                    conn.close()
                conn, _ = listener.accept()
                conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                lines = HostLines()
                log("connected")
            elif s is raw:
                if raw_conn:
                    raw_conn.close()
                raw_conn, _ = raw.accept()
                raw_inst.clear()
                raw_lines = HostLines()
            elif s is raw_conn:
                if not serve_socket_instrument(raw_conn, raw_inst, raw_lines):
                    raw_conn.close()
                    raw_conn = None
            elif s is conn:
                try:
                    data = conn.recv(4096)
                except OSError:
                    data = b""
                if not data:
                    conn.close()
                    conn = None
                    continue
                lines.feed(data)
                for is_command, text in lines.take():
                    alive = gateway.command(conn, text) if is_command else gateway.data(conn, text)
                    if not alive:
                        log("dropped")
                        conn.shutdown(socket.SHUT_RDWR)
                        conn.close()
                        conn = None
                        break


if __name__ == "__main__":
    try:
        main()
    except (KeyboardInterrupt, BrokenPipeError):
        sys.exit(0)
