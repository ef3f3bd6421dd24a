"""Exact odds of a run, beside the 1000-run estimate.

``exact_odds`` works out, over every state a run can reach, the probability
that it reaches its goal, how likely each way of ending is, and what it is
expected to play. The arithmetic is the runs' own (amounts rounded to cents at
the same points, in the same floating-point operations), so the figure is the
true probability the simulated run samples, to a stated bound: the chances of
each way of ending within 1e-12, the expectations within 1e-10 relative, of the
exact value of that arithmetic (only the order and method of the sums that add
up probabilities are the solver's). Answers are the same on every run.

Rules:

* ``progression=None``: the simulated run (``Trio_Tempo_Simulator``): the
  Martingale ladder on the lowest streets, no table limit.
* ``progression="Martingale"`` or ``"Fibonacci"``: the live run's ladder with
  that progression, with the table's street maximum (``street_limit``, the
  value the host's ``max_bets`` answers at index 2) as a third stop. A live
  spin's chance of a hit depends only on how many streets it covers, so the
  streets themselves do not matter; a stage played again after a hit short of
  the last high adds a street, up to the twelve of the table.

``profile`` gives the whole picture of a run beside those odds, as plain data
(see ``Profile``): the distribution of the final net result, of the length of
a run, of the balance spin by spin (for a fan chart) and of the largest stake
placed, each in the runs' own cent arithmetic, and what they tell of what one run
risks: its largest stake, the average loss of a run that loses, the worst
case and the expected loss an hour at the table's pace. The net and the largest stake
are exact sums over every way of ending (the largest stake by one solve per
stake played, capped there); the length and the balance fan follow the runs
spin by spin until less than 1e-9 of them is still going (``truncated``),
which costs spins times positions (a last high, and a place within the cycle:
rung and distance below the high; for every place the runs reach, a row of
the last highs it can be played at, sixteen bytes each for the spin read and
the spin written): where they would pass the memory limit, ``profile`` is
refused with ``MemoryError`` although ``exact_odds`` answers. The spins are
shared out over ``threads`` threads (default: every core the process may run
on); every sum is taken in an order of its own, so the answer is the same,
to the bit, on any number of them.

Every solve takes a ``time_limit`` (seconds; ``TimeoutError`` when it is
reached), a ``memory_limit`` (bytes, default 2 GiB; settings that would need
more are refused with ``MemoryError`` before the memory is taken) and, for a
progress line, ``progress``: a callable given the share of the work done,
called now and then from the solving thread. Ctrl-C stops a solve within
milliseconds.

``system_profile`` (and ``rule_set_profile``, for any rule set of
``tabletop.rules``) gives the same picture of a classic system's runs: its
exact odds, and every distribution from the runs followed spin by spin until
less than 1e-9 of them is still going.

``summary`` gives what a comparison of settings shows (the odds, the 95 %
loss and the median length) as ``profile`` gives them, following the spins
only until half the runs have ended.

``wilson_interval`` gives the Wilson score interval of an estimate such as
``Trio_Tempo_Percentage``'s (1000 runs).
"""

from __future__ import annotations

import inspect
import math
import os
import time
from collections.abc import Callable
from dataclasses import dataclass
from typing import Any

from . import _odds
from . import money as _money

__all__ = ["Ceiling", "Ends", "Odds", "Profile", "Summary", "all_cores", "ceiling", "ceiling_balances", "exact_odds",
           "profile", "rule_set_odds", "rule_set_profile", "summary", "system_odds", "system_profile",
           "wilson_interval", "DEFAULT_MEMORY_LIMIT", "FAN_QUANTILES", "MOST_THREADS"]

# The rule number of each progression (None: the simulated run), as the native side numbers them.
PROGRESSIONS = {name: rules for rules, name in enumerate(_odds.PROGRESSIONS)}

# Amounts beyond this are outside the cent-exact arithmetic of the runs.
AMOUNT_BOUND = _odds.AMOUNT_BOUND
_AMOUNT_BOUND_TEXT = f"2**{AMOUNT_BOUND.bit_length() - 1}"

# The native side's own: what a solve may take unless told, and the quantiles of the balance fan.
DEFAULT_MEMORY_LIMIT: int = _odds.DEFAULT_MEMORY_LIMIT
FAN_QUANTILES: tuple[float, ...] = _odds.FAN_QUANTILES

# The normal quantile of a two-sided 95% interval.
Z_95 = 1.959963984540054


@dataclass(frozen=True)
class Ends:
    """Probability of each way a run ends; they sum to 1."""

    goal: float          # the balance had met the goal when the run stopped
    loss_limit: float    # the next stake would have broken the loss limit
    street_limit: float  # one sixth of the next stake was above the table's street maximum

    def total(self) -> float:
        return self.goal + self.loss_limit + self.street_limit


@dataclass(frozen=True)
class Odds:
    probability: float       # that the run reaches its goal
    ends: Ends
    expected_spins: float
    expected_staked: float   # sum of all stakes played, in the run's currency
    expected_net: float      # final balance minus starting balance


# Only plain ints and floats: the solver works in their arithmetic. Other
# numbers (numpy's, Fraction, subclasses) round and multiply in their own way
# in the runs, so no figure of the solver's would be theirs.
def _is_plain_number(value: object) -> bool:
    return type(value) in (int, float)


def _amount(name: str, value: int | float) -> float:
    if not _is_plain_number(value):
        raise TypeError(f"{name} must be a number (an int or a float), not {type(value).__name__}")
    if abs(value) > AMOUNT_BOUND or not math.isfinite(value):
        raise ValueError(f"{name} must be a finite amount of at most {_AMOUNT_BOUND_TEXT}, not {value!r}")
    return float(value)  # exact: an int within the bound is a double


def _street_limit(value: int | float | None) -> float:
    if value is None:
        return math.inf
    if type(value) is int:
        # Compared with stakes below 2**37; one too large for a float is beyond every stake.
        return float(value) if abs(value) <= 2**53 else math.inf if value > 0 else -math.inf
    if type(value) is not float or math.isnan(value):
        raise TypeError(f"street_limit must be a number (an int or a float) or None, not {value!r}")
    return value


def _time_limit(value: int | float | None) -> float:
    if value is None:
        return math.inf
    if not _is_plain_number(value) or not value >= 0:
        raise ValueError(f"time_limit must be a number of seconds, at least 0, or None, not {value!r}")
    return float(value)


def _memory_limit(value: int | None) -> int:
    if value is None:
        return DEFAULT_MEMORY_LIMIT
    if isinstance(value, bool) or not isinstance(value, int) or not 0 < value < 2**63:
        raise ValueError(f"memory_limit must be a positive whole number of bytes or None, not {value!r}")
    return value


# Threads the spin-by-spin part of a profile may use at most.
MOST_THREADS = 1024


def all_cores() -> int:
    """The cores this process may run on: those it is held to where the system says, else every core."""
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except (AttributeError, OSError):
        return max(1, os.cpu_count() or 1)


def _threads(value: int | None) -> int:
    if value is None:
        return min(all_cores(), MOST_THREADS)
    if isinstance(value, bool) or not isinstance(value, int) or not 1 <= value <= MOST_THREADS:
        raise ValueError(f"threads must be a whole number, 1 to {MOST_THREADS}, or None for every core, "
                         f"not {value!r}")
    return value


def _native_arguments(base_unit, initial_balance, goal, max_loss, progression, street_limit,
                      time_limit, memory_limit, progress) -> tuple:
    if progression not in PROGRESSIONS:
        expected = ", ".join(map(repr, PROGRESSIONS)).rsplit(", ", 1)
        raise ValueError(f"progression must be {' or '.join(expected)}, not {progression!r}")
    if progression is None and street_limit is not None:
        raise ValueError("the simulated run has no street limit")
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, not {type(progress).__name__}")
    amounts = [_amount(name, value) for name, value in (
        ("base_unit", base_unit), ("initial_balance", initial_balance), ("goal", goal), ("max_loss", max_loss))]
    return (*amounts, PROGRESSIONS[progression], _street_limit(street_limit), _time_limit(time_limit),
            _memory_limit(memory_limit), progress)


def _solved(solve: Callable[..., Any], arguments: tuple, *more: Any) -> Any:
    """``solve(*arguments, *more)``; the machine running out of memory (a MemoryError with no words) said in
    words."""
    try:
        return solve(*arguments, *more)
    except MemoryError as error:
        if str(error):
            raise
        raise MemoryError(f"the machine ran out of memory during the solve, within the memory limit of "
                          f"{arguments[-2] // 2**20} MiB: less is free than that limit allows") from None


def _odds_of(solved: tuple) -> Odds:
    goal_end, loss_end, street_end, spins, staked, net = solved
    return Odds(goal_end, Ends(goal_end, loss_end, street_end), spins, staked, net)


def exact_odds(base_unit: int | float, initial_balance: int | float, goal: int | float, max_loss: int | float, *,
               progression: str | None = None, street_limit: int | float | None = None,
               time_limit: int | float | None = None, memory_limit: int | None = None,
               progress: Callable[[float], object] | None = None) -> Odds:
    """The exact odds of a run with these settings (see the module's notes on rules).

    The amounts and the street limit are plain ints or floats (TypeError
    otherwise; a NaN street limit too). Raises ValueError for an unknown
    progression, a street limit with the simulated run's rules, amounts beyond ``AMOUNT_BOUND`` (2**36), or a
    base unit that rounds below one cent (such a run never ends); MemoryError for settings that
    would need more than ``memory_limit``; TimeoutError at ``time_limit``.
    """
    return _odds_of(_solved(_odds.solve, _native_arguments(base_unit, initial_balance, goal, max_loss, progression,
                                                           street_limit, time_limit, memory_limit, progress)))


@dataclass(frozen=True)
class Profile:
    """Everything about the runs of one setting, as plain data.

    Amounts are in the run's currency, each the exact cent value the runs
    reach (a whole number of cents divided by 100). Probabilities are the
    exact sums in floating point, except where ``truncated`` says otherwise.
    """

    odds: Odds                    # exactly what exact_odds returns for the same settings
    settings: dict                # base_unit, initial_balance, goal, max_loss, progression, street_limit
    net: tuple[tuple[float, float], ...]   # (final net, probability), sorted by net: every value a run can end on
    net_median: float
    p_net_positive: float
    loss_95: float                # loss not exceeded with 95 % probability, a positive amount (0 if none)
    loss_99: float
    shortfall_95: float           # expected loss in the worst 5 % (beyond loss_95), a positive amount
    shortfall_99: float
    survival: tuple[float, ...]   # survival[t] = P(run still going after t spins), until below 1e-9
    length_median: int            # spins
    length_p90: int
    length_p99: int
    seconds_per_spin: float       # pace used for the hours
    length_median_hours: float
    length_p90_hours: float
    length_p99_hours: float
    fan_quantiles: tuple[float, ...]           # FAN_QUANTILES
    fan: tuple[tuple[float, ...], ...]         # fan[i][t]: quantile fan_quantiles[i] of the balance after t spins
    max_stake: tuple[tuple[float, float], ...]  # (largest stake a run places, probability), sorted; 0 for no spin
    truncated: float              # weight of the runs still going when the spin-by-spin sums stop: a bound on
                                  # the error of survival, the lengths and fan (net and max_stake are exact sums)
    final_balance: tuple[tuple[float, float], ...]  # (final balance, probability), sorted
    expected_max_stake: float
    # What one run risks, read from the distributions above (exact sums):
    largest_stake: float          # the largest stake any run comes to place (0 if none plays)
    largest_stake_chance: float   # the chance that a run places it
    stake_95: float               # the largest stake that 95 % of runs stay within
    p_net_negative: float         # the chance that a run ends with a loss
    mean_loss: float              # the average loss of a run that ends with one, a positive amount (0 if none)
    worst_net: float              # the worst final net result a run can end on
    worst_net_chance: float       # the chance that a run ends on it
    loss_per_hour: float          # expected loss an hour, runs played one after another at the pace
                                  # (expected net over expected time; negative for a gain)


def table_seconds_per_spin() -> float:
    """The simulated table's pace: its betting window and its spin, one spin per round."""
    from .table import Table
    parameters = inspect.signature(Table.__init__).parameters
    return float(parameters["open_seconds"].default + parameters["closed_seconds"].default)


def _quantile(values: list[tuple[float, float]], q: float) -> float:
    """The smallest value whose distribution function reaches q."""
    total = math.fsum(p for _, p in values)
    reached = 0.0
    for value, p in values:
        reached += p
        if reached >= q * total:
            return value
    return values[-1][0]


def _shortfall(net: list[tuple[float, float]], q: float) -> tuple[float, float]:
    """The loss not exceeded with probability 1 - q, and the mean loss of the worst q (both at least 0)."""
    worst = _quantile(net, q)
    tail, weight = 0.0, 0.0
    for value, p in net:  # the worst first
        if value >= worst:
            break
        tail += -value * p
        weight += p
    tail += -worst * max(0.0, q - weight)
    return max(0.0, -worst), max(0.0, tail / q)


def _length_quantile(survival: tuple[float, ...], q: float) -> int:
    """The smallest t with P(length <= t) >= q."""
    for t, going in enumerate(survival):
        if going <= 1 - q:
            return t
    return len(survival) - 1  # not reached within the truncation; bounded by it


def profile(base_unit: int | float, initial_balance: int | float, goal: int | float, max_loss: int | float, *,
            progression: str | None = None, street_limit: int | float | None = None,
            seconds_per_spin: int | float | None = None, time_limit: int | float | None = None,
            memory_limit: int | None = None, progress: Callable[[float], object] | None = None,
            threads: int | None = None) -> Profile:
    """The whole picture of a run with these settings (see ``Profile``); rules and errors as ``exact_odds``.

    ``seconds_per_spin`` sets the pace for the lengths in hours; by default
    the simulated table's (its betting window and its spin). ``threads``:
    how many threads the spin-by-spin part may use (default: every core the
    process may run on); the answer is the same, to the bit, on any number.
    """
    pace = _pace(seconds_per_spin)
    arguments = _native_arguments(base_unit, initial_balance, goal, max_loss, progression, street_limit,
                                  time_limit, memory_limit, progress)
    solved, finals, survival, fan, max_stakes, truncated = _solved(_odds.profile, arguments, _threads(threads))
    return _profile_of(_odds_of(solved), {"base_unit": base_unit, "initial_balance": initial_balance, "goal": goal,
                                          "max_loss": max_loss, "progression": progression,
                                          "street_limit": street_limit},
                       _money.to_cents(arguments[1], exact=False), finals, survival, fan, max_stakes, truncated, pace)


def _pace(seconds_per_spin: int | float | None) -> float:
    if seconds_per_spin is None:
        return table_seconds_per_spin()
    if not _is_plain_number(seconds_per_spin) or not 0 < seconds_per_spin < math.inf:
        raise ValueError(f"seconds_per_spin must be a positive number of seconds, not {seconds_per_spin!r}")
    return float(seconds_per_spin)


def _profile_of(odds: Odds, settings: dict, start: int, finals, survival, fan, max_stakes, truncated: float,
                pace: float) -> Profile:
    """A profile from the solver's distributions (amounts in cents) and the odds."""
    final_balance = tuple((cents / 100, p) for cents, p in finals)
    net = [((cents - start) / 100, p) for cents, p in finals]
    loss_95, shortfall_95 = _shortfall(net, 0.05)
    loss_99, shortfall_99 = _shortfall(net, 0.01)
    survival = tuple(survival)
    lengths = [_length_quantile(survival, q) for q in (0.5, 0.9, 0.99)]
    max_stake = tuple((cents / 100, p) for cents, p in max_stakes)
    losing = [(value, p) for value, p in net if value < 0 and p > 0]
    p_net_negative = math.fsum(p for _, p in losing)
    worst = min(((value, p) for value, p in net if p > 0), default=(0.0, 1.0))
    placed = [(stake, p) for stake, p in max_stake if p > 0]
    hours = odds.expected_spins * pace / 3600
    return Profile(
        odds=odds,
        settings=settings,
        net=tuple(net),
        net_median=_quantile(net, 0.5),
        p_net_positive=math.fsum(p for value, p in net if value > 0),
        loss_95=loss_95, loss_99=loss_99, shortfall_95=shortfall_95, shortfall_99=shortfall_99,
        survival=survival,
        length_median=lengths[0], length_p90=lengths[1], length_p99=lengths[2],
        seconds_per_spin=pace,
        length_median_hours=lengths[0] * pace / 3600, length_p90_hours=lengths[1] * pace / 3600,
        length_p99_hours=lengths[2] * pace / 3600,
        fan_quantiles=FAN_QUANTILES,
        fan=tuple(tuple(cents / 100 for cents in line) for line in fan),
        max_stake=max_stake,
        truncated=truncated,
        final_balance=final_balance,
        expected_max_stake=math.fsum(stake * p for stake, p in max_stake),
        largest_stake=placed[-1][0] if placed else 0.0,
        largest_stake_chance=placed[-1][1] if placed else 1.0,
        stake_95=_quantile(list(max_stake), 0.95),
        p_net_negative=p_net_negative,
        mean_loss=-math.fsum(value * p for value, p in losing) / p_net_negative if losing else 0.0,
        worst_net=worst[0], worst_net_chance=worst[1],
        loss_per_hour=-odds.expected_net / hours if hours > 0 else 0.0,
    )


@dataclass(frozen=True)
class Summary:
    """What a comparison of settings shows, as ``profile`` gives it, at less cost: the spins are
    followed only until fewer than half the runs are still going, which gives the median length
    exactly; no fan, no largest stake, no other lengths."""

    odds: Odds                    # exactly what exact_odds returns for the same settings
    settings: dict                # as in Profile
    loss_95: float                # as in Profile
    length_median: int            # as in Profile: spins


def summary(base_unit: int | float, initial_balance: int | float, goal: int | float, max_loss: int | float, *,
            progression: str | None = None, street_limit: int | float | None = None,
            time_limit: int | float | None = None, memory_limit: int | None = None,
            progress: Callable[[float], object] | None = None, threads: int | None = None) -> Summary:
    """The odds, the 95 % loss and the median length of ``profile`` (the same figures to the bit);
    rules and errors as ``exact_odds``, ``threads`` as ``profile``."""
    arguments = _native_arguments(base_unit, initial_balance, goal, max_loss, progression, street_limit,
                                  time_limit, memory_limit, progress)
    solved, finals, survival = _solved(_odds.summary, arguments, _threads(threads))
    start = _money.to_cents(arguments[1], exact=False)
    loss_95, _ = _shortfall([((cents - start) / 100, p) for cents, p in finals], 0.05)
    return Summary(odds=_odds_of(solved),
                   settings={"base_unit": base_unit, "initial_balance": initial_balance, "goal": goal,
                             "max_loss": max_loss, "progression": progression, "street_limit": street_limit},
                   loss_95=loss_95, length_median=_length_quantile(tuple(survival), 0.5))


def system_odds(system: str, base_unit: int | float, initial_balance: int | float, goal: int | float,
                max_loss: int | float, *, table_limit: int | float | None = None, line: tuple[int, ...] | None = None,
                time_limit: int | float | None = None, memory_limit: int | None = None,
                progress: Callable[[float], object] | None = None) -> Odds:
    """The exact odds of a classic system (a name of ``tabletop.systems.SYSTEMS``) with these settings.

    The same stops as a run of Trio Tempo: the goal, the loss limit, and the
    table's maximum for the system's bet (``table_limit``; its end is told in
    ``ends.street_limit``). ``line`` is the Labouchere's line in units (1 2 3 4
    when None). Errors as ``exact_odds``; ValueError for an unknown system.
    """
    from .systems import check_line, system_named

    row = system_named(system)
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, not {type(progress).__name__}")
    amounts = [_amount(name, value) for name, value in (
        ("base_unit", base_unit), ("initial_balance", initial_balance), ("goal", goal), ("max_loss", max_loss))]
    if not round(amounts[0], 2) > 0:
        raise ValueError(f"base_unit must round to 0.01 or more, so that every stake moves the balance; "
                         f"got {base_unit!r}")
    solved = _odds.solve_system(row.index, *amounts, _street_limit(table_limit), check_line(line),
                                _time_limit(time_limit), _memory_limit(memory_limit), progress)
    return _odds_of(solved[:6])


def system_profile(system: str, base_unit: int | float, initial_balance: int | float, goal: int | float,
                   max_loss: int | float, *, table_limit: int | float | None = None,
                   line: tuple[int, ...] | None = None, seconds_per_spin: int | float | None = None,
                   time_limit: int | float | None = None, memory_limit: int | None = None,
                   progress: Callable[[float], object] | None = None) -> Profile:
    """The whole picture of a classic system's runs (see ``Profile``); arguments and errors as
    ``system_odds``, ``seconds_per_spin`` as ``profile``'s.

    The odds are ``system_odds``' (exact); the distributions follow the runs
    spin by spin, the net and the largest stake as well as the survival and
    the fan, so that ``truncated`` bounds the error of each of them.
    ``settings`` names the system and its table limit (``street_limit``).
    """
    from .systems import check_line, system_named

    pace = _pace(seconds_per_spin)
    row = system_named(system)
    started = time.monotonic()
    found = system_odds(system, base_unit, initial_balance, goal, max_loss, table_limit=table_limit, line=line,
                        time_limit=time_limit, memory_limit=memory_limit,
                        progress=None if progress is None else lambda done: progress(done / 2))
    limit = _street_limit(table_limit)
    amounts = [_amount(name, value) for name, value in (
        ("base_unit", base_unit), ("initial_balance", initial_balance), ("goal", goal), ("max_loss", max_loss))]
    left = None if time_limit is None else max(0.0, _time_limit(time_limit) - (time.monotonic() - started))
    try:
        finals, survival, fan, max_stakes, truncated = _odds.profile_system(
            row.index, *amounts, limit, check_line(line), _time_limit(left), _memory_limit(memory_limit),
            None if progress is None else lambda done: progress(0.5 + done / 2))
    except TimeoutError as error:  # told against the whole limit, not the part left of it
        done = str(error).partition(", with ")[2]
        raise TimeoutError(f"stopped at the time limit of {time_limit:g} s, the odds solved and the runs "
                           f"followed spin by spin{', with ' + done if done else ''}") from None
    settings = {"base_unit": base_unit, "initial_balance": initial_balance, "goal": goal, "max_loss": max_loss,
                "progression": None, "street_limit": table_limit, "system": system}
    return _profile_of(found, settings, _money.to_cents(amounts[1], exact=False), finals, survival, fan, max_stakes,
                       truncated, pace)


def rule_set_profile(rules, base_unit: int | float, initial_balance: int | float, goal: int | float,
                     max_loss: int | float, *, street_limit: int | float | None = None,
                     line: tuple[int, ...] | None = None, **more) -> Profile:
    """The profile under a rule set of ``tabletop.rules``, as ``rule_set_odds`` selects it; ``more`` are
    ``seconds_per_spin``, the limits and ``threads`` (a classic system's runs are followed on one)."""
    if rules.system is not None:
        more.pop("threads", None)
        return system_profile(rules.system, base_unit, initial_balance, goal, max_loss,
                              table_limit=street_limit if rules.street_bet else None, line=line, **more)
    return profile(base_unit, initial_balance, goal, max_loss, **rules.solved_with(street_limit), **more)


def rule_set_odds(rules, base_unit: int | float, initial_balance: int | float, goal: int | float,
                  max_loss: int | float, *, street_limit: int | float | None = None,
                  line: tuple[int, ...] | None = None, **limits) -> Odds:
    """The exact odds under a rule set of ``tabletop.rules``: one of Trio Tempo's own, or a classic system.

    ``street_limit`` binds the rule sets that bet streets (the live runs and
    the systems on a street); ``line`` is the Labouchere's; ``limits`` are
    ``time_limit``, ``memory_limit`` and ``progress``.
    """
    if rules.system is not None:
        return system_odds(rules.system, base_unit, initial_balance, goal, max_loss,
                           table_limit=street_limit if rules.street_bet else None, line=line, **limits)
    return exact_odds(base_unit, initial_balance, goal, max_loss, **rules.solved_with(street_limit), **limits)


@dataclass(frozen=True)
class Ceiling:
    """The best chance of the goal any way of betting one bet a spin at the table can reach."""

    probability: float
    bold_play: float      # bold play on an even chance, where the search starts
    improvements: int     # rounds of the search that changed a stake
    balances: int         # balances in cents searched


# Without a time limit of the caller's, what a command or the report allows
# unasked: a classic system's solve this many seconds (the D'Alembert, the
# Labouchere and Oscar's Grind on large bankrolls take longer), and the
# ceiling up to this many balances in cents (about a second; its cost grows
# with their square).
UNASKED_SYSTEM_SECONDS = 10.0
UNASKED_CEILING_BALANCES = 5000
# How the ceiling is named beside the chances it bounds.
CEILING_LABEL = "the best any way of betting can do here"


def ceiling_balances(initial_balance: int | float, goal: int | float, max_loss: int | float) -> int:
    """How many balances in cents the ceiling searches: its cost grows with their square, times its rounds."""
    return max(0, round(100 * (round(goal, 2) + round(max_loss, 2))))


def ceiling(initial_balance: int | float, goal: int | float, max_loss: int | float, *,
            table_limit: int | float | None = None, even_chances_only: bool = False,
            time_limit: int | float | None = None, memory_limit: int | None = None,
            progress: Callable[[float], object] | None = None) -> Ceiling:
    """The highest chance of the goal over every strategy of one bet a spin, stakes in whole cents.

    Every bet of a single-zero wheel (straight up to an even chance; only the
    even chances with ``even_chances_only``), each stake at most
    ``table_limit`` and what the loss limit allows. The optimum of the
    dynamic programme over the balances in cents, by policy iteration from
    bold play (see the README). Errors as ``exact_odds``.
    """
    if progress is not None and not callable(progress):
        raise TypeError(f"progress must be callable or None, not {type(progress).__name__}")
    amounts = [_amount(name, value) for name, value in (
        ("initial_balance", initial_balance), ("goal", goal), ("max_loss", max_loss))]
    found = _odds.ceiling(*amounts, _street_limit(table_limit), bool(even_chances_only), _time_limit(time_limit),
                          _memory_limit(memory_limit), progress)
    return Ceiling(*found)


def wilson_interval(successes: int, runs: int, z: float = Z_95) -> tuple[float, float]:
    """The Wilson score interval of a success rate from ``successes`` of ``runs``, as fractions."""
    if runs <= 0 or not 0 <= successes <= runs:
        raise ValueError(f"need 0 <= successes <= runs and runs > 0, not {successes} of {runs}")
    rate = successes / runs
    z2 = z * z
    centre = (rate + z2 / (2 * runs)) / (1 + z2 / runs)
    half = z / (1 + z2 / runs) * math.sqrt(rate * (1 - rate) / runs + z2 / (4 * runs * runs))
    # The interval holds the rate itself: at 0 (or all) of the runs its end is the rate, where
    # the rounding of centre - half would leave a speck above it.
    low = 0.0 if successes == 0 else min(rate, max(0.0, centre - half))
    high = 1.0 if successes == runs else max(rate, min(1.0, centre + half))
    return low, high
