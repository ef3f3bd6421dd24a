"""A classic system's runs on the simulated table: the table spins the numbers, the system's player keeps the money.

The table's wheel draws every number, seeded or from a recording, just as for
a live run: a system's run on seed S sees the numbers a live run on seed S
sees. The system's player (``tabletop.systems``) sets each stake from the
native table of systems and keeps the balance in the runs' cent arithmetic
(``round(x, 2)`` after every change); the simulated table lays chips on
streets only, so it is asked for its numbers and takes no chips. A run stops
as the player says: at the goal, at the loss limit's test on the next stake,
or when the next stake would pass the table's maximum for the system's bet
(the street maximum, or the even-chance maximum for the systems on red).
"""

from __future__ import annotations

from collections.abc import Callable, Iterator
from dataclasses import dataclass
from pathlib import Path
from typing import Any

from .ladder import GOAL_END, LOSS_LIMIT_END, STREET_LIMIT_END, Stop
from .live_chart import LiveGraph, RunMarks
from .run_records import ReportWriter, format_time, hand_over_run
from .runs import EVEN_CHANCE_LIMIT_END, RECORDING_ENDED, UNFINISHED, UNFINISHED_END, RunFigures, RunSettings
from .systems import GOAL, LOSS_LIMIT, NUMBERS_ENDED, TABLE_LIMIT, System, SystemPlayer, SystemRun
from .table import RecordingExhausted, Table
from .wording import counted

# The table's maximums (``Table.max_bets``) that bind a system's stake: the street's, the even chance's.
STREET_MAXIMUM, EVEN_CHANCE_MAXIMUM = 2, 6
# The outcome words of the host's records (the live run's words; a system's run is never "Tied").
OUTCOMES = {GOAL: "Won", LOSS_LIMIT: "Lost", TABLE_LIMIT: "Table Limit", NUMBERS_ENDED: UNFINISHED}

SPIN_LOG_FIELDS = ("spin", "number", "bet", "stake", "payout", "units", "balance")


def maximum_name(system: System) -> str:
    return "street" if system.bet == "street" else "even-chance"


def table_limit(system: System, max_bets: list[float]) -> float:
    """The table's maximum for the system's bet."""
    return max_bets[STREET_MAXIMUM if system.bet == "street" else EVEN_CHANCE_MAXIMUM]


@dataclass(frozen=True)
class SystemSpin:
    """One spin of a system's run, as its spin log holds it."""

    spin: int      # 1 for the first spin bet on
    number: int    # the number the table spun
    units: int     # the stake in base units
    stake: float
    payout: float  # what the hit paid back, the stake included; 0 for a miss
    balance: float  # after the spin

    def row(self, system: System) -> list[Any]:
        bet = "red" if system.bet == "red" else "street 1"
        return [self.spin, self.number, bet, f"{self.stake:.2f}", f"{self.payout:.2f}", self.units,
                f"{self.balance:.2f}"]


def table_numbers(table: Table) -> Iterator[int]:
    """The numbers the table spins, one a spin, until its recording (if it replays one) runs out."""
    while True:
        try:
            yield table.spin_now().result
        except RecordingExhausted:
            return


class SystemOnTable:
    """One run of a system on a table, spin by spin; ``on_spin`` hears of each spin as it is settled.

    ``settings`` are the run's amounts and what the host's records name (its progression is not read).
    """

    def __init__(self, system: System, settings: RunSettings, table: Table, *, line: tuple[int, ...] | None = None,
                 on_spin: Callable[[SystemSpin], None] | None = None) -> None:
        self.system = system
        self.settings = settings
        self.table = table
        self.limit = table_limit(self.system, table.max_bets)
        self.player = SystemPlayer(self.system, settings.base_unit, settings.balance, settings.goal,
                                   settings.max_loss, self.limit, line)
        self.on_spin = on_spin
        self.spins: list[SystemSpin] = []
        self.run: SystemRun | None = None

    def play(self) -> SystemRun:
        """Spins until the run stops or the table's recording runs out; an interruption keeps the spins played."""
        self.run = self.player.play(table_numbers(self.table), on_spin=self._settled)
        return self.run

    def _settled(self, number: int, units: int, stake: float, hit: bool) -> None:
        payout = round(self.system.hit_return * stake, 2) if hit else 0.0
        spin = SystemSpin(len(self.spins) + 1, number, units, stake, payout, self.player.balance)
        self.spins.append(spin)
        if self.on_spin is not None:
            self.on_spin(spin)

    @property
    def balances(self) -> list[float]:
        return [spin.balance for spin in self.spins]

    @property
    def balance(self) -> float:
        return self.player.balance

    def stop(self) -> Stop:
        """Why the run ended: its own stop test, the end of the recording, or an interruption."""
        end = self.run.end if self.run is not None else self.player.stop()
        stake = self.player.stake
        if end is None:
            return Stop(f"interrupted after {counted(len(self.spins), 'spin')}", "interrupted", UNFINISHED_END)
        if end == GOAL:
            return Stop("goal met", "goal met", GOAL_END)
        if end == LOSS_LIMIT:
            return Stop(f"the next stake {stake:.2f} would pass the loss limit", f"next stake {stake:.2f}",
                        LOSS_LIMIT_END)
        if end == TABLE_LIMIT:
            return Stop(f"the next stake {stake:.2f} would pass the table's {maximum_name(self.system)} maximum "
                        f"{self.limit:.2f}", f"next stake {stake:.2f}",
                        STREET_LIMIT_END if self.system.bet == "street" else EVEN_CHANCE_LIMIT_END)
        return Stop(f"the recording ran out after {counted(len(self.spins), 'spin')}", RECORDING_ENDED,
                    UNFINISHED_END)

    def outcome(self) -> str:
        """The host's word for the run's end ("Won", "Lost", "Table Limit"), "Unfinished" for a recording's end."""
        return OUTCOMES[self.run.end if self.run is not None else NUMBERS_ENDED]

    def figures(self, number: int, first_number: int | None = None) -> RunFigures:
        """The run's figures, as a live run's are given in a table of runs."""
        stop = self.stop()
        initial = self.player.initial_balance
        return RunFigures(number, self.outcome(), stop.text, len(self.spins), stop.brief, first_number,
                          len(self.spins), round(self.balance - initial, 2),
                          worst_drawdown(initial, self.balances),
                          max((spin.stake for spin in self.spins), default=0.0), tuple(self.balances), stop.end)

    def marks(self, headline: str, wheel: str) -> RunMarks:
        settings = self.settings
        initial = self.player.initial_balance
        return RunMarks(initial + self.player.goal, initial - self.player.max_loss, headline,
                        f"{self.system.label}, base unit {settings.base_unit}, balance {settings.balance}, "
                        f"goal {settings.goal}, loss limit {settings.max_loss}, {wheel}")


def worst_drawdown(initial: float, balances: list[float]) -> float:
    """The deepest fall of the balance from a high of it, the initial balance included."""
    high, worst = initial, 0.0
    for balance in balances:
        high = max(high, balance)
        worst = max(worst, round(high - balance, 2))
    return worst


def write_report(run: SystemOnTable, reports: ReportWriter, *, outcome: str, seconds: float,
                 chart: LiveGraph | None) -> None:
    """The files a live run hands the host, for a system's run: the two series, the summary record (one row of
    the summary log) and the e-mail; and the chart of its balance when ``chart`` is given."""
    settings = run.settings
    label = run.system.label
    xs = list(range(len(run.spins) + 1))
    balances = [run.player.initial_balance, *run.balances]
    duration = format_time(int(seconds))
    hand_over_run(reports, balances, casino=settings.casino, strategy=label, base_unit=settings.base_unit,
                  initial_balance=run.player.initial_balance, goal=run.player.goal, balance=run.balance,
                  outcome=outcome, duration=duration)
    reports.send_email(settings.casino, settings.table, settings.to_addr, outcome, settings.currency,
                       settings.base_unit, run.player.initial_balance, run.balance, run.player.goal, duration, label)
    if chart is not None:
        chart.update_graph(label, xs, balances, 0)
        chart.run()


def chart_of(run: SystemOnTable, folder: Path, marks: Callable[[], RunMarks], *, show: bool = False) -> LiveGraph:
    return LiveGraph("Live Stats", run.system.label, None, run.player.initial_balance, output_dir=folder,
                     show=show, marks=marks)
