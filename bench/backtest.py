"""How backtest grows with the recording: one linear pass, and memory that
does not grow with it.

    .venv/bin/python bench/backtest.py

Plays `trio-tempo backtest` over recordings of 60 000, 120 000 and 200 000
numbers (a seeded wheel's) and prints, for each, the wall time, the time per
number and the peak resident memory. Target: the time per number the same
within noise at every length (a pass whose every run copied the rest of the
recording took 5.8 s, 18 s and 48.5 s), the memory within a few MB.
"""
import random
import resource
import subprocess
import sys
import tempfile
import time
from pathlib import Path

LENGTHS = (60_000, 120_000, 200_000)


def main() -> None:
    with tempfile.TemporaryDirectory() as scratch:
        folder = Path(scratch)
        wheel = random.Random(3)
        for length in LENGTHS:
            recording = folder / f"spins{length}.txt"
            recording.write_text("\n".join(str(wheel.randrange(37)) for _ in range(length)) + "\n")
            start = time.perf_counter()
            subprocess.run([sys.executable, "-m", "tabletop", "backtest", str(recording), "--quiet",
                            "--output", str(folder / "out")], check=True, stdout=subprocess.DEVNULL)
            took = time.perf_counter() - start
            peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss // 1024
            print(f"{length:>7} numbers  {took:6.2f} s  {1e6 * took / length:6.1f} us a number  "
                  f"peak so far {peak} MB")


if __name__ == "__main__":
    main()
