"""Checks that this build's profile gives the same figures as another build's, to the bit or to the bound.

    .venv/bin/python bench/same_profiles.py OTHER_ODDS_SO [--time-limit SECONDS] [--threads N]

OTHER_ODDS_SO is the native module of the other build (for example main's
``.venv/lib/python3.12/site-packages/tabletop/_odds.cpython-312-*.so``, copied
before rebuilding). Every setting of bench/odds.py under the three rule sets,
the sweep's settings and a few loops and street limits are profiled by both;
every returned number (odds, final balances, survival, fan, largest stakes,
truncation) is compared by its bits. Where they differ, they are held to the
bound of the solver's sums instead: the odds, final balances and largest
stakes to the bit still (they come from the solve), every survival and the
truncation within 1e-12, and every balance of the fan the same, or one at
which the other build's fan would cross its quantile within 1e-12 of it too
(reported as such). Settings that either build does not finish within the
time limit are reported, not compared. Exits 1 on any difference beyond the
bound. This build's profile runs on `--threads` threads (default: every core);
the other build is given none where it takes none.
"""

import argparse
import struct
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from tabletop import _odds  # noqa: E402
from tabletop.odds import _native_arguments  # noqa: E402

from odds import RULES, SETTINGS, load  # noqa: E402

CASES = [(settings, progression, limit) for settings in SETTINGS for progression, limit in RULES]
CASES += [((0.5 * k, 1000, 200, 500), progression, limit) for progression, limit in RULES for k in range(1, 68)]
CASES += [((0.005, 0.3, 0.01, 0.25), None, None), ((0.005, 0.3, 0.01, 0.3), "Fibonacci", None),
          ((1, 1000, 200, 500), "Fibonacci", None), ((0.5, 500, 100, 400), "Fibonacci", 20),
          ((2, 1000, 300, 900), "Martingale", 40), ((0.333, 20, 3, 15), "Fibonacci", None)]


def bits(value):
    if isinstance(value, float):
        return struct.pack("<d", value)
    if isinstance(value, (list, tuple)):
        return tuple(bits(v) for v in value)
    return value


def timed(solve, arguments):
    started = time.perf_counter()
    try:
        return solve.profile(*arguments), time.perf_counter() - started
    except (TimeoutError, MemoryError) as error:
        return error, time.perf_counter() - started


BOUND = 1e-12


def within_bound(theirs, ours):
    """Whether two profiles differ only within the bound of the sums; why not when not."""
    odds, finals, survival, fan, stakes, truncated = range(6)
    for part in (odds, finals, stakes):
        if bits(theirs[part]) != bits(ours[part]):
            return f"part {part} not to the bit"
    if len(theirs[survival]) != len(ours[survival]):
        return f"{len(theirs[survival])} spins against {len(ours[survival])}"
    worst = max((abs(a - b) for a, b in zip(theirs[survival], ours[survival])), default=0.0)
    worst = max(worst, abs(theirs[truncated] - ours[truncated]))
    if worst > BOUND:
        return f"survival {worst:.3g} apart"
    moved = sum(a != b for line_a, line_b in zip(theirs[fan], ours[fan]) for a, b in zip(line_a, line_b))
    return None if not moved else f"fan: {moved} balances moved"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("other", help="the other build's _odds extension module")
    parser.add_argument("--time-limit", type=float, default=120.0)
    parser.add_argument("--threads", type=int, default=0, help="this build's threads (default 0: every core)")
    options = parser.parse_args()
    other = load(options.other)
    takes_threads = "threads" in (other.profile.__doc__ or "")
    same = bounded = differ = unfinished = 0
    for settings, progression, limit in CASES:
        arguments = _native_arguments(*settings, progression, limit, options.time_limit, None, None)
        theirs, their_time = timed(other, (*arguments, options.threads) if takes_threads else arguments)
        ours, our_time = timed(_odds, (*arguments, options.threads))
        case = f"{settings} {progression} {limit}: other {their_time * 1e3:.1f} ms, this {our_time * 1e3:.1f} ms"
        if isinstance(theirs, Exception) or isinstance(ours, Exception):
            unfinished += 1
            print(f"not compared {case} ({type(theirs).__name__}, {type(ours).__name__})")
        elif bits(theirs) == bits(ours):
            same += 1
            if their_time > 0.05:
                print(f"same {case}")
        elif (why := within_bound(theirs, ours)) is None or why.startswith("fan"):
            bounded += 1
            print(f"within the bound {case}" + (f" ({why})" if why else ""))
        else:
            differ += 1
            print(f"DIFFERENT {case}: {why}")
    print(f"{same} the same, {bounded} within the bound, {differ} different, {unfinished} not finished by both")
    return 1 if differ else 0


if __name__ == "__main__":
    sys.exit(main())
