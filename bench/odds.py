"""Times the exact odds against the 1000-run estimate they stand beside, the
whole profile against the plain odds, the heavy settings and a sweep.

    .venv/bin/python bench/odds.py [--repeat N] [--time-limit SECONDS] [--part NAME ...]

Parts:
  estimate  for each setting, the best of N timings of tabletop.odds.exact_odds
            under the simulated run's rules and the live run's two
            progressions, and of one 1000-run estimate: Trio_Tempo_Percentage
            when the module has it, else the native kernel it runs on (built
            through the kernel tests' shim), else the interpreter
            transcription in tests/native/reference.py;
  profile   tabletop.odds.profile beside exact_odds on the same settings,
            and their ratio;
  heavy     the live Fibonacci rules with street limit 300 and sub-unit base
            units: time, cycles played, cycles solved and states per cycle,
            exact_odds and profile each stopped at the time limit;
  sweep     201 settings (3 rule sets x 67 base units) solved one after
            another, exact_odds and profile, with the total times;
  table     exact_odds once on every whole-cent class setting: the three
            rule sets (the live ones with street limits 300 and 10**6) x
            base units 1 to 0.01 x (1000, 200, 500) and (10000, 2000, 5000),
            with the cycles played and solved afresh;
  followed  summary and profile once on every setting of the table, on
            --threads threads (default: every core) within a memory limit
            of 1 GiB. Along a row, the base units past one that reached
            the time limit or the memory limit are not tried (each asks
            more of both).

--before ODDS_SO times another build's native module (for example main's,
copied before rebuilding) beside this one in the sweep, the table and the
part followed, and the table tells the largest difference between their
answers.
"""

import argparse
import random
import time
from pathlib import Path

from tabletop import _odds  # noqa: E402
from tabletop.odds import _native_arguments, exact_odds, profile  # noqa: E402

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
    import tempfile

    from from_the_tests import kernel_shim

    ShimBuildError, build, find_compiler = kernel_shim.ShimBuildError, kernel_shim.build, kernel_shim.find_compiler

    compiler = find_compiler()
    if compiler is None:
        return None
    try:
        kernels = build(compiler, Path(tempfile.mkdtemp()))
    except ShimBuildError:
        return None
    state = random.Random(1).getstate()[1]

    def estimate(settings):
        words = (ctypes.c_uint32 * 624)(*state[:624])
        index = ctypes.c_long(state[624])
        return kernels.tt_count_successes(words, ctypes.byref(index), *map(float, settings), 1000) / 10

    return estimate


def estimator():
    try:
        from from_the_tests import host_modules
        host_modules()
        import Trio_Tempo
        Trio_Tempo.Trio_Tempo_Percentage(1, 100, 10, 50, "bench", True)
        return "Trio_Tempo_Percentage", lambda s: Trio_Tempo.Trio_Tempo_Percentage(*s, "bench", True)
    except Exception:  # not built yet: the native kernel, else the interpreter transcription
        kernel = native_kernel()
        if kernel is not None:
            return "native kernel (count_successes through the test shim)", kernel
        from from_the_tests import transcribed_percentage
        return "reference.py (interpreter)", lambda s: transcribed_percentage(*s, random.Random(1))


def estimate_part(repeat):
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


RULES = [(None, None), ("Martingale", LIVE_STREET_LIMIT), ("Fibonacci", LIVE_STREET_LIMIT)]


def profile_part(repeat, time_limit):
    print(f"\nprofile beside exact_odds (best of {repeat}; street limit {LIVE_STREET_LIMIT} for the live rules)")
    print(f"{'settings':32} {'rules':>10} {'exact':>10} {'profile':>10} {'ratio':>7} {'spins':>7}")
    for settings in SETTINGS:
        for progression, limit in RULES:
            plain, _ = best_of(repeat, lambda: exact_odds(*settings, progression=progression, street_limit=limit))
            try:
                whole, got = best_of(repeat, lambda: profile(*settings, progression=progression, street_limit=limit,
                                                             time_limit=time_limit))
                shown = f"{whole * 1e3:8.1f}ms {whole / plain:7.0f} {len(got.survival):7d}"
            except (TimeoutError, MemoryError) as error:
                shown = f"not done: {str(error)[:40]}"
            print(f"{str(settings):32} {str(progression):>10} {plain * 1e3:8.2f}ms {shown}")


HEAVY = [(0.1, 10000, 2000, 5000), (0.05, 10000, 2000, 5000), (0.01, 10000, 2000, 5000)]


def heavy_part(time_limit):
    print(f"\nlive Fibonacci, street limit 300 (time limit {time_limit:g} s)")
    print(f"{'settings':28} {'exact':>9} {'cycles':>7} {'solved':>7} {'states/cycle':>12} {'profile':>9}")
    for settings in HEAVY:
        keywords = dict(progression="Fibonacci", street_limit=300, time_limit=time_limit)
        started = time.perf_counter()
        try:
            exact_odds(*settings, **keywords)
            plain = f"{time.perf_counter() - started:8.3f}s"
            played, solved, largest = _odds.last_solve_statistics()
        except (TimeoutError, MemoryError, ValueError) as error:
            plain, played, solved, largest = f"{type(error).__name__:>9}", "", "", ""
        started = time.perf_counter()
        try:
            profile(*settings, **keywords)
            whole = f"{time.perf_counter() - started:8.3f}s"
        except (TimeoutError, MemoryError, ValueError) as error:
            whole = type(error).__name__
        print(f"{str(settings):28} {plain:>9} {played:>7} {solved:>7} {largest:>12} {whole:>9}")


def load(path):
    """Another build's native module (for example main's, copied before rebuilding), under a name of its own."""
    import importlib.machinery
    import importlib.util

    loader = importlib.machinery.ExtensionFileLoader("other_build._odds", path)
    spec = importlib.util.spec_from_file_location("other_build._odds", path, loader=loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def builds(before):
    """(name, native module) for the builds to time: the one given by --before, then this one."""
    return ([("before", load(before))] if before else []) + [("after" if before else "this build", _odds)]


def solved(module, settings, progression, limit, time_limit):
    """The seconds and the answer of one exact solve (the error's name if it did not finish)."""
    arguments = _native_arguments(*settings, progression, limit, time_limit, None, None)
    started = time.perf_counter()
    try:
        answer = module.solve(*arguments)
    except (TimeoutError, MemoryError) as error:
        return time.perf_counter() - started, type(error).__name__
    return time.perf_counter() - started, answer


def sweep_part(time_limit, before):
    units = [0.5 * k for k in range(1, 68)]
    settings = [(unit, rules) for rules in RULES for unit in units]
    print(f"\nsweep: {len(settings)} settings (balance 1000, goal 200, loss limit 500; "
          f"{len(RULES)} rule sets x base units 0.5 to 33.5)")
    for name, module in builds(before):
        started = time.perf_counter()
        failed = sum(isinstance(solved(module, (unit, 1000, 200, 500), progression, limit, time_limit)[1], str)
                     for unit, (progression, limit) in settings)
        print(f"exact_odds, {name:10} {time.perf_counter() - started:8.3f}s in all" +
              (f", {failed} not done" if failed else ""))
    started = time.perf_counter()
    failed = 0
    for unit, (progression, limit) in settings:
        try:
            profile(unit, 1000, 200, 500, progression=progression, street_limit=limit, time_limit=time_limit)
        except (TimeoutError, MemoryError, ValueError):
            failed += 1
    print(f"profile, this build {time.perf_counter() - started:8.3f}s in all" +
          (f", {failed} not done" if failed else ""))


TABLE_UNITS = [1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01]
TABLE_BANKROLLS = [(1000, 200, 500), (10000, 2000, 5000)]
TABLE_RULES = [(None, None), ("Martingale", 300), ("Martingale", 10**6), ("Fibonacci", 300), ("Fibonacci", 10**6)]


def table_part(time_limit, before):
    """exact_odds once on every setting of the whole-cent class table, by each build; the
    largest difference between the builds' answers (the ways of ending absolute, the
    expectations relative), and the cycles played / solved afresh of this build."""
    timed = builds(before)
    answers = {}
    for name, module in timed:
        print(f"\n{name}: exact_odds, one run each (time limit {time_limit:g} s), seconds" +
              (", cycles played / solved afresh" if module is _odds else ""))
        print(f"{'':22}" + "".join(f"{unit:>18g}" for unit in TABLE_UNITS))
        slowest = 0.0
        for bankroll in TABLE_BANKROLLS:
            print(bankroll)
            for progression, limit in TABLE_RULES:
                cells = []
                for unit in TABLE_UNITS:
                    seconds, answer = solved(module, (unit, *bankroll), progression, limit, time_limit)
                    answers.setdefault((bankroll, progression, limit, unit), []).append(answer)
                    if isinstance(answer, str):
                        cells.append(f"{answer:>18}")
                        continue
                    slowest = max(slowest, seconds)
                    shown = f"{seconds:7.3f}"
                    if module is _odds:
                        played, solved_afresh, _ = _odds.last_solve_statistics()
                        shown += f" {played:>6}/{solved_afresh:<4}"
                    cells.append(shown)
                print(f"  {str(progression or 'simulated'):10} {str(limit or ''):9}" +
                      "".join(f"{c:>18}" for c in cells), flush=True)
        print(f"slowest finished: {slowest:.3f} s")
    if before:
        ends = expected = 0.0
        for pair in answers.values():
            if any(isinstance(answer, str) for answer in pair):
                continue
            ends = max([ends] + [abs(a - b) for a, b in zip(pair[0][:3], pair[1][:3])])
            expected = max([expected] + [abs(a - b) / abs(b) for a, b in zip(pair[0][3:], pair[1][3:]) if b])
        print(f"\nlargest difference between the builds: ways of ending {ends:.1e}, expectations {expected:.1e} "
              "relative")


def followed_part(time_limit, threads, before):
    print(f"\nsummary and profile, one run each (time limit {time_limit:g} s, memory limit 1 GiB, "
          f"{threads or 'every core as'} threads): seconds")
    print(f"{'rules':39}" + "".join(f"{unit:>10g}" for unit in TABLE_UNITS))
    for bankroll in TABLE_BANKROLLS:
        print(bankroll)
        for progression, limit in TABLE_RULES:
            for solve in ("summary", "profile"):
                for name, module in builds(before):
                    # A build from before the threads takes none.
                    more = (threads,) if "threads" in (module.profile.__doc__ or "") else ()
                    cells, given_up = [], False
                    for unit in TABLE_UNITS:
                        if given_up:
                            cells.append("-")
                            continue
                        arguments = _native_arguments(unit, *bankroll, progression, limit, time_limit, 2**30, None)
                        started = time.perf_counter()
                        try:
                            getattr(module, solve)(*arguments, *more)
                            cells.append(f"{time.perf_counter() - started:.3f}")
                        except TimeoutError:
                            cells.append(f"> {time_limit:g} s")
                            given_up = True
                        except MemoryError:
                            cells.append("> 1 GiB")
                            given_up = True
                    rules = f"{progression or 'simulated'} {limit or ''}"
                    print(f"  {rules:19}{solve:8}{name:10}" + "".join(f"{c:>10}" for c in cells), flush=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--time-limit", type=float, default=120.0)
    parser.add_argument("--before", metavar="ODDS_SO",
                        help="another build's _odds module, timed beside this one in the sweep, the table and "
                             "the part followed")
    parser.add_argument("--threads", type=int, default=0, help="for the part followed (default 0: every core)")
    parser.add_argument("--part", nargs="+", choices=("estimate", "profile", "heavy", "sweep", "table", "followed"),
                        default=["estimate", "profile", "heavy", "sweep", "table"])
    options = parser.parse_args()
    if "estimate" in options.part:
        estimate_part(options.repeat)
    if "profile" in options.part:
        profile_part(min(options.repeat, 2), options.time_limit)
    if "heavy" in options.part:
        heavy_part(options.time_limit)
    if "sweep" in options.part:
        sweep_part(options.time_limit, options.before)
    if "table" in options.part:
        table_part(options.time_limit, options.before)
    if "followed" in options.part:
        followed_part(options.time_limit, options.threads, options.before)


if __name__ == "__main__":
    main()
