"""Shared fixtures: every test runs with its own HOME and XDG folders (the user's settings and
journal are never touched) against a simulated bench answering at once."""
import os
import subprocess
import sys

import pytest

import px2400

XDG = ("XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME")


@pytest.fixture(autouse=True)
def own_home(tmp_path, monkeypatch):
    home = tmp_path / "home"
    home.mkdir()
    monkeypatch.setenv("HOME", str(home))
    for key in XDG:
        folder = tmp_path / key.lower()
        folder.mkdir()
        monkeypatch.setenv(key, str(folder))
    monkeypatch.chdir(tmp_path)
    return home


@pytest.fixture
def journal_path(tmp_path):
    return str(tmp_path / "journal.sqlite")


@pytest.fixture
def bench(journal_path):
    b = px2400.Bench(simulate=2, journal=journal_path, sim_latency_ms=0)
    yield b
    b.close()


def run_python(code, timeout=120, **kwargs):
    """Runs code in a fresh interpreter with this one's environment; returns the process."""
    return subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout,
                          env=dict(os.environ), **kwargs)


# Outputs of a meter in its safe state, as the simulated meter holds them.
SAFE = {"load_current": 0.0, "load_enabled": False, "regulator_voltage": 0.0, "vout1": 0.0, "vout2": 0.0,
        "pwm_enabled": False}


def is_safe(outputs):
    # A wire float of 0 V reads back as 2^-127 V on the meter.
    return all(abs(outputs[key] - value) < 1e-30 for key, value in SAFE.items())
