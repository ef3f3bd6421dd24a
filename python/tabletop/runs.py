"""Many runs at once: live runs on fresh or recorded tables, and their figures.

A run's figures come from what the table settled (spins, net, worst drawdown,
largest stake) and from the command's copy of the ladder (why it stopped, and
so how it ended); the outcome word is the strategy's own, as the host's
records carry it. Over a recording, one run follows
another: each next run starts on the spin after the last one ended, and the
13 numbers before its first spin are the history its street choice reads.
"""

from __future__ import annotations

import contextlib
import io
from collections import deque
from collections.abc import Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from typing import Any

from .ladder import GOAL_END, LOSS_LIMIT_END, STREET_LIMIT_END, LiveLadder, Settings
from .money import from_cents
from .run_records import ReportWriter, summary_of
from .table import HISTORY_SEED_LENGTH, RecordingExhausted, SettledSpin, Table
from .wording import counted

UNFINISHED = "Unfinished"
RECORDING_ENDED = "recording ended"
# How a run ended, as the runs' table and counts name it (see ladder.Stop).
UNFINISHED_END = "unfinished"
# A classic system on red that the table's even-chance maximum stopped (tabletop.system_runs).
EVEN_CHANCE_LIMIT_END = "even-chance maximum"
ENDS = (GOAL_END, LOSS_LIMIT_END, STREET_LIMIT_END, UNFINISHED_END, EVEN_CHANCE_LIMIT_END)


@dataclass(frozen=True)
class RunSettings:
    """What the strategy is called with, besides the table."""

    base_unit: Any
    balance: Any
    goal: Any
    max_loss: Any
    progression: str
    casino: str = "tabletop"
    table: str = "table-1"
    currency: str = "EUR"
    to_addr: str = "player@localhost"
    host_version: str = "tabletop"

    def ladder(self) -> Settings:
        return Settings(self.base_unit, self.balance, self.goal, self.max_loss, self.progression)


@dataclass(frozen=True)
class RunFigures:
    number: int                    # 1 for the first run
    outcome: str                   # the strategy's word for the host's records, or "Unfinished"
    stop: str                      # why it stopped
    spins: int                     # spins bet on
    brief: str = ""                # why it stopped, in a few words
    first_number: int | None = None  # position in the recording (1 = its first number) of its first spin
    numbers_used: int = 0          # wheel numbers the run saw spun, bet on or not
    net: float | None = None       # final balance minus the initial one
    worst_drawdown: float | None = None  # deepest fall from a high of the balance, the initial one included
    largest_stake: float | None = None
    balances: tuple[float, ...] = field(default=(), repr=False)  # the balance after each spin bet on
    end: str = UNFINISHED_END      # how it ended, one of ENDS


@dataclass(frozen=True)
class Overall:
    runs: int
    won: int
    lost: int
    street_maximum: int  # stopped by the table's street maximum
    unfinished: int
    total_net: float | None
    longest_losing_streak: int  # of runs in a row that were lost
    even_chance_maximum: int = 0  # a system on red stopped by the table's even-chance maximum

    @property
    def finished(self) -> int:
        return self.runs - self.unfinished


class Tally:
    """The overall figures of runs, counted in as each run ends: nothing of a run is kept, so that many runs
    take no more memory than a few."""

    def __init__(self) -> None:
        self.runs = 0
        self.ends = dict.fromkeys(ENDS, 0)
        self.net_cents: int | None = 0  # None once a run without a net is counted in
        self.streak = self.longest_streak = 0  # runs lost in a row: now, and at most

    def add(self, run: RunFigures) -> None:
        self.runs += 1
        self.ends[run.end] += 1
        if run.net is None:
            self.net_cents = None
        elif self.net_cents is not None:
            self.net_cents += round(100 * run.net)
        if run.end != UNFINISHED_END:
            self.streak = self.streak + 1 if run.end == LOSS_LIMIT_END else 0
            self.longest_streak = max(self.longest_streak, self.streak)

    @property
    def won(self) -> int:
        return self.ends[GOAL_END]

    def overall(self) -> Overall:
        ends = self.ends
        return Overall(self.runs, ends[GOAL_END], ends[LOSS_LIMIT_END], ends[STREET_LIMIT_END], ends[UNFINISHED_END],
                       None if self.net_cents is None else from_cents(self.net_cents), self.longest_streak,
                       ends[EVEN_CHANCE_LIMIT_END])


def overall(runs: Iterable[RunFigures]) -> Overall:
    tally = Tally()
    for run in runs:
        tally.add(run)
    return tally.overall()


class KeptReports(ReportWriter):
    """The host's report of each of many runs, kept in memory: the figures go into one table of runs."""

    def save_balance(self, series: Any) -> Any:
        self.series.append(list(series))

    def save_data(self, record: Any) -> Any:
        self.records.append(list(record))

    def send_email(self, *args: Any) -> Any:
        pass


def recorded_table(numbers: Sequence[int], start: int, **options: Any) -> Table:
    """A table whose history is the 13 numbers before ``start`` and that spins the recording from there."""
    history = list(reversed(numbers[start - HISTORY_SEED_LENGTH:start]))  # position 1 (the latest) first
    rest = map(numbers.__getitem__, range(start, len(numbers)))  # read as drawn: nothing copied
    return Table(history=history, results=rest, recorded_only=True, **options)


class RecordedWheel:
    """The numbers of a recording in their order, drawn one at a time by one table after another: each next
    table's history is the 13 numbers drawn last. Nothing but those 13 is kept."""

    def __init__(self, numbers: Iterable[int], *, history: int = HISTORY_SEED_LENGTH) -> None:
        """``history``: the numbers drawn before the first table's first spin (none for a classic system, which
        reads no history: its first table's history is the table's own seeded one)."""
        self._numbers = iter(numbers)
        self.position = 0  # numbers drawn so far
        self.latest: deque[int] = deque(maxlen=HISTORY_SEED_LENGTH)
        for _ in range(history):
            next(self, None)

    def __iter__(self) -> Iterator[int]:
        return self

    def __next__(self) -> int:
        number = next(self._numbers)
        self.position += 1
        self.latest.append(number)
        return number

    def table(self, **options: Any) -> Table:
        """A table on which the recording goes on, its history the 13 numbers drawn last."""
        return Table(history=list(reversed(self.latest)), results=self, recorded_only=True, **options)


def figures_of(number: int, table: Table, settings: RunSettings, *, finished: bool,
               first_number: int | None = None) -> RunFigures:
    """A run's figures from what the table settled."""
    played = [spin for spin in table.settled if spin.staked_cents]
    ladder = LiveLadder(settings.ladder())
    for spin in played:
        ladder.settle(hit=spin.payout_cents > 0)
    end = UNFINISHED_END
    if finished:
        outcome = str(summary_of(table.reports.records[-1])["outcome"])
        reason = ladder.stop(table.max_bets[2])
        stop, brief = (reason.text, reason.brief) if reason is not None else ("the run ended", "ended")
        if reason is not None:
            end = reason.end
    else:
        stop = f"the recording ran out after {counted(len(played), 'spin')}"
        outcome, brief = UNFINISHED, RECORDING_ENDED
    return RunFigures(number, outcome, stop, len(played), brief, first_number, table.spin_number,
                      from_cents(_bankroll(table, played) - table.initial_balance_cents),
                      from_cents(_worst_drawdown(table.initial_balance_cents, played)),
                      from_cents(max((spin.staked_cents for spin in played), default=0)),
                      tuple(spin.bankroll for spin in played), end)


def _bankroll(table: Table, played: list[SettledSpin]) -> int:
    return played[-1].bankroll_cents if played else table.initial_balance_cents


def _worst_drawdown(initial: int, played: list[SettledSpin]) -> int:
    high, worst = initial, 0
    for spin in played:
        high = max(high, spin.bankroll_cents)
        worst = max(worst, high - spin.bankroll_cents)
    return worst


@contextlib.contextmanager
def quiet_strategy() -> Iterator[None]:
    """The strategy's own "Loading ..." of each of many runs says nothing the figures do not."""
    with contextlib.redirect_stdout(io.StringIO()):
        yield


def play_live(strategy: Any, table: Table, settings: RunSettings, number: int, *,
              first_number: int | None = None) -> RunFigures:
    """One live run of the strategy on ``table`` (bound as the host already), without chart or files."""
    table.reports = KeptReports(table.reports.output_dir)
    try:
        with quiet_strategy():
            strategy.Trio_Tempo_Strategy(settings.casino, settings.table, settings.currency, settings.base_unit,
                                         settings.balance, settings.goal, settings.max_loss, settings.progression,
                                         settings.to_addr, settings.host_version, False)
    except RecordingExhausted:
        return figures_of(number, table, settings, finished=False, first_number=first_number)
    return figures_of(number, table, settings, finished=True, first_number=first_number)


class RecordedRandom:
    """Stands in for the ``random`` module in the strategy's namespace: ``randint(0, 36)`` answers the recording,
    read as it is drawn."""

    def __init__(self, numbers: Iterable[int]) -> None:
        self._numbers = iter(numbers)
        self.position = 0

    def randint(self, low: int, high: int) -> int:
        if (low, high) != (0, 36):
            raise ValueError(f"a recorded wheel answers randint(0, 36) only, not randint({low}, {high})")
        for number in self._numbers:
            self.position += 1
            return number
        raise RecordingExhausted(f"the recording ran out after {self.position} numbers")
