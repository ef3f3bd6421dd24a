"""Checks that this build's profile gives the same figures, to the bit, as another build's.

    .venv/bin/python bench/same_profiles.py OTHER_ODDS_SO [--time-limit SECONDS]

OTHER_ODDS_SO is the native module of the other build (for example main's
``.venv/lib/python3.12/site-packages/tabletop/_odds.cpython-312-*.so``, copied
before rebuilding). Every setting of bench/odds.py under the three rule sets,
the sweep's settings and a few loops and street limits are profiled by both;
every returned number (odds, final balances, survival, fan, largest stakes,
truncation) is compared by its bits. Settings that either build does not
finish within the time limit are reported, not compared. Exits 1 on any
difference.
"""

import argparse
import importlib.machinery
import importlib.util
import struct
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from tabletop import _odds  # noqa: E402
from tabletop.odds import _native_arguments  # noqa: E402

from odds import RULES, SETTINGS  # noqa: E402

CASES = [(settings, progression, limit) for settings in SETTINGS for progression, limit in RULES]
CASES += [((0.5 * k, 1000, 200, 500), progression, limit) for progression, limit in RULES for k in range(1, 68)]
CASES += [((0.005, 0.3, 0.01, 0.25), None, None), ((0.005, 0.3, 0.01, 0.3), "Fibonacci", None),
          ((1, 1000, 200, 500), "Fibonacci", None), ((0.5, 500, 100, 400), "Fibonacci", 20),
          ((2, 1000, 300, 900), "Martingale", 40), ((0.333, 20, 3, 15), "Fibonacci", None)]


def load(path):
    """The other build's module, under a name of its own."""
    loader = importlib.machinery.ExtensionFileLoader("other_build._odds", path)
    spec = importlib.util.spec_from_file_location("other_build._odds", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def bits(value):
    if isinstance(value, float):
        return struct.pack("<d", value)
    if isinstance(value, (list, tuple)):
        return tuple(bits(v) for v in value)
    return value


def timed(solve, arguments):
    started = time.perf_counter()
    try:
        return bits(solve.profile(*arguments)), time.perf_counter() - started
    except (TimeoutError, MemoryError) as error:
        return error, time.perf_counter() - started


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("other", help="the other build's _odds extension module")
    parser.add_argument("--time-limit", type=float, default=120.0)
    options = parser.parse_args()
    other = load(options.other)
    same = differ = unfinished = 0
    for settings, progression, limit in CASES:
        arguments = _native_arguments(*settings, progression, limit, options.time_limit, None, None)
        theirs, their_time = timed(other, arguments)
        ours, our_time = timed(_odds, arguments)
        case = f"{settings} {progression} {limit}: other {their_time * 1e3:.1f} ms, this {our_time * 1e3:.1f} ms"
        if isinstance(theirs, Exception) or isinstance(ours, Exception):
            unfinished += 1
            print(f"not compared {case} ({type(theirs).__name__}, {type(ours).__name__})")
        elif theirs == ours:
            same += 1
            if their_time > 0.05:
                print(f"same {case}")
        else:
            differ += 1
            parts = [i for i, (a, b) in enumerate(zip(theirs, ours)) if a != b]
            print(f"DIFFERENT {case}: parts {parts}")
    print(f"{same} the same, {differ} different, {unfinished} not finished by both")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
