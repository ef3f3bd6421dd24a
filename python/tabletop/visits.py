"""Risk over a series of visits to the table: runs of one setting played one after another.

Runs are independent, each a fresh run of the same setting, so every figure
of a series follows from the distribution of one run's ending (``Profile``'s
``ends`` and ``net``):

* the chance that N runs in a row all end at the loss limit: p**N, p the
  chance that one run does;
* the chance that at least one of K runs ends there: 1 - (1 - p)**K;
* the bankroll that lasts K runs with a chance c: the smallest amount B such
  that, with chance at least c, what is left of B before each of the K runs
  still covers that run's loss limit. With S_j the net of the first j runs,
  B must reach max_loss - S_j for every j < K, so B = max_loss + M with
  M = max(0, -S_1, ..., -S_(K-1)). M follows the recursion
  M_1 = 0, M_(k+1) = max(0, M_k - X) over one run's net X (the last run
  comes first in it), worked out here on the cents grid of the nets, one
  convolution a run.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from dataclasses import dataclass
from typing import TYPE_CHECKING

if TYPE_CHECKING:
    import numpy as np

# Runs in a row shown beside a series.
IN_A_ROW = (2, 3, 5)


@dataclass(frozen=True)
class Visits:
    """A series of ``runs`` visits, each one run of the same setting."""

    runs: int                       # K
    chance: float                   # the chance the bankroll is to last with, a fraction
    at_loss_limit: float            # the chance that one run ends at the loss limit
    in_a_row: tuple[tuple[int, float], ...]  # (N, the chance that N runs in a row all end at the loss limit)
    any_at_loss_limit: float        # the chance that at least one of the K runs ends at the loss limit
    expected_net: float             # of the K runs together
    bankroll: float                 # the smallest bankroll that covers every run's loss limit with ``chance``
    bankroll_chance: float          # the chance that bankroll gives (at least ``chance``)


def _cents(value: float) -> int:
    return round(value * 100)


def cushion(net: Sequence[tuple[float, float]], runs: int) -> tuple[int, np.ndarray]:
    """The distribution of M over ``runs`` runs: (step in cents, chances of 0, step, 2 step, ...)."""
    import numpy as np  # loaded when a series is worked out, not with every command

    values = [(_cents(value), p) for value, p in net if p > 0]
    step = math.gcd(*(cents for cents, _ in values)) or 1
    total = math.fsum(p for _, p in values)
    # M - X over the grid: the kernel holds -X, from -highest net to -lowest.
    low = min(-cents // step for cents, _ in values)
    kernel = np.zeros(max(-cents // step for cents, _ in values) - low + 1)
    for cents, p in values:
        kernel[-cents // step - low] += p / total
    chances = np.ones(1)
    for _ in range(runs - 1):
        size = len(chances) + len(kernel) - 1
        length = 1 << (size - 1).bit_length()
        spread = np.fft.irfft(np.fft.rfft(chances, length) * np.fft.rfft(kernel, length), length)[:size]
        np.clip(spread, 0.0, None, out=spread)  # the transform's rounding, never a chance below 0
        # Index i holds M - X = i + low: all of it at or below 0 is a cushion of 0.
        zero = -low
        if zero >= 0:
            folded = np.zeros(max(1, size - zero))
            folded[0] = spread[:zero + 1].sum()
            folded[1:] = spread[zero + 1:]
        else:  # every run loses: each adds to the cushion
            folded = np.concatenate([np.zeros(-zero), spread])
        chances = folded[:len(np.trim_zeros(folded, "b")) or 1]
    return step, chances


def visits(ends_at_loss_limit: float, net: Sequence[tuple[float, float]], expected_net: float, max_loss: float,
           runs: int, chance: float) -> Visits:
    """The figures of a series of ``runs`` visits (see the module's notes); ``chance`` a fraction."""
    if runs < 1:
        raise ValueError(f"a series needs at least one run, not {runs}")
    if not 0 < chance < 1:
        raise ValueError(f"the chance must be above 0 and below 1, not {chance!r}")
    step, chances = cushion(net, runs)
    reached = chances.cumsum()
    index = int(reached.searchsorted(chance * reached[-1]))
    index = min(index, len(chances) - 1)
    return Visits(
        runs=runs, chance=chance, at_loss_limit=ends_at_loss_limit,
        in_a_row=tuple((n, ends_at_loss_limit ** n) for n in IN_A_ROW),
        any_at_loss_limit=1 - (1 - ends_at_loss_limit) ** runs,
        expected_net=runs * expected_net,
        bankroll=(_cents(max_loss) + index * step) / 100,
        bankroll_chance=float(min(1.0, reached[index] / reached[-1])),
    )


def of_profile(profile: object, runs: int, chance: float) -> Visits:
    """``visits`` of the setting a ``tabletop.odds.Profile`` describes."""
    return visits(profile.odds.ends.loss_limit, profile.net, profile.odds.expected_net,
                  round(profile.settings["max_loss"], 2), runs, chance)
