#!/usr/bin/env python3
"""Parses a udev rules file the way udev reads it and checks what the meters need of it.

Every rule line must be comma-separated KEY OP "value" pairs with known keys and operators
(the checks of udev's own rules parser); then the rules must tag the meters and adapters for the
local seat (uaccess) and the plugdev group, keep ModemManager away, set the adapters' latency
timer, and sort before 73-seat-late.rules.
"""
import os
import re
import sys

KEYS = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER", "DRIVERS", "KERNEL", "ATTR", "ATTRS", "ENV",
        "TAG", "MODE", "GROUP", "OWNER", "GOTO", "LABEL", "RUN", "SYMLINK", "NAME", "TEST", "PROGRAM",
        "IMPORT", "DEVPATH", "OPTIONS", "RESULT"}
ASSIGN_ONLY = {"MODE", "GROUP", "OWNER", "GOTO", "LABEL", "RUN", "OPTIONS"}
MATCH_ONLY = {"ACTION", "SUBSYSTEM", "SUBSYSTEMS", "DRIVER", "DRIVERS", "KERNEL", "ATTRS", "DEVPATH", "RESULT"}
PAIR = re.compile(r'\s*([A-Z_]+)(\{[^}]+\})?\s*(==|!=|\+=|-=|:=|=)\s*"((?:[^"\\]|\\.)*)"\s*(,|$)')


def parse(path):
    rules = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            line = line.strip()
            if not line or line.startswith("#"):
                continue
            pairs, pos = [], 0
            while pos < len(line):
                m = PAIR.match(line, pos)
                if not m:
                    sys.exit(f"{path}:{number}: cannot parse at column {pos + 1}: {line[pos:pos + 40]}")
                key, attr, op, value, _ = m.groups()
                if key not in KEYS:
                    sys.exit(f"{path}:{number}: unknown key {key}")
                if key in ("ATTR", "ATTRS", "ENV") and not attr:
                    sys.exit(f"{path}:{number}: {key} needs {{name}}")
                is_match = op in ("==", "!=")
                if is_match and key in ASSIGN_ONLY:
                    sys.exit(f"{path}:{number}: {key} cannot be matched")
                if not is_match and key in MATCH_ONLY:
                    sys.exit(f"{path}:{number}: {key} cannot be assigned")
                pairs.append((key + (attr or ""), op, value))
                pos = m.end()
            rules.append(pairs)
    return rules


def main():
    path = sys.argv[1]
    number = int(re.match(r"(\d+)-", os.path.basename(path)).group(1))
    if number >= 73:
        sys.exit(f"{path}: rules numbered {number} come after 73-seat-late.rules; uaccess would not apply")
    rules = parse(path)
    text = [" ".join(f"{k}{op}{v}" for k, op, v in rule) for rule in rules]
    usb = [t for t in text if "SUBSYSTEM==usb " in t + " " and "idVendor}==0403" in t]
    if not usb:
        sys.exit("no rule for the FTDI vendor 0403 USB devices")
    for needed in ("TAG+=uaccess", "GROUP=plugdev", "ENV{ID_MM_DEVICE_IGNORE}=1", "PX2400 Efficiency Meter",
                   "USB <-> Serial", "PX2470"):
        if needed not in usb[0]:
            sys.exit(f"the USB rule lacks {needed}")
    if not any("ATTR{latency_timer}=1" in t for t in text):
        sys.exit("no rule sets the serial adapters' latency timer")
    labels = {v for rule in rules for k, op, v in rule if k == "LABEL"}
    for rule in rules:
        for k, op, v in rule:
            if k == "GOTO" and v not in labels:
                sys.exit(f"GOTO {v} has no LABEL")
    print(f"{path}: {len(rules)} rules ok")


if __name__ == "__main__":
    main()
