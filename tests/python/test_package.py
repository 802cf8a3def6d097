"""The Debian packages: python3-px2400 carries the module and its stubs and works unpacked;
the main package px2400 carries no Python."""
import os
import shutil
import subprocess
import sys

import pytest

BUILD = os.environ.get("PX_BUILD_DIR", "")
pytestmark = pytest.mark.skipif(not (BUILD and shutil.which("cpack") and shutil.which("dpkg-deb")),
                                reason="needs the build folder, cpack and dpkg-deb")


def build_package(config, out):
    command = ["cpack", "-B", str(out)] + (["--config", config] if config else ["-G", "DEB"])
    done = subprocess.run(command, cwd=BUILD, capture_output=True, text=True, timeout=600)
    assert done.returncode == 0, done.stdout + done.stderr
    (deb,) = [p for p in out.iterdir() if p.suffix == ".deb"]
    return deb


def contents(deb):
    return subprocess.run(["dpkg-deb", "-c", str(deb)], capture_output=True, text=True, check=True).stdout


def test_python_package_holds_a_working_module(tmp_path):
    deb = build_package("CPackConfig-python.cmake", tmp_path / "out")
    assert deb.name.startswith("python3-px2400_")
    fields = subprocess.run(["dpkg-deb", "-f", str(deb)], capture_output=True, text=True, check=True).stdout
    assert "Package: python3-px2400" in fields and "python3 (>= 3." in fields and "libqt6sql6-sqlite" in fields
    listing = contents(deb)
    assert "usr/lib/python3/dist-packages/px2400.pyi" in listing
    assert "usr/share/doc/python3-px2400/examples/load_sweep_plot.py" in listing
    assert "usr/bin/" not in listing  # the programs stay in the main package
    root = tmp_path / "root"
    subprocess.run(["dpkg-deb", "-x", str(deb), str(root)], check=True)
    code = ("import px2400; b = px2400.Bench(simulate=1, journal=False, sim_latency_ms=0); "
            "print(px2400.__file__); print(round(b.meters[0].measure().v1)); b.close()")
    env = dict(os.environ, PYTHONPATH=str(root / "usr/lib/python3/dist-packages"))
    done = subprocess.run([sys.executable, "-c", code], env=env, capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == [next(str(p) for p in root.rglob("px2400*.so")), "12"]


def test_main_package_carries_no_python(tmp_path):
    listing = contents(build_package(None, tmp_path / "out"))
    assert "usr/bin/meterbench" in listing
    assert "python" not in listing, [line for line in listing.splitlines() if "python" in line]
