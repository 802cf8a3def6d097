#!/usr/bin/env python3
"""A load sweep of meter 1 from 1 mA to 3 A, plotted as efficiency and loss over load current.

    python3 load_sweep_plot.py [--simulate N] [--output efficiency.png]

Each row is printed as it is measured; the run also lands in the run journal, so
`meterbench --list-runs` shows it afterwards."""
import argparse

import matplotlib

matplotlib.use("Agg")  # draws into the file; no window needed
import matplotlib.pyplot as plt

import px2400

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--simulate", type=int, default=0, help="N simulated meters instead of the USB bus")
parser.add_argument("--output", default="efficiency.png", help="the PNG to write")
args = parser.parse_args()

with px2400.Bench(simulate=args.simulate) as bench:
    sweep = bench.sweep("Internal Load", start=1e-3, end=3, steps=10, log=True, meter=1)
    print(", ".join(sweep.header) if sweep.header else "sweeping ...")
    for row in sweep:
        print(row)
    run = sweep.run
    frame = run.to_pandas()

load, efficiency, loss = frame.columns[1], frame.columns[2], frame.columns[3]
figure, axis = plt.subplots(figsize=(8, 5), dpi=100)
axis.semilogx(frame[load], frame[efficiency], "o-", color="tab:blue", label="efficiency")
axis.set_xlabel("Load current (A)")
axis.set_ylabel("Efficiency (%)", color="tab:blue")
axis.set_ylim(0, 100)
axis.grid(True, which="both", alpha=0.3)
second = axis.twinx()
second.semilogx(frame[load], frame[loss], "s--", color="tab:red", label="loss")
second.set_ylabel("Power loss (W)", color="tab:red")
axis.set_title(f"Load sweep of meter {run.serials[0]} (run {run.id})")
figure.tight_layout()
figure.savefig(args.output)
print(f"{len(frame)} points; peak efficiency {frame[efficiency].max():.1f} % "
      f"at {frame.loc[frame[efficiency].idxmax(), load]:.3g} A; plot in {args.output}")
