#!/usr/bin/env python3
"""Logs the live readings of every meter to a CSV file: one line per meter per interval,
until the duration is over or Ctrl+C.

    python3 live_log.py [--simulate N] [--interval 0.5] [--duration 10] [--output live.csv]"""
import argparse
import csv
import time

import px2400

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--simulate", type=int, default=0, help="N simulated meters instead of the USB bus")
parser.add_argument("--interval", type=float, default=0.5, help="seconds between readings")
parser.add_argument("--duration", type=float, default=10, help="seconds to log (0: until Ctrl+C)")
parser.add_argument("--output", default="live.csv", help="the CSV file to write")
args = parser.parse_args()

with px2400.Bench(simulate=args.simulate) as bench, open(args.output, "w", newline="") as out:
    log = csv.writer(out)
    log.writerow(["time (s)", "meter", "V1 (V)", "I1 (A)", "V2 (V)", "I2 (A)", "efficiency (%)", "loss (W)"])
    bench.meters[0].load_current = 0.5  # something to watch
    start = time.monotonic()
    lines = 0
    try:
        while args.duration == 0 or time.monotonic() - start < args.duration:
            now = time.monotonic() - start
            for meter, reading in zip(bench.meters, bench.measure_all()):
                log.writerow([f"{now:.3f}", meter.serial, *(f"{value:.6g}" for value in reading)])
                lines += 1
            out.flush()  # a line on disk as soon as it is measured
            time.sleep(max(0.0, args.interval - (time.monotonic() - start - now)))
    except KeyboardInterrupt:
        print("stopped")
print(f"{lines} readings in {args.output}; the meters are in their safe state")
