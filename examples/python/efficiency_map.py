#!/usr/bin/env python3
"""A two-meter efficiency map: meter 1's load swept from 100 mA to 2 A for each of several
loads on meter 2, as a pandas table (rows: meter 2's load, columns: meter 1's load, cells:
the bench's efficiency in %).

    python3 efficiency_map.py [--simulate N] [--output map.csv]"""
import argparse

import pandas

import px2400

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--simulate", type=int, default=0, help="N simulated meters instead of the USB bus")
parser.add_argument("--output", default="efficiency_map.csv", help="the table as CSV")
args = parser.parse_args()

second_loads = [0.1, 0.5, 1.0]  # A on meter 2, one curve each

with px2400.Bench(simulate=args.simulate) as bench:
    if len(bench.meters) < 2:
        raise SystemExit("this example needs two meters")
    run = bench.sweep("Internal Load", start=0.1, end=2, steps=10, log=True, meter=1,
                      step_source="Internal Load", step_values=second_loads, step_meter=2).wait()

frame = run.to_pandas()
load, efficiency = frame.columns[1], frame.columns[2]
# Curve k ran with the k-th load on meter 2.
frame["meter 2 load (A)"] = [second_loads[curve - 1] for curve in frame["Sweep"]]
frame["meter 1 load (A)"] = frame[load].round(3)
table = frame.pivot_table(index="meter 2 load (A)", columns="meter 1 load (A)", values=efficiency)
pandas.set_option("display.width", 200)
print(table.round(1))
table.to_csv(args.output)
print(f"table written to {args.output} (run {run.id} of {run.point_count} points)")
