"""The classic betting systems, played spin by spin: the baselines Trio Tempo is set beside.

The systems are rows of the native table (``tabletop._odds.SYSTEMS``): each
bets one bet of the table every spin (red, or one street) with a stake of a
whole number of base units that its progression state sets. A player here and
the exact solver (``tabletop.odds.system_odds``) follow the same rows: the
stake and the states after a hit and a miss come from the native side's own
step (``_odds.system_move``), and the money is the runs' cent arithmetic
(``round(x, 2)`` after every change of the balance). A run stops at the goal,
when the next stake would break the loss limit (the live run's test), or when
the stake would pass the table's maximum for the bet.
"""

from __future__ import annotations

import random as _random
from collections.abc import Callable, Iterable, Iterator
from dataclasses import dataclass
from numbers import Real

from . import _odds

# The wheel's red numbers, and the street a street system bets on (1 to 3).
RED_NUMBERS = frozenset((1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36))
STREET_NUMBERS = frozenset((1, 2, 3))
LABOUCHERE_LINE: tuple[int, ...] = tuple(_odds.LABOUCHERE_LINE)

# How a run of a system ends.
GOAL, LOSS_LIMIT, TABLE_LIMIT, NUMBERS_ENDED = "goal", "loss limit", "table limit", "numbers ended"


@dataclass(frozen=True)
class System:
    """One row of the native table of systems."""

    index: int            # its place in the native table
    name: str             # as the player picks it: "martingale-red"
    label: str            # in results: "Martingale on red"
    bet: str              # "red" or "street"
    covered_numbers: int  # of the wheel's 37
    hit_return: int       # paid back per unit staked on a hit, the stake included
    rules: str            # in plain words

    def wins_on(self, number: int) -> bool:
        return number in (RED_NUMBERS if self.bet == "red" else STREET_NUMBERS)

    @property
    def reads_line(self) -> bool:
        """Whether its stakes follow a line of numbers (the Labouchere's): its first stake moves with the line."""
        return _odds.system_move(self.index, (2,), None)[0] != _odds.system_move(self.index, (3,), None)[0]


SYSTEMS: dict[str, System] = {row["name"]: System(index, **row) for index, row in enumerate(_odds.SYSTEMS)}


def system_named(name: str) -> System:
    """The system of that name (any case); ValueError naming the systems otherwise."""
    found = SYSTEMS.get(name.strip().lower())
    if found is None:
        raise ValueError(f"unknown system {name!r}: expected one of {', '.join(SYSTEMS)}")
    return found


def check_line(line: Iterable[int] | None) -> tuple[int, ...]:
    """The Labouchere's line: whole units, at least one number (the default line for None)."""
    if line is None:
        return LABOUCHERE_LINE
    numbers = tuple(line)
    if not numbers or any(isinstance(n, bool) or not isinstance(n, int) or not 1 <= n <= 1_000_000
                          for n in numbers):
        raise ValueError(f"a Labouchere line is one or more whole numbers of units, 1 to 1000000, not {numbers!r}")
    return numbers


@dataclass(frozen=True)
class SystemRun:
    """How one run of a system went."""

    end: str                        # GOAL, LOSS_LIMIT, TABLE_LIMIT or NUMBERS_ENDED
    spins: int
    final_balance: float
    largest_stake: float
    staked: float
    balances: tuple[float, ...]     # after each spin


class SystemPlayer:
    """A system's run, one spin at a time, in the runs' cent arithmetic."""

    def __init__(self, system: System, base_unit: Real, initial_balance: Real, goal: Real, max_loss: Real,
                 table_limit: Real | None = None, line: Iterable[int] | None = None) -> None:
        if not round(base_unit, 2) > 0:
            raise ValueError(f"base_unit must round to 0.01 or more, so that every stake moves the balance; "
                             f"got {base_unit!r}")
        self.system = system
        self.unit = base_unit
        self.line = check_line(line)
        self.initial_balance = round(initial_balance, 2)
        self.goal = round(goal, 2)
        self.max_loss = round(max_loss, 2)
        self.table_limit = table_limit
        self.balance = self.initial_balance
        self.state: tuple[int, ...] | None = None  # the start
        self.units, self._after_hit, self._after_miss = _odds.system_move(system.index, self.line, None)

    @property
    def stake(self) -> float:
        return round(self.units * self.unit, 2)

    def stop(self) -> str | None:
        """Why the run ends before the next spin, or None while it goes on."""
        if self.balance >= self.initial_balance + self.goal:
            return GOAL
        if not self.balance >= (self.initial_balance - self.max_loss) + self.stake:
            return LOSS_LIMIT
        if self.table_limit is not None and not self.stake <= self.table_limit:
            return TABLE_LIMIT
        return None

    def settle(self, number: int) -> bool:
        """One spin at the current stake on `number`; whether it hit."""
        stake = self.stake
        self.balance = round(self.balance - stake, 2)
        hit = self.system.wins_on(number)
        if hit:
            self.balance = round(self.balance + self.system.hit_return * stake, 2)
        self.state = self._after_hit if hit else self._after_miss
        self.units, self._after_hit, self._after_miss = _odds.system_move(self.system.index, self.line, self.state)
        return hit

    def play(self, numbers: Iterator[int],
             on_spin: Callable[[int, int, float, bool], None] | None = None) -> SystemRun:
        """Spins from `numbers` until the run stops or they run out; after each,
        ``on_spin(number, units, stake, hit)`` when given."""
        balances: list[float] = []
        largest = staked = 0.0
        while (end := self.stop()) is None:
            number = next(numbers, None)
            if number is None:
                end = NUMBERS_ENDED
                break
            units, stake = self.units, self.stake
            largest = max(largest, stake)
            staked += stake
            hit = self.settle(number)
            balances.append(self.balance)
            if on_spin is not None:
                on_spin(number, units, stake, hit)
        return SystemRun(end, len(balances), self.balance, largest, round(staked, 2), tuple(balances))


def wheel(draw: Callable[[int, int], int] | None = None) -> Iterator[int]:
    """Numbers of a single-zero wheel, drawn with `draw(0, 36)` (random.randint by default)."""
    draw = draw or _random.randint
    while True:
        yield draw(0, 36)
