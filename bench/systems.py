"""Times the classic systems' exact odds on the settings of bench/odds.py, and the ceiling beside one exact solve.

    .venv/bin/python bench/systems.py [--time-limit SECONDS] [--part systems|ceiling ...]

Parts:
  systems  for the commands' default setting and each setting of
           bench/odds.py, tabletop.odds.system_odds of
           every system (no table limit): time and the states of its chain;
           a solve stopped at the time limit is shown as such;
  ceiling  tabletop.odds.ceiling on settings small enough to search (goal plus
           loss limit in cents, squared, times its rounds), beside one
           exact_odds of the simulated run on the same settings.
"""

import argparse
import sys
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from tabletop import _odds  # noqa: E402
from tabletop.odds import ceiling, ceiling_balances, exact_odds  # noqa: E402
from tabletop.systems import LABOUCHERE_LINE, SYSTEMS  # noqa: E402

from odds import SETTINGS  # noqa: E402

# The commands' defaults: base unit 1, balance 1000, goal 50, loss limit 200.
DEFAULT_SETTING = (1, 1000, 50, 200)
CEILING_SETTINGS = [(1, 20, 20, 20), (1, 50, 20, 30), (1, 100, 10, 50), (0.5, 100.0, 10.0, 50.0),
                    (0.07, 12.34, 1.11, 9.99), (1, 100, 100, 100), DEFAULT_SETTING]


def systems_part(time_limit):
    print(f"systems: one solve each, time limit {time_limit:g} s")
    print(f"{'settings':32} {'system':>15} {'time':>10} {'P(goal)':>9} {'states':>9}")
    for settings in [DEFAULT_SETTING, *SETTINGS]:
        for system in SYSTEMS.values():
            started = time.perf_counter()
            try:
                solved = _odds.solve_system(system.index, *map(float, settings), float("inf"), LABOUCHERE_LINE,
                                            time_limit)
                shown = f"{solved[0]:9.5f} {solved[6]:9d}"
            except (TimeoutError, MemoryError, ValueError) as error:
                shown = f"not done: {str(error)[:36]}"
            print(f"{str(settings):32} {system.name:>15} {(time.perf_counter() - started) * 1e3:8.1f}ms {shown}")


def ceiling_part(time_limit):
    print(f"\nceiling beside one exact solve of the simulated run (time limit {time_limit:g} s)")
    print(f"{'settings':28} {'balances':>9} {'ceiling':>10} {'P':>9} {'rounds':>6} {'exact':>9} {'ratio':>7}")
    for settings in CEILING_SETTINGS:
        started = time.perf_counter()
        exact_odds(*settings)
        exact = time.perf_counter() - started
        started = time.perf_counter()
        try:
            found = ceiling(*settings[1:], time_limit=time_limit)
            took = time.perf_counter() - started
            shown = f"{took:9.3f}s {found.probability:9.6f} {found.improvements:6d}"
        except TimeoutError:
            took, shown = time.perf_counter() - started, f"{'stopped':>10} {'':9} {'':6}"
        print(f"{str(settings):28} {ceiling_balances(*settings[1:]):9d} {shown} {exact * 1e3:7.2f}ms "
              f"{took / exact:7.0f}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--time-limit", type=float, default=30.0)
    parser.add_argument("--part", choices=("systems", "ceiling"), nargs="+", default=["systems", "ceiling"])
    options = parser.parse_args()
    if "systems" in options.part:
        systems_part(options.time_limit)
    if "ceiling" in options.part:
        ceiling_part(options.time_limit)


if __name__ == "__main__":
    main()
