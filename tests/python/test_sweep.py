"""Sweeps from Python: the rows equal those of a headless meterbench sweep with the same
settings, every row is in the run journal the window reads, Ctrl+C stops a sweep within one
point with the meters safe, and the interpreter's exit leaves them safe too."""
import csv
import io
import os
import subprocess
import textwrap

import pytest

import px2400
from conftest import is_safe, run_python

METERBENCH = os.environ.get("PX_METERBENCH", "")
needs_meterbench = pytest.mark.skipif(not os.path.isfile(METERBENCH), reason="meterbench not built")


def meterbench(*args, cwd):
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", LC_ALL="C.UTF-8")
    return subprocess.run([METERBENCH, "--headless", "--sim-latency", "0", *args], cwd=cwd, env=env,
                          capture_output=True, timeout=120)


@needs_meterbench
def test_log_sweep_rows_equal_those_of_meterbench(tmp_path, journal_path):
    done = meterbench("--simulate", "2", "--journal", str(tmp_path / "window.sqlite"), "--sweep",
                      "--sweep-source", "Internal Load", "--start", "1m", "--end", "100m", "--steps", "10",
                      "--log", "--meter", "1", "--export", "window.csv", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    window_rows = done.stdout.decode().splitlines()
    assert len(window_rows) == 19

    with px2400.Bench(simulate=2, journal=journal_path, sim_latency_ms=0) as bench:
        sweep = bench.sweep("Internal Load", start=1e-3, end=0.1, steps=10, log=True, meter=1)
        live = list(sweep)
        run = sweep.run
    assert [",".join(cells) + "," for cells in run.cells] == window_rows
    # The rows handed out live are the recorded ones.
    assert live == run.rows and len(live[0]) == len(sweep.header) == 12
    run.to_csv(str(tmp_path / "python.csv"))
    assert (tmp_path / "python.csv").read_bytes() == (tmp_path / "window.csv").read_bytes()


@needs_meterbench
def test_journal_holds_the_run_for_python_and_the_window(tmp_path, journal_path):
    with px2400.Bench(simulate=2, journal=journal_path, sim_latency_ms=0) as bench:
        serials = [m.serial for m in bench.meters]
        run = bench.sweep("V1+", start=0, end=4, steps=8, log=False, meter=2).wait()

    journal = px2400.Journal(journal_path)
    (again,) = journal.runs()
    assert again.id == run.id and again.finished and again.point_count == 9
    assert again.serials == serials and len(again.firmware) == 2
    assert again.header[:4] == ["Sweep", "V1+ (V)", "Efficiency (%)", "Power Loss (W)"]
    assert [row[1] for row in again.rows] == pytest.approx([0.5 * k for k in range(9)])
    assert "source=" in again.settings or again.settings
    with pytest.raises(px2400.Error):
        journal.run(again.id + 1)

    frame = again.to_pandas()
    assert list(frame.columns) == again.header and frame.shape == (9, len(again.header))
    assert frame["Sweep"].tolist() == [1] * 9

    journal.export(again.id, str(tmp_path / "python.csv"))
    written = (tmp_path / "python.csv").read_bytes()
    assert written.endswith(b",\r\n")
    parsed = list(csv.reader(io.StringIO(written.decode(), newline="")))
    assert parsed[0][:-1] == again.header and [r[:-1] for r in parsed[1:]] == again.cells

    # The window's own commands read the same file.
    listed = meterbench("--journal", journal_path, "--list-runs", cwd=tmp_path)
    assert listed.returncode == 0 and f"{again.id}\t" in listed.stdout.decode()
    assert ",".join(serials) in listed.stdout.decode()
    exported = meterbench("--journal", journal_path, "--export-run", str(again.id), "window.csv", cwd=tmp_path)
    assert exported.returncode == 0
    assert (tmp_path / "window.csv").read_bytes() == written


def test_sweep_options_reach_the_engine(bench):
    # Maximum dY: no two recorded points further apart in efficiency; the dropped ones noted.
    run = bench.sweep("Internal Load", start=1e-3, end=0.1, steps=10, log=True, meter=1, max_dy=5).wait()
    efficiency = [r[2] for r in run.rows]
    assert len(efficiency) > 19 and max(abs(a - b) for a, b in zip(efficiency, efficiency[1:])) <= 5.05
    assert any(text.startswith("Maximum dY dropped") for kind, text in run.notes)
    # Bidirectional: the return pass comes back down.
    rows = bench.sweep("V2+", start=0, end=2, steps=4, log=False, meter=1, bidirectional=True).wait().rows
    xs = [r[1] for r in rows]
    assert xs[:5] == pytest.approx([0, 0.5, 1, 1.5, 2]) and xs[-1] == pytest.approx(0)
    # A step variable: one curve per step value, the load of meter 2 set to each.
    rows = bench.sweep("V1+", start=1, end=3, steps=2, log=False, meter=1, step_source="Internal Load",
                       step_values=[0.1, 0.2], step_meter=2).wait().rows
    assert sorted({r[0] for r in rows}) == [1, 2]
    i2_of_meter2 = [r[11] for r in rows]
    assert i2_of_meter2[0] == pytest.approx(0.1, rel=1e-2) and i2_of_meter2[-1] == pytest.approx(0.2, rel=1e-2)
    # Maximum dX caps the step of a linear sweep.
    rows = bench.sweep("V1+", start=0, end=1, steps=1, log=False, meter=1, max_dx=0.25).wait().rows
    assert len(rows) == 5


@pytest.mark.parametrize("kwargs,text", [
    (dict(source="Internal Load", start=0, end=1, log=True), "Start"),
    (dict(source="Sine Wave"), "is not a sweep variable"),
    (dict(source="Internal Load", meter=3), "Meter #3 not connected"),
])
def test_sweeps_that_cannot_run_are_refused(bench, kwargs, text):
    with pytest.raises(px2400.Error, match=text):
        bench.sweep(**kwargs)
    with pytest.raises(TypeError, match="unexpected option 'speed'"):
        bench.sweep(speed=2)


# The child prints one line per row; after the third it interrupts itself (as Ctrl+C does),
# then reports what was recorded and what the simulated meters hold.
INTERRUPTED_SWEEP = textwrap.dedent("""
    import os, signal, sys, time, px2400
    bench = px2400.Bench(simulate=2, journal=sys.argv[1] if len(sys.argv) > 1 else {journal!r}, sim_latency_ms=0)
    bench.meters[1].vout1 = 2
    sweep = bench.sweep({sweep})
    seen = 0
    signalled = [0.0]
    def interrupt_soon():
        signalled[0] = time.monotonic()
        os.kill(os.getpid(), signal.SIGINT)
    try:
        for row in sweep:
            seen += 1
            print("row", seen, flush=True)
            if seen == 3:
                {interrupt}
    except KeyboardInterrupt:
        print("interrupted", seen, len(sweep.rows), sweep.run.point_count, sweep.run.finished, flush=True)
        print("seconds", round(time.monotonic() - signalled[0], 2))
        print("safe", bench.simulated_outputs(1), bench.simulated_outputs(2), flush=True)
""")


@pytest.mark.parametrize("case", ["load", "time"])
def test_ctrl_c_stops_a_sweep_within_one_point_and_leaves_the_meters_safe(journal_path, case):
    if case == "load":
        # The signal arrives between points: no further point is measured.
        sweep = 'source="Internal Load", start=1e-3, end=3, steps=10, log=True'
        interrupt = "interrupt_soon()"
    else:
        # A time sweep of 3 s intervals: the signal arrives during the wait for the next point.
        sweep = 'source="Time", start=3, end=10, steps=10, log=False'
        interrupt = ("signal.signal(signal.SIGALRM, lambda *a: interrupt_soon()); "
                     "signal.setitimer(signal.ITIMER_REAL, 0.5)")
    code = INTERRUPTED_SWEEP.format(journal=journal_path, sweep=sweep, interrupt=interrupt)
    if case == "time":
        code = code.replace("if seen == 3:", "if seen == 1:")
    done = run_python(code, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    interrupted = next(line for line in lines if line.startswith("interrupted")).split()
    seen, recorded, journaled, finished = int(interrupted[1]), int(interrupted[2]), int(interrupted[3]), interrupted[4]
    assert recorded == journaled and finished == "True"
    # Stopped within one point: at most the point being taken when the signal came was recorded.
    assert seen <= recorded <= seen + 1
    if case == "time":
        # The wait for the next point ends at once, not after the 3 s interval.
        assert float(next(l for l in lines if l.startswith("seconds")).split()[1]) < 1.0
    outputs = eval(next(line for line in lines if line.startswith("safe"))[len("safe "):].replace("} {", "}, {"))
    assert all(is_safe(o) for o in outputs), outputs


def test_interpreter_exit_leaves_the_meters_safe(journal_path):
    # An exit hook registered before the module runs after the module's own: it sees what the
    # meters were left with once the interpreter ends without any close().
    code = textwrap.dedent(f"""
        import atexit
        def report():
            print("at exit", bench.simulated_outputs(1), bench.simulated_outputs(2), bench.closed, flush=True)
        atexit.register(report)
        import px2400
        bench = px2400.Bench(simulate=2, journal={journal_path!r}, sim_latency_ms=0)
        for m in bench.meters:
            m.load_current = 1
            m.regulator_voltage = 2
            m.vout2 = 3
        print("set", bench.simulated_outputs(1)["load_current"], flush=True)
    """)
    done = run_python(code)
    assert done.returncode == 0, done.stderr
    assert "set 1.0" in done.stdout
    line = next(l for l in done.stdout.splitlines() if l.startswith("at exit"))
    first, second, closed = eval("(" + line[len("at exit "):].replace("} {", "}, {").replace("} True", "}, True") + ")")
    assert closed is True and is_safe(first) and is_safe(second)
    assert first["suspended"] and second["suspended"]


def test_a_meter_lost_mid_sweep_ends_it_with_its_serial(bench):
    second = bench.meters[1].serial
    sweep = bench.sweep("Internal Load", start=1e-3, end=3, steps=10, log=True, meter=1)
    rows = [next(sweep), next(sweep)]
    bench.simulate_unplug(2)
    with pytest.raises(px2400.Error, match=second):
        for row in sweep:
            rows.append(row)
    assert sweep.finished and sweep.run.finished
    assert sweep.run.point_count == len(rows)  # every row handed out is in the journal, no other
    assert any(second in text for kind, text in sweep.run.notes if kind == "warning")
    with pytest.warns(RuntimeWarning, match=second):
        bench.close()
    assert is_safe(bench.simulated_outputs(1))
