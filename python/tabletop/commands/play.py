"""``trio-tempo play``: a live run of Trio_Tempo_Strategy on a seeded simulated table."""

from __future__ import annotations

import argparse
import sys
from pathlib import Path
from typing import TextIO

from ..clock import RealClock, VirtualClock
from ..host import binding_of
from ..reports import summary_of
from ..settings_file import write_progression
from ..table import DEFAULT_CHIPS, DEFAULT_MAX_BETS, SettledSpin, Table
from .common import FORMATTER, PROGRESSIONS, add_settings, add_table, load_strategy, positive_amount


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
    write_progression(progression, folder / "appdata")
    return 0


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("play", help="a live run on the simulated table", formatter_class=FORMATTER,
                                   description="A live run of Trio_Tempo_Strategy on a simulated table.")
    add_settings(parser)
    add_table(parser)
    parser.add_argument("--progression", choices=PROGRESSIONS, default="Martingale",
                        help="progression from six streets on")
    parser.add_argument("--via-settings-file", action="store_true",
                        help="hand the progression over in the settings file (the run gets number 0)")
    parser.add_argument("--chips", type=positive_amount, nargs="+", default=list(DEFAULT_CHIPS),
                        help="chip denominations of the table")
    parser.add_argument("--max-bets", type=positive_amount, nargs=7, default=list(DEFAULT_MAX_BETS),
                        metavar="LIMIT", help="table maximums: straight, split, street, corner, six line, "
                                              "dozen, even chance")
    parser.add_argument("--to-addr", default="player@localhost", help="recipient of the report e-mail")
    parser.add_argument("--version", default="tabletop", help="host version passed to the chip operations")
    parser.add_argument("--no-chart", action="store_true", help="no live chart (and no chart PNG)")
    parser.add_argument("--show-chart", action="store_true", help="also show the chart in a window")
    parser.add_argument("--real-time", action="store_true",
                        help="wait in real time (15 s betting, 5 s spin) instead of on a virtual clock")
    parser.set_defaults(run=run)


def run(options: argparse.Namespace) -> int:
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
    summary = summary_of(record)
    played = sum(1 for spin in table.settled if spin.staked_cents)
    print(f"{summary['outcome']} after {played} spins: balance {summary['balance']} "
          f"(start {summary['initial_balance']}, goal {summary['goal']}, loss limit {options.max_loss})")
    print(f"summary  {record}")
    charts = [chart.png_path for chart in binding_of(sys.modules["Spin_Pilot"]).charts if chart.png_path]
    if charts:
        print(f"chart    {charts[-1]}")
    series = [path for path in reports.files if path.name.startswith("series_")]
    print(f"series   {', '.join(str(path) for path in dict.fromkeys(series))}")
    emails = [path for path in reports.files if path.suffix == ".eml"]
    print(f"e-mail   {emails[-1]}")
    return 0
