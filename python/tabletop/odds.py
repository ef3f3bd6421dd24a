"""Exact odds of a run, beside the 1000-run estimate.

``exact_odds`` works out, over every state a run can reach, the probability
that it reaches its goal, how likely each way of ending is, and what it is
expected to play. The arithmetic is the runs' own (amounts rounded to cents at
the same points, in the same floating-point operations), so the figure is the
true probability the simulated run samples.

Rules:

* ``progression=None``: the simulated run (``Trio_Tempo_Simulator``): the
  Martingale ladder on the lowest streets, no table limit.
* ``progression="Martingale"`` or ``"Fibonacci"``: the live run's ladder with
  that progression, with the table's street maximum (``street_limit``, the
  value the host's ``max_bets`` answers at index 2) as a third stop. A live
  spin's chance of a hit depends only on how many streets it covers, so the
  streets themselves do not matter; a stage played again after a hit short of
  the last high adds a street, up to the twelve of the table.

``wilson_interval`` gives the Wilson score interval of an estimate such as
``Trio_Tempo_Percentage``'s (1000 runs).
"""

from __future__ import annotations

import math
from dataclasses import dataclass

from . import _odds

# The rule number of each progression (None: the simulated run), as the native side numbers them.
PROGRESSIONS = {name: rules for rules, name in enumerate(_odds.PROGRESSIONS)}

# Amounts beyond this are outside the cent-exact arithmetic of the runs.
AMOUNT_BOUND = _odds.AMOUNT_BOUND
_AMOUNT_BOUND_TEXT = f"2**{AMOUNT_BOUND.bit_length() - 1}"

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


def exact_odds(base_unit: int | float, initial_balance: int | float, goal: int | float, max_loss: int | float, *,
               progression: str | None = None, street_limit: int | float | None = None) -> Odds:
    """The exact odds of a run with these settings (see the module's notes on rules).

    The amounts and the street limit are plain ints or floats (TypeError
    otherwise; a NaN street limit too). Raises ValueError for an unknown
    progression, a street limit with the simulated run's rules, amounts beyond
    ``AMOUNT_BOUND`` (2**36), or a base unit that rounds below one cent (such
    a run never ends).
    """
    if progression not in PROGRESSIONS:
        expected = ", ".join(map(repr, PROGRESSIONS)).rsplit(", ", 1)
        raise ValueError(f"progression must be {' or '.join(expected)}, not {progression!r}")
    if progression is None and street_limit is not None:
        raise ValueError("the simulated run has no street limit")
    amounts = [_amount(name, value) for name, value in (
        ("base_unit", base_unit), ("initial_balance", initial_balance), ("goal", goal), ("max_loss", max_loss))]
    goal_end, loss_end, street_end, spins, staked, net = _odds.solve(
        *amounts, PROGRESSIONS[progression], _street_limit(street_limit))
    return Odds(goal_end, Ends(goal_end, loss_end, street_end), spins, staked, net)


def wilson_interval(successes: int, runs: int, z: float = Z_95) -> tuple[float, float]:
    """The Wilson score interval of a success rate from ``successes`` of ``runs``, as fractions."""
    if runs <= 0 or not 0 <= successes <= runs:
        raise ValueError(f"need 0 <= successes <= runs and runs > 0, not {successes} of {runs}")
    rate = successes / runs
    z2 = z * z
    centre = (rate + z2 / (2 * runs)) / (1 + z2 / runs)
    half = z / (1 + z2 / runs) * math.sqrt(rate * (1 - rate) / runs + z2 / (4 * runs * runs))
    return max(0.0, centre - half), min(1.0, centre + half)
