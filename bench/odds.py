"""Times the exact odds against the 1000-run estimate they stand beside.

    .venv/bin/python bench/odds.py [--repeat N]

For each setting: the best of N timings of tabletop.odds.exact_odds under the
simulated run's rules and the live run's two progressions, and of one
1000-run estimate: Trio_Tempo.Trio_Tempo_Percentage when the module has it,
else the native kernel it runs on (built through the kernel tests' shim),
else the interpreter transcription in tests/native/reference.py.
"""

import argparse
import random
import sys
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tests"))
sys.path.insert(0, str(ROOT / "tests" / "native"))  # its conftest builds the kernel shim

from tabletop.odds import exact_odds  # noqa: E402

# (base_unit, initial_balance, goal, max_loss)
SETTINGS = [
    (1, 10000, 2000, 5000),
    (1, 100, 10, 50),
    (1, 1000, 200, 500),
    (0.5, 500, 100, 200),
    (0.5, 100.0, 10.0, 50.0),
    (2.675, 500, 100, 300),
    (0.07, 12.34, 1.11, 9.99),
    (3, 1000, 300, 900),
    (1000.0, 1e6, 1e5, 5e5),
]
LIVE_STREET_LIMIT = 500


def best_of(repeat, function):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        result = function()
        best = min(best, time.perf_counter() - start)
    return best, result


def native_kernel():
    """The native simulated runs behind the estimate, through the test shim (None without a compiler)."""
    import ctypes
    import subprocess
    import tempfile

    from conftest import FLAGS, SHIM_SOURCES, SOURCES, declare, find_compiler

    compiler = find_compiler()
    if compiler is None:
        return None
    target = Path(tempfile.mkdtemp()) / "kernel_shim.so"
    command = [compiler, *FLAGS, f"-I{SOURCES}", *map(str, SHIM_SOURCES), "-o", str(target)]
    if subprocess.run(command, capture_output=True).returncode != 0:
        return None
    kernels = declare(ctypes.CDLL(str(target)))
    state = random.Random(1).getstate()[1]

    def estimate(settings):
        words = (ctypes.c_uint32 * 624)(*state[:624])
        index = ctypes.c_long(state[624])
        return kernels.tt_count_successes(words, ctypes.byref(index), *map(float, settings), 1000) / 10

    return estimate


def estimator():
    try:
        from recording_host import install_placeholders
        install_placeholders(sys.modules)
        import Trio_Tempo
        Trio_Tempo.Trio_Tempo_Percentage(1, 100, 10, 50, "bench", True)
        return "Trio_Tempo_Percentage", lambda s: Trio_Tempo.Trio_Tempo_Percentage(*s, "bench", True)
    except Exception:  # not built yet: the native kernel, else the interpreter transcription
        kernel = native_kernel()
        if kernel is not None:
            return "native kernel (count_successes through the test shim)", kernel
        from reference import Trio_Tempo_Percentage
        return "reference.py (interpreter)", lambda s: Trio_Tempo_Percentage(*s, random.Random(1))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    repeat = parser.parse_args().repeat
    name, estimate = estimator()
    print(f"estimate: {name}; exact: best of {repeat}; live runs with street limit {LIVE_STREET_LIMIT}")
    print(f"{'settings':32} {'exact sim':>10} {'P(goal)':>9} {'estimate':>10} {'est %':>6} "
          f"{'Martingale':>11} {'Fibonacci':>10}")
    for settings in SETTINGS:
        exact_time, odds = best_of(repeat, lambda: exact_odds(*settings))
        estimate_time, percent = best_of(repeat, lambda: estimate(settings))
        live = [best_of(repeat, lambda p=p: exact_odds(*settings, progression=p, street_limit=LIVE_STREET_LIMIT))[0]
                for p in ("Martingale", "Fibonacci")]
        print(f"{str(settings):32} {exact_time * 1e3:8.2f}ms {odds.probability:9.5f} {estimate_time * 1e3:8.1f}ms "
              f"{percent:6.1f} {live[0] * 1e3:9.2f}ms {live[1] * 1e3:8.2f}ms")


if __name__ == "__main__":
    main()
