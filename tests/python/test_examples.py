"""The Python examples run headless on two simulated meters and write what they promise."""
import csv
import os
import subprocess
import sys

import pytest

import px2400

EXAMPLES = os.environ.get("PX_EXAMPLES") or os.path.join(os.path.dirname(__file__), "..", "..", "examples", "python")


def run_example(name, *args, cwd):
    env = dict(os.environ, MPLBACKEND="Agg")
    done = subprocess.run([sys.executable, os.path.join(EXAMPLES, name), "--simulate", "2", *args], cwd=cwd,
                          env=env, capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr
    return done.stdout


def test_load_sweep_plot_writes_a_png_and_journals_the_run(tmp_path):
    out = run_example("load_sweep_plot.py", "--output", "plot.png", cwd=tmp_path)
    picture = (tmp_path / "plot.png").read_bytes()
    assert picture.startswith(b"\x89PNG\r\n\x1a\n") and len(picture) > 10_000
    assert "30 points; peak efficiency" in out
    (run,) = px2400.Journal().runs()  # the default journal, in this test's own state folder
    assert run.point_count == 30 and run.finished


def test_efficiency_map_is_a_table_of_both_meters(tmp_path):
    run_example("efficiency_map.py", "--output", "map.csv", cwd=tmp_path)
    rows = list(csv.reader(open(tmp_path / "map.csv", newline="")))
    assert [float(c) for c in rows[0][1:]] == [0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0, 2.0]
    loads = [float(r[0]) for r in rows[1:]]
    assert loads == [0.1, 0.5, 1.0]
    cells = [float(c) for r in rows[1:] for c in r[1:]]
    assert len(cells) == 3 * 11 and all(50 < c <= 100 for c in cells)


def test_live_log_writes_every_meter_each_interval(tmp_path):
    run_example("live_log.py", "--duration", "1", "--interval", "0.25", "--output", "live.csv", cwd=tmp_path)
    rows = list(csv.DictReader(open(tmp_path / "live.csv", newline="")))
    serials = {r["meter"] for r in rows}
    assert len(serials) == 2 and len(rows) >= 6 and len(rows) % 2 == 0
    watched = [r for r in rows if float(r["I2 (A)"]) > 0.4]
    assert len(watched) == len(rows) // 2  # meter 1 carries the 0.5 A load throughout
