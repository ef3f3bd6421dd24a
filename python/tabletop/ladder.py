"""The live run's stake ladder, followed from the table's side.

The strategy module keeps its ladder to itself; the command needs it to know
what the run will stake before it starts (which stakes a table's chips and
maximums must take), and why a run stopped (the stake it would have placed
next). ``LiveLadder`` replays the live run's progression and stop test in the
interpreter's own arithmetic (``round(x, 2)`` at the same points, true
divisions), fed with the spins the table settles. Tests check it spin for spin
against the stakes the strategy places. The ladder's numbers are the native
side's own (the header the strategy and the solver are built from), read
through the exact odds module.
"""

from __future__ import annotations

from collections.abc import Iterator
from dataclasses import dataclass
from numbers import Real

from ._odds import LADDER

# Base units staked on reaching each level up to six streets (index 0 unused).
# Up to the last street stage the chips are asked for one base unit, a
# STAGE_UNITS[level]-th of the stake, for the newest street (the repeat press
# places the others again; at level 5 the double press turns the five units
# into ten); the six-street Martingale stage asks for a SIX_STREET_SHARE-th.
STAGE_UNITS: tuple[int, ...] = LADDER["stage_units"]
LAST_STREET_STAGE: int = LADDER["last_street_stage"]
SIX_STREET_STAGE: int = LADDER["six_street_stage"]
SIX_STREET_SHARE: int = LADDER["six_street_share"]
STREET_RETURN: int = LADDER["street_return"]  # a hit pays back the stake of one street this many times


@dataclass(frozen=True)
class Progression:
    """One row of the native table of progressions: how the stake moves from six streets on."""

    name: str
    stake_rule: str          # "multiply" (six_street_units, then times factor) or "fibonacci" (fibo(position) * units)
    six_street_units: int
    factor: int
    start: int               # fibonacci: the position on reaching six streets
    units: int
    after_hit: str           # "restart" (one base unit) or "step_back" (one position back)
    sixth_street_once: bool  # a hit at six streets stops the sixth street being added again
    placement: str           # "repeat_and_double" or "host_plan" (the host's optimize_bet_placement)

    @property
    def fibonacci(self) -> bool:
        return self.stake_rule == "fibonacci"

    def fibonacci_stake(self, position: int, unit: Real) -> Real:
        """round(fibo(position) * units * unit, 2), multiplied in that order, as the live run does."""
        return round(fibo(position) * self.units * unit, 2)


PROGRESSIONS: dict[str, Progression] = {row["name"]: Progression(**row) for row in LADDER["progressions"]}
_MARTINGALE, _FIBONACCI = (next(row for row in PROGRESSIONS.values() if row.stake_rule == rule)
                           for rule in ("multiply", "fibonacci"))
MARTINGALE_FACTOR: int = _MARTINGALE.factor
# Fibonacci from six streets: fibo(position) * FIBONACCI_UNITS base units, the
# position FIBONACCI_START on reaching six streets.
FIBONACCI_START: int = _FIBONACCI.start
FIBONACCI_UNITS: int = _FIBONACCI.units


def fibonacci_stake(position: int, unit: Real) -> Real:
    """round(fibo(position) * 6 * unit, 2), multiplied in that order, as the live run does."""
    return _FIBONACCI.fibonacci_stake(position, unit)


def fibo(n: int) -> int:
    """The Fibonacci factor: 1 for positions up to 2, then 2, 3, 5, 8, ..."""
    previous, current = 1, 1
    for _ in range(max(0, n - 2)):
        previous, current = current, previous + current
    return current


@dataclass(frozen=True)
class Stage:
    """One stake the ladder can place: how much, spread how, and what the chips are asked for."""

    level: int
    stake: Real           # total over the streets bet (``bet_amount``)
    per_street: Real      # what each street carries
    chips_asked: Real | None  # amount the strategy asks find_best_combination for, None for repeat and double
    placement: bool = False   # Fibonacci from six streets: the chips come from optimize_bet_placement first


@dataclass(frozen=True)
class Settings:
    base_unit: Real
    initial_balance: Real
    goal: Real
    max_loss: Real
    progression: str  # a name of PROGRESSIONS


class LiveLadder:
    """The live run's progression state, moved on by each settled spin (hit or miss)."""

    def __init__(self, settings: Settings) -> None:
        self.settings = settings
        self.unit = settings.base_unit
        self.initial_balance = round(settings.initial_balance, 2)
        self.goal = round(settings.goal, 2)
        self.max_loss = round(settings.max_loss, 2)
        self.balance = self.initial_balance
        self.last_balance = self.initial_balance
        self.bet_amount = round(self.unit, 2)
        self.level = 1
        self.row = PROGRESSIONS[settings.progression]
        self.fibo_index = self.row.start

    @property
    def fibonacci(self) -> bool:
        return self.row.fibonacci

    def settle(self, hit: bool) -> None:
        """One spin played at the current stake: charge it, then move on as the live run does."""
        self.balance = round(self.balance - round(self.bet_amount, 2), 2)
        if hit:
            self._hit()
        else:
            self._miss()

    def _hit(self) -> None:
        unit = self.unit
        streets = self.level if self.level < SIX_STREET_STAGE else SIX_STREET_STAGE
        self.balance += STREET_RETURN * round(self.bet_amount / streets, 2)
        if self.level >= SIX_STREET_STAGE:
            if self.row.after_hit == "restart":
                self.bet_amount = round(unit, 2)
            else:
                self.fibo_index -= 1
                self.bet_amount = self.row.fibonacci_stake(self.fibo_index, unit)
        self.balance = round(self.balance, 2)
        if self.balance >= round(self.last_balance, 2):
            self.last_balance = round(self.balance, 2)
            self.bet_amount = round(unit, 2)
            self.level = 1
            self.fibo_index = self.row.start

    def _miss(self) -> None:
        unit = self.unit
        self.level += 1
        if self.level <= LAST_STREET_STAGE:
            self.bet_amount = round(STAGE_UNITS[self.level] * unit, 2)
        elif self.level == SIX_STREET_STAGE:
            if self.fibonacci:
                self.fibo_index = self.row.start
                self.bet_amount = self.row.fibonacci_stake(self.fibo_index, unit)
            else:
                self.bet_amount = round(self.row.six_street_units * unit, 2)
        if self.level > SIX_STREET_STAGE:
            if self.fibonacci:
                self.fibo_index += 1
                self.bet_amount = self.row.fibonacci_stake(self.fibo_index, unit)
            else:
                self.bet_amount = round(self.row.factor * self.bet_amount, 2)

    # --------------------------------------------------------------- stopping
    def stop(self, street_limit: Real) -> Stop | None:
        """Why the live run's stop test ends the run now, or None while it goes on."""
        stake = round(self.bet_amount, 2)
        if not self.balance >= (self.initial_balance - self.max_loss) + stake:
            return Stop(f"the next stake {stake:.2f} would pass the loss limit", f"next stake {stake:.2f}",
                        LOSS_LIMIT_END)
        if not self.balance < self.initial_balance + self.goal:
            return Stop("goal met", "goal met", GOAL_END)
        # The test divides the stake by six whatever the level; what a street
        # would carry is the stake over the streets of the next level.
        if not round(self.bet_amount / SIX_STREET_STAGE, 2) <= street_limit:
            placed = self.per_street()
            return Stop(f"the next stake {stake:.2f} ({placed:.2f} a street) would pass the table's street "
                        f"maximum {street_limit:.2f}", f"next {placed:.2f} a street", STREET_LIMIT_END)
        return None

    def per_street(self) -> Real:
        """What each street carries at the present level and stake."""
        return round(self.bet_amount / min(self.level, SIX_STREET_STAGE), 2)

    def stop_reason(self, street_limit: Real) -> str | None:
        stop = self.stop(street_limit)
        return stop.text if stop is not None else None


# How a finished live run ended, named by the stop test that ended it. The
# strategy's own word for the host's records can differ: it calls a run that
# the street maximum stopped "Tied" unless half its stake passes the dozen
# maximum.
GOAL_END = "won"
LOSS_LIMIT_END = "lost"
STREET_LIMIT_END = "street maximum"


@dataclass(frozen=True)
class Stop:
    text: str   # a sentence: "the next stake 192.00 would pass the loss limit"
    brief: str  # beside the end in a column of runs: "next stake 192.00"
    end: str    # GOAL_END, LOSS_LIMIT_END or STREET_LIMIT_END


def reachable_stages(settings: Settings, street_limit: Real) -> Iterator[Stage]:
    """Every stake the live run can place before its stop test ends it, in ladder order.

    A stage is counted as reachable when the losses that lead to it from a
    new high, with this stage's own stake, fit what the stop test allows at
    the highest balance still short of the goal (every Martingale hit, and a
    Fibonacci hit below six streets, makes a new high); the street-limit test
    of the stages on the way must hold too. For Fibonacci from six streets,
    where hits move the stake down a step, each step's own stake must fit,
    and the lower steps are reachable once six streets are.
    """
    unit = settings.base_unit
    room = round(round(settings.goal, 2) + round(settings.max_loss, 2) - 0.01, 2)
    ladder = LiveLadder(settings)
    lost = 0.0
    fibonacci_steps: set[int] = set()
    while True:
        stake = round(ladder.bet_amount, 2)
        # Fibonacci from six streets: a win steps the stake back without a
        # new high, so the balance a step is reached with need not be what
        # the losses before it left; only its own stake must fit.
        needed = stake if ladder.row.after_hit == "step_back" and ladder.level > SIX_STREET_STAGE else lost + stake
        per_street = round(ladder.bet_amount / SIX_STREET_STAGE, 2)
        if needed > room or not per_street <= street_limit:
            break
        level = ladder.level
        if level <= LAST_STREET_STAGE:
            asked = round(ladder.bet_amount / STAGE_UNITS[level], 2)
            # The double press of the last street stage doubles the unit on each street.
            yield Stage(level, stake, asked * (2 if level == LAST_STREET_STAGE else 1), asked)
        elif ladder.row.placement == "host_plan":
            fibonacci_steps.add(ladder.fibo_index)
            yield Stage(level, stake, per_street, per_street, placement=True)
        elif level == SIX_STREET_STAGE:
            yield Stage(level, stake, per_street, round(stake / SIX_STREET_SHARE, 2))
        else:
            yield Stage(level, stake, per_street, None)
        lost += stake
        ladder._miss()
    if fibonacci_steps:
        for index in range(2, min(fibonacci_steps)):  # 1 and 2 share a factor
            stake = ladder.row.fibonacci_stake(index, unit)
            yield Stage(SIX_STREET_STAGE, stake, round(stake / SIX_STREET_STAGE, 2),
                        round(stake / SIX_STREET_STAGE, 2), placement=True)
