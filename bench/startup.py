"""Times whole commands as a player runs them, start-up included, beside an earlier version of the package.

    .venv/bin/python bench/startup.py [--before REF] [--runs N]

Each command runs as ``python -m tabletop COMMAND`` with the default
settings, in a folder of its own, N times (default 7) in turn with the same
command of the package at git revision REF (default: the last revision
before the commands loaded matplotlib only to draw). The earlier package is
taken from git and runs on this build's native modules, so the two differ
only in their Python. Prints the median wall time of each side, the ratio
pair by pair (median) and the target; exits 1 if a target is missed.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tarfile
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
BEFORE = "6c05300"

# (command, target wall seconds)
COMMANDS = [
    (["odds"], 0.25),
    (["compare"], 0.25),
    (["plan", "--chance", "50"], 0.25),
    (["report", "-o", "page.html"], 1.0),
]


def earlier_package(revision: str, into: Path) -> Path:
    """The Python package at ``revision``, beside this build's native modules; answers its import path."""
    into.mkdir(parents=True, exist_ok=True)
    archive = into / "package.tar"
    with archive.open("wb") as stream:
        subprocess.run(["git", "-C", str(ROOT), "archive", revision, "python"], stdout=stream, check=True)
    with tarfile.open(archive) as tar:
        tar.extractall(into, filter="data")
    import tabletop

    installed = Path(tabletop.__file__).parent
    for native in installed.glob("_*.so"):
        shutil.copy2(native, into / "python" / "tabletop" / native.name)
    for native in installed.glob("_*.pyd"):
        shutil.copy2(native, into / "python" / "tabletop" / native.name)
    return into / "python"


def wall(command: list[str], cwd: Path, env: dict[str, str]) -> float:
    started = time.perf_counter()
    finished = subprocess.run([sys.executable, "-m", "tabletop", *command], cwd=cwd, env=env,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    elapsed = time.perf_counter() - started
    if finished.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({finished.returncode}): {finished.stderr.strip()}")
    return elapsed


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--before", default=BEFORE, help="git revision of the earlier package")
    parser.add_argument("--runs", type=int, default=7, help="timed runs of each side")
    options = parser.parse_args()
    missed = 0
    with tempfile.TemporaryDirectory(prefix="trio-tempo-startup-") as folder:
        work = Path(folder)
        before_path = earlier_package(options.before, work / "before")
        after_env = dict(os.environ)
        after_env.pop("PYTHONPATH", None)
        before_env = {**after_env, "PYTHONPATH": str(before_path)}
        print(f"{'command':<22} {'before':>8} {'now':>8} {'ratio':>6} {'target':>7}")
        for command, target in COMMANDS:
            cwd = work / command[0]
            cwd.mkdir()
            wall(command, cwd, after_env), wall(command, cwd, before_env)  # warm the file cache
            pairs = [(wall(command, cwd, before_env), wall(command, cwd, after_env)) for _ in range(options.runs)]
            before = statistics.median(b for b, _ in pairs)
            now = statistics.median(a for _, a in pairs)
            ratio = statistics.median(a / b for b, a in pairs)
            verdict = "ok" if now < target else "MISSED"
            missed += now >= target
            print(f"{' '.join(command):<22} {before:7.3f}s {now:7.3f}s {ratio:6.2f} {target:6.2f}s {verdict}")
    return 1 if missed else 0


if __name__ == "__main__":
    sys.exit(main())
