#!/usr/bin/env python3
"""Speed of the px2400 Python module against its C++ references, in one run:

- a 1000-point sweep (V1+ from 0 to 4.995 V, Maximum dX 5 mV, two simulated meters) from
  Python and from `meterbench --headless --setup ... --sweep`: points per second between the
  first and the last row, each side's best of three; target ratio C++/Python <= 1.1;
- Meter.measure() calls per second against the same exchange through the C++ meter channel;
  target: a Python call costs at most 1.5x the C++ call.

The simulated meters answer at once (no USB latency, no conversion time), so only the
host's own cost is compared.

    python_bench.py METERBENCH PYTHON_BENCH_DRIVER"""
import os
import subprocess
import sys
import tempfile
import time

import px2400

POINTS = 1000
MEASURE_CALLS = 20000

SETUP = """[Main]
sweep start value=0
sweep end value=4.995
sweep steps=1
sweep source=7
sweep meter index=0
sweep log=0
sweep dx control=1
sweep max increment=0.005
"""


def meterbench_points_per_s(meterbench, folder):
    setup = os.path.join(folder, "thousand.ems")
    with open(setup, "w") as f:
        f.write(SETUP)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", HOME=folder, XDG_CONFIG_HOME=folder, XDG_STATE_HOME=folder)
    child = subprocess.Popen([meterbench, "--simulate", "2", "--headless", "--sim-latency", "0", "--journal",
                              os.path.join(folder, "window.sqlite"), "--setup", setup, "--sweep"],
                             stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env, cwd=folder)
    times = []
    for _ in child.stdout:
        times.append(time.perf_counter())
    child.wait()
    if child.returncode != 0 or len(times) != POINTS:
        sys.exit(f"python_bench: meterbench gave {len(times)} rows (exit {child.returncode})")
    return (len(times) - 1) / (times[-1] - times[0])


def python_points_per_s(folder):
    with px2400.Bench(simulate=2, journal=os.path.join(folder, "python.sqlite"), sim_latency_ms=0) as bench:
        times = [time.perf_counter() for _ in bench.sweep("V1+", start=0, end=4.995, steps=1, log=False, meter=1,
                                                           max_dx=0.005)]
    if len(times) != POINTS:
        sys.exit(f"python_bench: the Python sweep gave {len(times)} rows")
    return (len(times) - 1) / (times[-1] - times[0])


def python_measure_calls_per_s():
    with px2400.Bench(simulate=1, journal=False, sim_latency_ms=0) as bench:
        meter = bench.meters[0]
        for _ in range(100):
            meter.measure()
        start = time.perf_counter()
        for _ in range(MEASURE_CALLS):
            meter.measure()
        return MEASURE_CALLS / (time.perf_counter() - start)


def main():
    meterbench, driver = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="python-bench-") as folder:
        os.environ.update(HOME=folder, XDG_CONFIG_HOME=folder, XDG_STATE_HOME=folder)
        window = max(meterbench_points_per_s(meterbench, folder) for _ in range(3))
        python = max(python_points_per_s(folder) for _ in range(3))
    cpp_calls = max(float(subprocess.run([driver, str(MEASURE_CALLS)], capture_output=True, text=True,
                                         check=True).stdout.split("=")[1]) for _ in range(3))
    py_calls = max(python_measure_calls_per_s() for _ in range(3))
    sweep_ratio = window / python
    call_ratio = cpp_calls / py_calls
    print(f"sweep_points_per_s python={python:.0f} meterbench={window:.0f} ratio={sweep_ratio:.2f} (target <= 1.1)")
    print(f"measure_calls_per_s python={py_calls:.0f} cpp={cpp_calls:.0f} ratio={call_ratio:.2f} (target <= 1.5)")
    return 0 if sweep_ratio <= 1.1 and call_ratio <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
