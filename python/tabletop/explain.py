"""How Trio Tempo bets, in plain words, with the figures of one setting.

``explanation`` walks the stake ladder of the setting (the live run's own
arithmetic, through ``LiveLadder``) from the highest balance a run can bet
at, just short of its goal, losing every spin until the stop test ends it,
and keeps the rungs up to the largest stake a run really places (the exact
profile's): those are the stakes the setting can ask for. Beside them stand
the exact stakes and net of a run (``tabletop.odds``) and the table's edge,
which no progression changes: a street pays 11 to 1 and covers 3 of the 37
numbers, so each stake loses 1/37 of itself on average and a run's expected
net is -1/37 of all it stakes.

``paragraphs`` and ``ladder_lines`` give the text ``trio-tempo explain``
prints; the report shows the same.
"""

from __future__ import annotations

import math
from dataclasses import dataclass
from fractions import Fraction
from typing import Any

from .ladder import PROGRESSIONS, SIX_STREET_STAGE, STAGE_UNITS, LiveLadder, Settings, fibo
from .odds import profile
from .rules import MARTINGALE_PROGRESSION
from .table import STREET_RETURN, WHEEL_NUMBERS

NUMBERS_A_STREET = 3
# What the table keeps of every stake on a street, on average.
EDGE = 1 - Fraction(STREET_RETURN * NUMBERS_A_STREET, WHEEL_NUMBERS)
# The progression the simulated run plays.
SIMULATED_PROGRESSION = MARTINGALE_PROGRESSION


@dataclass(frozen=True)
class Rung:
    """One stake of the ladder: where a cycle places it after losing every spin before it."""

    level: int
    streets: int
    stake: float          # over all the streets bet
    per_street: float
    lost_before: float    # the stakes lost on the way, in the same cycle

    @property
    def at_risk(self) -> float:
        """What the cycle has put on the table when it places this stake."""
        return round(self.lost_before + self.stake, 2)


@dataclass(frozen=True)
class Explanation:
    progression: str | None     # the live run's progression, None for the simulated run
    label: str                  # the rule set in words
    base_unit: float
    initial_balance: float
    goal: float
    max_loss: float
    street_limit: float | None  # None for the simulated run, which knows no table limit
    ladder: tuple[Rung, ...]    # every stake the setting can reach, in the order a cycle reaches them
    stops_before: str           # why the next stake of the ladder is never placed
    expected_staked: float | None  # of a run, exact; None where the solver gives no figure
    expected_net: float | None
    unsolved: str = ""          # why, then

    @property
    def largest(self) -> Rung | None:
        return max(self.ladder, key=lambda rung: rung.stake, default=None)

    @property
    def floor(self) -> float:
        """The balance the loss limit keeps: no stake is placed that would take the balance below it."""
        return round(round(self.initial_balance, 2) - round(self.max_loss, 2), 2)


def explanation(base_unit: float, initial_balance: float, goal: float, max_loss: float, *,
                progression: str | None, label: str, street_limit: float | None = None,
                solved: Any = None) -> Explanation:
    """The ladder and the figures of a setting under the simulated run's rules (``progression`` None) or a
    live run's with that progression and the table's ``street_limit``; ``solved`` is the setting's
    profile where the caller has it already."""
    live = progression is not None
    limit = street_limit if live and street_limit is not None else math.inf
    walk, stop = _walk(Settings(base_unit, initial_balance, goal, max_loss, progression or SIMULATED_PROGRESSION),
                       limit)
    try:
        if solved is None:
            solved = profile(base_unit, initial_balance, goal, max_loss, progression=progression,
                             street_limit=street_limit if live else None)
    except (ValueError, MemoryError) as error:
        reason = str(error).splitlines()[0] if str(error) else type(error).__name__
        return Explanation(progression, label, base_unit, initial_balance, goal, max_loss,
                           street_limit if live else None, walk, stop, None, None, reason)
    # The walk goes as far as the stop test allows at the best balance; the runs themselves may never
    # come to the top of it. They reach every rung up to the largest stake they place.
    reached = tuple(rung for rung in walk if rung.stake <= solved.largest_stake)
    if len(reached) < len(walk):
        stop = (f"the next stake {walk[len(reached)].stake:,.2f} is never placed: no run comes to it with "
                f"the balance it needs")
    return Explanation(progression, label, base_unit, initial_balance, goal, max_loss,
                       street_limit if live else None, reached, stop, solved.odds.expected_staked,
                       solved.odds.expected_net)


def _walk(settings: Settings, street_limit: float) -> tuple[tuple[Rung, ...], str]:
    """The rungs a cycle places losing every spin from one cent short of the goal, and why it stops."""
    ladder = LiveLadder(settings)
    ladder.balance = ladder.last_balance = round(ladder.initial_balance + ladder.goal - 0.01, 2)
    start = ladder.balance
    rungs = []
    while (stop := ladder.stop(street_limit)) is None:
        streets = min(ladder.level, SIX_STREET_STAGE)
        rungs.append(Rung(ladder.level, streets, round(ladder.bet_amount, 2),
                          round(ladder.bet_amount / streets, 2), round(start - ladder.balance, 2)))
        ladder.settle(hit=False)
    return tuple(rungs), stop.text


def money(amount: float) -> str:
    return f"{amount:,.2f}"


def ladder_words(progression: str | None) -> str:
    """The ladder of every setting, in words, from the progression's row of the ladder's table."""
    row = PROGRESSIONS[progression or SIMULATED_PROGRESSION]
    street_stakes = ", ".join(str(n) for n in STAGE_UNITS[1:SIX_STREET_STAGE])
    if row.fibonacci:
        first = fibo(row.start) * row.units
        next_numbers = ", ".join(str(fibo(row.start + step)) for step in (1, 2, 3))
        onwards = (f"on six streets it stakes {first} base units ({first // SIX_STREET_STAGE} a street), and "
                   f"from then on each loss takes the next Fibonacci number of base units a street "
                   f"({next_numbers}, ...)")
    else:
        six = row.six_street_units
        raise_by = "doubles" if row.factor == 2 else f"multiplies by {row.factor}"
        onwards = (f"on six streets it stakes {six} base units ({six // SIX_STREET_STAGE} a street), and from "
                   f"then on each loss {raise_by} the stake")
    after_hit = "goes back to one base unit" if row.after_hit == "restart" else "steps back one"
    return (f"A run plays cycles. A cycle starts on one street with one base unit; each losing spin adds a street "
            f"and raises the stake, {street_stakes} base units on one to five streets; {onwards}, while a win "
            f"short of a new high {after_hit}. A win that lifts the balance to a new high ends the cycle, and "
            f"the next starts again on one street.")


def streets_words(progression: str | None) -> str:
    if progression is None:
        return ("The simulated run always bets the lowest streets: 1, then 1 and 2, up to 1 to 6 (the numbers "
                "1 to 18).")
    return ("The live run picks each new street from the table's recent winning numbers: the street of the "
            "latest one it is not already betting on (a 0 is passed over); when every street it reads is "
            "taken, it moves two streets on.")


RUN_WORDS = ("A simulated run (Trio_Tempo_Simulator) plays the Martingale ladder against random numbers, with "
             "no table, no chips and no table limit; the 1000-run estimate counts such runs. A live run "
             "(Trio_Tempo_Strategy) plays at a table, here the simulated one: it places chips street by street, "
             "with Martingale or Fibonacci from six streets on, and also stops when a street would need more "
             "than the table's street maximum.")


def largest_words(found: Explanation) -> str:
    largest = found.largest
    if largest is None:
        return (f"This setting places no stake at all: {found.stops_before}.")
    losses = largest.level - 1
    way = (f"after {losses} losing spin{'s' if losses != 1 else ''} in a row that cost {money(largest.lost_before)}"
           if losses else "at the start of a cycle")
    return (f"The largest stake this setting can ask for is {money(largest.stake)} ({largest.streets} "
            f"street{'s' if largest.streets != 1 else ''} at {money(largest.per_street)}), at level "
            f"{largest.level}, {way}: the run places it only with a balance of at least "
            f"{money(round(found.floor + largest.stake, 2))} (the stake above the floor of {money(found.floor)} "
            f"the loss limit keeps), so a cycle can put {money(largest.at_risk)} at risk. Beyond it "
            f"{found.stops_before}.")


def edge_words(found: Explanation) -> str:
    edge = float(EDGE)
    text = (f"No progression changes the table's edge: a street pays {STREET_RETURN - 1} to 1 and covers "
            f"{NUMBERS_A_STREET} of the {WHEEL_NUMBERS} numbers, so the table keeps 1/{EDGE.denominator} = "
            f"{100 * edge:.2f} % of every stake, whatever the stakes.")
    if found.expected_staked is None:
        return f"{text} (No exact figures for this setting: {found.unsolved}.)"
    return (f"{text} A run of this setting stakes {money(found.expected_staked)} on average, so it expects to "
            f"lose {money(found.expected_staked)} / {EDGE.denominator} = {money(found.expected_staked * edge)}; "
            f"the exact expected net is {found.expected_net:+,.2f}.")


def paragraphs(found: Explanation) -> list[str]:
    """The explanation in plain words, a paragraph each: the ladder, the largest stake, the streets, the
    rule sets, the edge."""
    return [ladder_words(found.progression), largest_words(found), streets_words(found.progression), RUN_WORDS,
            edge_words(found)]


LADDER_HEADER = f"{'level':>5} {'streets':>7} {'stake':>10} {'a street':>10} {'lost before':>12} {'at risk':>10}"


def ladder_lines(found: Explanation) -> list[str]:
    """The ladder as a table, a rung a line."""
    return [LADDER_HEADER, *(f"{rung.level:5d} {rung.streets:7d} {money(rung.stake):>10} "
                             f"{money(rung.per_street):>10} {money(rung.lost_before):>12} "
                             f"{money(rung.at_risk):>10}" for rung in found.ladder)]
