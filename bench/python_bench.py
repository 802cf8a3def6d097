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


def python_measure_calls():
    """(calls per second, CPU microseconds per call)"""
    with px2400.Bench(simulate=1, journal=False, sim_latency_ms=0) as bench:
        meter = bench.meters[0]
        for _ in range(100):
            meter.measure()
        start, cpu_start = time.perf_counter(), time.process_time()
        for _ in range(MEASURE_CALLS):
            meter.measure()
        cpu = time.process_time() - cpu_start
        return MEASURE_CALLS / (time.perf_counter() - start), cpu / MEASURE_CALLS * 1e6


def cpp_measure_calls(driver):
    """(calls per second, CPU microseconds per call) of the C++ channel"""
    fields = dict(f.split("=") for f in subprocess.run([driver, str(MEASURE_CALLS)], capture_output=True,
                                                        text=True, check=True).stdout.split())
    return float(fields["cpp_measure_calls_per_s"]), float(fields["cpu_us_per_call"])


def main():
    meterbench, driver = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="python-bench-") as folder:
        os.environ.update(HOME=folder, XDG_CONFIG_HOME=folder, XDG_STATE_HOME=folder)
        window = max(meterbench_points_per_s(meterbench, folder) for _ in range(3))
        python = max(python_points_per_s(folder) for _ in range(3))
    # Best of three each, C++ and Python runs taking turns so both see the same machine.
    cpp, py = [], []
    for _ in range(3):
        cpp.append(cpp_measure_calls(driver))
        py.append(python_measure_calls())
    cpp_calls, py_calls = max(c[0] for c in cpp), max(p[0] for p in py)
    cpp_cpu, py_cpu = min(c[1] for c in cpp), min(p[1] for p in py)
    sweep_ratio = window / python
    call_ratio = cpp_calls / py_calls
    print(f"sweep_points_per_s python={python:.0f} meterbench={window:.0f} ratio={sweep_ratio:.2f} (target <= 1.1)")
    print(f"measure_calls_per_s python={py_calls:.0f} cpp={cpp_calls:.0f} ratio={call_ratio:.2f} (target <= 1.5)")
    print(f"measure_cpu_us_per_call python={py_cpu:.2f} cpp={cpp_cpu:.2f} ratio={py_cpu / cpp_cpu:.2f}")
    return 0 if sweep_ratio <= 1.1 and call_ratio <= 1.5 else 1


if __name__ == "__main__":
    sys.exit(main())
