"""The ``trio-tempo`` command: play, estimate and install on the simulated table.

    trio-tempo play        a live run of Trio_Tempo_Strategy on a simulated table
    trio-tempo odds        Trio_Tempo_Percentage for given settings, with its 95% interval
    trio-tempo best-unit   Trio_Tempo_Optimal_Base_Unit over given candidates
    trio-tempo install DIR the installer's patch applied to a host web folder
"""

from __future__ import annotations

import argparse
import json
import math
import os
import random
import sys
from collections.abc import Sequence
from pathlib import Path
from typing import Any, TextIO

from .clock import RealClock, VirtualClock
from .host import binding_of, install
from .odds import Odds, exact_odds, wilson_interval
from .table import DEFAULT_CHIPS, DEFAULT_MAX_BETS, SettledSpin, Table

PROGRESSIONS = ("Martingale", "Fibonacci")
RUNS_PER_ESTIMATE = 1000


# --- argument types ---------------------------------------------------------

def amount(text: str) -> int | float:
    """A money amount as the host passes it: an int when written without a point."""
    try:
        value: int | float = int(text) if text.lstrip("+-").isdigit() else float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
    try:
        finite = math.isfinite(value)
    except OverflowError:  # an int beyond every float
        finite = False
    if not finite:
        raise argparse.ArgumentTypeError(f"expected a finite number, got {text!r}")
    return value


def positive_amount(text: str) -> int | float:
    value = amount(text)
    if round(value, 2) <= 0:
        raise argparse.ArgumentTypeError(f"expected an amount of at least 0.01, got {text!r}")
    return value


def seconds(text: str) -> float:
    value = amount(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"expected a positive number of seconds, got {text!r}")
    return float(value)


# --- the table and the strategy ---------------------------------------------

def load_strategy(table: Table, *, show_chart: bool = False) -> Any:
    """Trio_Tempo with the host's modules standing in for this table."""
    install(table, show_chart=show_chart)
    import Trio_Tempo

    Trio_Tempo.time = table.clock  # the strategy waits on the table's clock
    return Trio_Tempo


class Progress:
    """One line, rewritten in place after every spin on a terminal."""

    def __init__(self, stream: TextIO, initial_balance_cents: int) -> None:
        self.stream = stream
        self.live = stream.isatty()
        self.level = 1
        self.high = initial_balance_cents
        self.width = 0

    def update(self, spin: SettledSpin) -> None:
        if spin.staked_cents == 0:
            return
        level = self.level  # the level this spin was played at
        # The ladder as the strategy keeps it: a new high starts a cycle, a miss climbs.
        if spin.bankroll_cents >= self.high:
            self.high, self.level = spin.bankroll_cents, 1
        elif spin.payout_cents == 0:
            self.level += 1
        if not self.live:
            return
        streets = ",".join(str(street) for street in sorted(spin.layout)) or "-"
        line = (f"spin {spin.number:5d}  level {level:2d}  streets {streets:<17} "
                f"stake {spin.staked:10.2f}  balance {spin.bankroll:11.2f}")
        self.width = max(self.width, len(line))
        self.stream.write("\r" + line.ljust(self.width))
        self.stream.flush()

    def finish(self) -> None:
        if self.live and self.width:
            self.stream.write("\n")
            self.stream.flush()


def settings_file_progression(progression: str, folder: Path) -> int:
    """Writes the progression where the host's settings form leaves it; the run reads it (number 0)."""
    appdata = folder / "appdata"
    settings = appdata / "Zenwheel_Roulette"
    settings.mkdir(parents=True, exist_ok=True)
    (settings / "form_data.txt").write_text(json.dumps({"trio_tempo_prog": progression}))
    os.environ["APPDATA"] = str(appdata)
    return 0


def play(options: argparse.Namespace) -> int:
    clock = RealClock() if options.real_time else VirtualClock()
    output = Path(options.output)
    table = Table(options.balance, seed=options.seed, clock=clock, chips=options.chips,
                  max_bets=options.max_bets, output_dir=output)
    strategy = load_strategy(table, show_chart=options.show_chart)
    progress = Progress(sys.stderr, table.initial_balance_cents)
    table.add_observer(progress.update)
    number = (settings_file_progression(options.progression, output) if options.via_settings_file
              else options.progression)
    try:
        strategy.Trio_Tempo_Strategy(options.casino, options.table, options.currency, options.base_unit,
                                     options.balance, options.goal, options.max_loss, number, options.to_addr,
                                     options.version, not options.no_chart)
    finally:
        progress.finish()

    reports = table.reports
    record = reports.records[-1]
    played = sum(1 for spin in table.settled if spin.staked_cents)
    print(f"{record[7]} after {played} spins: balance {record[6]} "
          f"(start {record[4]}, goal {record[5]}, loss limit {options.max_loss})")
    print(f"summary  {record}")
    charts = [chart.png_path for chart in binding_of(sys.modules["Spin_Pilot"]).charts if chart.png_path]
    if charts:
        print(f"chart    {charts[-1]}")
    series = [path for path in reports.files if path.name.startswith("series_")]
    print(f"series   {', '.join(str(path) for path in dict.fromkeys(series))}")
    emails = [path for path in reports.files if path.suffix == ".eml"]
    print(f"e-mail   {emails[-1]}")
    return 0


# --- the estimate and the search --------------------------------------------

def print_exact(odds_or_reason: Odds | str, rules: str) -> None:
    if isinstance(odds_or_reason, str):
        print(f"exact     not available: {odds_or_reason}")
        return
    odds = odds_or_reason
    print(f"exact     {100 * odds.probability:.2f} % reach the goal ({rules})")
    print(f"ends      goal {100 * odds.ends.goal:.2f} %, loss limit {100 * odds.ends.loss_limit:.2f} %, "
          f"street limit {100 * odds.ends.street_limit:.2f} %")
    print(f"expected  {odds.expected_spins:.1f} spins, {odds.expected_staked:.2f} staked, "
          f"net {odds.expected_net:+.2f}")


def solve(base_unit: Any, options: argparse.Namespace) -> Odds | str:
    """The exact odds under the chosen rules, or why they cannot be had."""
    live = options.progression != "simulator"
    try:
        return exact_odds(base_unit, options.balance, options.goal, options.max_loss,
                          progression=options.progression if live else None,
                          street_limit=options.street_limit if live else None)
    except ValueError as error:
        return str(error)


def odds(options: argparse.Namespace) -> int:
    strategy = load_strategy(Table(options.balance, output_dir=options.output))
    random.seed(options.seed)
    rate = strategy.Trio_Tempo_Percentage(options.base_unit, options.balance, options.goal, options.max_loss,
                                          "tabletop", False)
    rules = ("the simulated run's rules" if options.progression == "simulator"
             else f"live {options.progression} rules, street limit {options.street_limit}")
    print_exact(solve(options.base_unit, options), rules)
    low, high = wilson_interval(round(rate * RUNS_PER_ESTIMATE / 100), RUNS_PER_ESTIMATE)
    print(f"estimate  {rate:.1f} % of {RUNS_PER_ESTIMATE} simulated runs reach the goal "
          f"(95% interval {100 * low:.1f} % to {100 * high:.1f} %)")
    return 0


def best_unit(options: argparse.Namespace) -> int:
    table = Table(options.balance, base_units=options.candidates, output_dir=options.output)
    strategy = load_strategy(table)
    random.seed(options.seed)
    unit, rate = strategy.Trio_Tempo_Optimal_Base_Unit(options.casino, options.table, options.currency,
                                                       options.balance, options.goal, options.max_loss, "tabletop")
    print(f"best base unit {unit}: {rate:.1f} % of {RUNS_PER_ESTIMATE} simulated runs reach the goal")
    if not options.exact:
        return 0
    scores = []
    for candidate in options.candidates:
        eligible = (candidate <= options.goal and candidate <= options.balance and candidate <= options.max_loss)
        scored = solve(candidate, options) if eligible else "not eligible"
        scores.append((candidate, scored))
        shown = f"{100 * scored.probability:.2f} %" if isinstance(scored, Odds) else scored
        print(f"exact     {candidate}: {shown}")
    solved = [(candidate, scored.probability) for candidate, scored in scores if isinstance(scored, Odds)]
    if solved:
        best, probability = max(solved, key=lambda pair: pair[1])  # the first of equals, as the search
        picked = dict(solved).get(unit)
        beside = f"{100 * picked:.2f} %" if picked is not None else "no exact figure"
        print(f"exact pick {best}: {100 * probability:.2f} %; the estimate's pick {unit}: {beside}")
    return 0


# --- the installer ------------------------------------------------------------

def install_into(options: argparse.Namespace) -> int:
    from .installer import patch_folder

    folder = Path(options.folder)
    if not folder.is_dir():
        print(f"trio-tempo install: error: {folder} is not a folder", file=sys.stderr)
        return 2
    try:
        steps, printed = patch_folder(folder)
    except RuntimeError as error:
        print(f"trio-tempo install: error: {error}", file=sys.stderr)
        return 2
    for line in printed:
        print(f"installer: {line}")
    for step in steps:
        print(f"{step.state:<15}  {step.description} ({step.file_name})")
    return 0 if all(step.state != "not added" for step in steps) else 1


# --- the command line ---------------------------------------------------------

def add_settings(parser: argparse.ArgumentParser, *, base_unit: bool = True) -> None:
    if base_unit:
        parser.add_argument("--base-unit", type=positive_amount, default=1, help="stake of one street")
    parser.add_argument("--balance", type=positive_amount, default=1000, help="initial balance")
    parser.add_argument("--goal", type=amount, default=50, help="profit at which the run stops as won")
    parser.add_argument("--max-loss", type=amount, default=200, help="loss the run may not go beyond")
    parser.add_argument("--seed", type=int, default=0, help="seed of the wheel or of the simulated runs")
    parser.add_argument("--output", default="out", help="folder for the chart, series, summary and e-mail")


def add_table(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--casino", default="tabletop", help="casino key passed to the host operations")
    parser.add_argument("--table", default="table-1", help="table passed to the host operations")
    parser.add_argument("--currency", default="EUR", help="currency passed to the chip operations")


def add_rules(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--progression", choices=("simulator", *PROGRESSIONS), default="simulator",
                        help="rules of the exact figure: the simulated run's, or a live run's with this progression")
    parser.add_argument("--street-limit", type=positive_amount, default=DEFAULT_MAX_BETS[2],
                        help="table maximum on one street, the live run's third stop")


def parser() -> argparse.ArgumentParser:
    formatter = argparse.ArgumentDefaultsHelpFormatter
    main_parser = argparse.ArgumentParser(prog="trio-tempo", description=__doc__.splitlines()[0],
                                          formatter_class=formatter)
    commands = main_parser.add_subparsers(dest="command", required=True, metavar="command")

    play_parser = commands.add_parser("play", help="a live run on the simulated table", formatter_class=formatter,
                                      description="A live run of Trio_Tempo_Strategy on a simulated table.")
    add_settings(play_parser)
    add_table(play_parser)
    play_parser.add_argument("--progression", choices=PROGRESSIONS, default="Martingale",
                             help="progression from six streets on")
    play_parser.add_argument("--via-settings-file", action="store_true",
                             help="hand the progression over in the settings file (the run gets number 0)")
    play_parser.add_argument("--chips", type=positive_amount, nargs="+", default=list(DEFAULT_CHIPS),
                             help="chip denominations of the table")
    play_parser.add_argument("--max-bets", type=positive_amount, nargs=7, default=list(DEFAULT_MAX_BETS),
                             metavar="LIMIT", help="table maximums: straight, split, street, corner, six line, "
                                                   "dozen, even chance")
    play_parser.add_argument("--to-addr", default="player@localhost", help="recipient of the report e-mail")
    play_parser.add_argument("--version", default="tabletop", help="host version passed to the chip operations")
    play_parser.add_argument("--no-chart", action="store_true", help="no live chart (and no chart PNG)")
    play_parser.add_argument("--show-chart", action="store_true", help="also show the chart in a window")
    play_parser.add_argument("--real-time", action="store_true",
                             help="wait in real time (15 s betting, 5 s spin) instead of on a virtual clock")
    play_parser.set_defaults(run=play)

    odds_parser = commands.add_parser("odds", help="estimated chance of reaching the goal",
                                      formatter_class=formatter,
                                      description="The exact chance that a run reaches its goal, how runs end, "
                                                  "and Trio_Tempo_Percentage: the share of 1000 simulated runs "
                                                  "that reach the goal, with its 95% interval.")
    add_settings(odds_parser)
    add_rules(odds_parser)
    odds_parser.set_defaults(run=odds)

    best_parser = commands.add_parser("best-unit", help="the candidate base unit with the best estimate",
                                      formatter_class=formatter,
                                      description="Trio_Tempo_Optimal_Base_Unit over the candidates, which the "
                                                  "simulated table answers to get_base_units.")
    best_parser.add_argument("--candidates", type=positive_amount, nargs="+", default=[0.5, 1, 2, 5],
                             help="candidate base units in the host's order")
    add_settings(best_parser, base_unit=False)
    add_table(best_parser)
    add_rules(best_parser)
    best_parser.add_argument("--exact", action="store_true",
                             help="also score every candidate exactly and show the exact pick beside the estimate's")
    best_parser.set_defaults(run=best_unit)

    install_parser = commands.add_parser("install", help="patch a host web folder", formatter_class=formatter,
                                         description="Applies the installer's patch to the host web folder "
                                                     "DIR (its index.html and scripts.js).")
    install_parser.add_argument("folder", metavar="DIR", help="the host's web folder")
    install_parser.add_argument("--output", default="out", help=argparse.SUPPRESS)
    install_parser.set_defaults(run=install_into)
    return main_parser


def main(argv: Sequence[str] | None = None) -> int:
    options = parser().parse_args(argv)
    return options.run(options)


if __name__ == "__main__":
    sys.exit(main())
