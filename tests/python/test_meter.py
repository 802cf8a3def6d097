"""A meter driven from Python: readings, every setting with a value it takes and one it
refuses (with the window's text), the power limits, and a link fault."""
import math

import pytest

import px2400
from conftest import SAFE, is_safe


def test_measurement_gives_the_converter_operating_point(bench):
    meter = bench.meters[0]
    meter.load_current = 0.5
    r = meter.measure()
    assert isinstance(r, px2400.Reading) and r._fields == ("v1", "i1", "v2", "i2", "efficiency", "loss")
    # The simulated converter takes 12 V in and gives 5 V out.
    assert r.v1 == pytest.approx(12, rel=1e-2) and r.v2 == pytest.approx(5, rel=1e-2)
    assert r.i2 == pytest.approx(0.5, rel=1e-2)
    assert 50 < r.efficiency < 100
    assert r.loss == pytest.approx(r.v1 * r.i1 - r.v2 * r.i2, rel=1e-2)

    both = bench.measure_all()
    assert len(both) == 2
    assert both[0].i2 == pytest.approx(0.5, rel=1e-2)
    assert both[1].i2 < 1e-3  # the other meter's load is still at 0


def test_meters_carry_serial_and_firmware(bench):
    serials = [m.serial for m in bench.meters]
    assert len(set(serials)) == 2 and all(serials)
    assert all(m.firmware.count(".") == 2 for m in bench.meters)
    assert [m.number for m in bench.meters] == [1, 2]


# property, a value it takes, what the simulated meter then holds (key, value), a value it
# refuses and the refusal text.
SETTINGS = [
    ("load_current", 0.25, ("load_current", 0.25), 40, "40 is outside the range 0 to 30 A"),
    ("load_current", 0.25, ("load_current", 0.25), -1, "-1 is outside the range 0 to 30 A"),
    ("regulator_voltage", 2.0, ("regulator_voltage", 2.0), 4.5, "4.5 is outside the range 0 to 4 V"),
    ("vout1", 3.0, ("vout1", 3.0), 6, "6 is outside the range 0 to 5 V"),
    ("vout2", 1.5, ("vout2", 1.5), 5.01, "5.01 is outside the range 0 to 5 V"),
    ("pwm_enabled", True, ("pwm_enabled", True), None, None),
    ("pwm_frequency", 1000.0, None, 20, "20 is outside the range 50 to 10000 Hz"),
    ("pwm_duty_cycle", 30.0, None, 120, "120 is outside the range 0 to 100 %"),
    ("clock_frequency", 2e6, None, 10, "10 is outside the range 1000 to 5e+07 Hz"),
    ("pwm_voltage", 3.3, None, 6, "6 is outside the range 1.2 to 5.3 V"),
    ("pwm_mode", "pwm", None, "sine", '"sine" is not a PWM mode (pwm or clock)'),
    ("current1_range", 3, None, 8, "8 is outside the range 0 to 7"),
    ("current2_range", 7, None, -1, "-1 is outside the range 0 to 7"),
    ("autorange1", False, None, None, None),
    ("autorange2", True, None, None, None),
    ("load_enabled", False, ("load_enabled", False), None, None),
]


@pytest.mark.parametrize("name,good,held,bad,text", SETTINGS, ids=[f"{s[0]}:{s[3]}" for s in SETTINGS])
def test_setting_taken_and_refused(bench, name, good, held, bad, text):
    meter = bench.meters[1]
    setattr(meter, name, good)
    assert getattr(meter, name) == pytest.approx(good) if isinstance(good, float) else getattr(meter, name) == good
    if held:
        assert bench.simulated_outputs(2)[held[0]] == pytest.approx(held[1], abs=1e-3)
    if bad is None:
        return
    before = bench.simulated_outputs(2)
    with pytest.raises(px2400.Error) as refused:
        setattr(meter, name, bad)
    assert str(refused.value).startswith(text)
    assert isinstance(refused.value, RuntimeError)
    assert getattr(meter, name) == good  # nothing changed ...
    assert bench.simulated_outputs(2) == before  # ... and nothing was sent


@pytest.mark.parametrize("name", ["load_current", "regulator_voltage", "vout1", "pwm_frequency", "pwm_voltage"])
@pytest.mark.parametrize("value", [math.nan, math.inf, -math.inf])
def test_non_numbers_are_refused(bench, name, value):
    meter = bench.meters[0]
    before = getattr(meter, name)
    with pytest.raises(px2400.Error, match="is not a number"):
        setattr(meter, name, value)
    assert getattr(meter, name) == before


def test_load_current_is_cut_to_100_watts(bench):
    meter = bench.meters[0]
    meter.load_current = 30  # 30 A at 5 V would be 150 W
    v2 = meter.measure().v2
    assert meter.load_current == pytest.approx(100 / v2, rel=0.02)
    assert bench.simulated_outputs(1)["load_current"] == pytest.approx(meter.load_current, rel=1e-3)
    assert meter.load_current * v2 <= 100.5


def test_link_fault_names_the_meter_and_leaves_the_others_safe(bench):
    first, second = bench.meters
    first.load_current = 1
    second.load_current = 1
    bench.simulate_unplug(2)
    with pytest.raises(px2400.Error) as fault:
        second.measure()
    assert str(fault.value).startswith(second.serial + ": ")
    with pytest.raises(px2400.Error, match=second.serial):
        bench.measure_all()
    assert first.measure().i2 == pytest.approx(1, rel=1e-2)  # the other meter works on

    with pytest.warns(RuntimeWarning, match=second.serial):
        problems = bench.close()
    assert problems == ["meter " + second.serial + ": not confirmed safe (unplugged)"]
    assert is_safe(bench.simulated_outputs(1)) and bench.simulated_outputs(1)["suspended"]
    with pytest.raises(px2400.Error, match="closed"):
        first.load_current = 0.1


def test_context_exit_leaves_every_meter_safe(journal_path):
    with px2400.Bench(simulate=2, journal=journal_path, sim_latency_ms=0) as b:
        for m in b.meters:
            m.load_current = 2
            m.regulator_voltage = 1
            m.vout1 = 2
            m.pwm_enabled = True
        assert not is_safe(b.simulated_outputs(1))
    assert b.closed
    for n in (1, 2):
        assert is_safe(b.simulated_outputs(n)), b.simulated_outputs(n)


def test_blocking_calls_let_other_threads_run(journal_path):
    # A measurement waits 200 ms for the simulated USB: this thread must run meanwhile.
    import threading
    import time
    with px2400.Bench(simulate=1, journal=journal_path, sim_latency_ms=200) as b:
        meter = b.meters[0]
        window = []

        def measure():
            started = time.perf_counter()
            meter.measure()
            window.extend([started, time.perf_counter()])

        worker = threading.Thread(target=measure)
        ticks = []
        worker.start()
        while worker.is_alive():
            ticks.append(time.perf_counter())
        worker.join()
    started, ended = window
    assert ended - started > 0.2
    # Holding the GIL through the exchange would leave no tick inside the call.
    inside = [t for t in ticks if started + 0.05 < t < ended - 0.05]
    assert len(inside) > 1000
