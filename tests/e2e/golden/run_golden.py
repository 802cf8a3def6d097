#!/usr/bin/env python3
"""Runs the table of headless meterbench runs in cases.txt and compares stdout, stderr and
the files each run writes with the expected files in expected/<case>/.

  run_golden.py METERBENCH EXAMPLES_DIR [--update] [CASE...]

--update writes the expected files instead of comparing. Each run gets its own HOME, XDG
folders, working folder and journal, so no run sees another's settings. The simulated bench
runs with no latency. Lines that depend on the wall clock are normalised (see normalise)."""
import difflib
import os
import re
import shlex
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
EXPECTED = os.path.join(HERE, "expected")


def cases(examples):
    for line in open(os.path.join(HERE, "cases.txt"), encoding="utf-8"):
        if not line.strip() or line.lstrip().startswith("#"):
            continue
        name, args, files = (part.strip() for part in line.split("|"))
        args = args.replace("@DIR@", HERE).replace("@EXAMPLES@", examples)
        yield name, shlex.split(args), files.split()


# The time-dependent parts of a run's output:
# - the "<n> points, about <t>" estimate and durations some lines carry;
# - the per-second live readings of a plain headless run (how many arrive depends on timing).
# Nothing else is touched: every recorded value, header and file byte is compared as is.
def normalise(text):
    lines = []
    for line in text.splitlines(keepends=True):
        if re.match(r"^meter \d+ \S+ V1=", line) or line.startswith("searching for meters"):
            continue
        lines.append(line)
    return "".join(lines)


def run_case(meterbench, name, args, files):
    with tempfile.TemporaryDirectory(prefix="golden-") as tmp:
        env = dict(os.environ)
        for key, sub in (("HOME", "home"), ("XDG_CONFIG_HOME", "config"), ("XDG_STATE_HOME", "state"),
                         ("XDG_DATA_HOME", "data"), ("XDG_CACHE_HOME", "cache"), ("XDG_RUNTIME_DIR", "runtime")):
            env[key] = os.path.join(tmp, sub)
            os.makedirs(env[key], mode=0o700)
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["LC_ALL"] = "C.UTF-8"
        work = os.path.join(tmp, "work")
        os.makedirs(work)
        command = [meterbench, "--headless", "--sim-latency", "0", "--journal", os.path.join(tmp, "journal.sqlite")] + args
        done = subprocess.run(command, cwd=work, env=env, capture_output=True, timeout=120)
        outputs = {
            "exit": f"{done.returncode}\n".encode(),
            "stdout": normalise(done.stdout.decode("utf-8", "replace")).encode(),
            "stderr": normalise(done.stderr.decode("utf-8", "replace")).encode(),
        }
        for f in files:
            path = os.path.join(work, f)
            outputs[f] = open(path, "rb").read() if os.path.exists(path) else b"<missing>\n"
        return outputs


def main():
    meterbench, examples = sys.argv[1], sys.argv[2]
    update = "--update" in sys.argv[3:]
    only = [a for a in sys.argv[3:] if not a.startswith("--")]
    failures = 0
    for name, args, files in cases(examples):
        if only and name not in only:
            continue
        outputs = run_case(meterbench, name, args, files)
        folder = os.path.join(EXPECTED, name)
        if update:
            os.makedirs(folder, exist_ok=True)
            for key, data in outputs.items():
                open(os.path.join(folder, key), "wb").write(data)
            print(f"{name}: written")
            continue
        for key, data in outputs.items():
            path = os.path.join(folder, key)
            want = open(path, "rb").read() if os.path.exists(path) else b"<no expected file>\n"
            if want != data:
                failures += 1
                print(f"{name}/{key}: differs")
                diff = difflib.unified_diff(want.decode("utf-8", "replace").splitlines(),
                                            data.decode("utf-8", "replace").splitlines(),
                                            "expected", "now", lineterm="", n=1)
                for i, line in enumerate(diff):
                    if i > 40:
                        print("...")
                        break
                    print(line)
        if not update:
            print(f"{name}: checked")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
