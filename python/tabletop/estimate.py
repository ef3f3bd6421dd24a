"""What the commands need to know of the strategy module's estimate and search.

``Trio_Tempo_Percentage`` plays ``RUNS_PER_ESTIMATE`` simulated runs and
answers round(100 * successes / runs, 2); ``Trio_Tempo_Optimal_Base_Unit``
estimates only the candidates ``is_eligible_base_unit`` accepts and scores the
others 0.0. The tests hold both to the module's own behaviour.
"""

from __future__ import annotations

import contextlib
import random
from collections.abc import Callable, Iterator
from typing import Any

RUNS_PER_ESTIMATE = 1000


def is_eligible_base_unit(base_unit: Any, initial_balance: Any, goal: Any, max_loss: Any) -> bool:
    """Whether the search estimates this candidate: within every limit, and a stake that moves the balance."""
    return (base_unit <= goal and base_unit <= initial_balance and base_unit <= max_loss
            and not round(base_unit, 2) <= 0)


def estimate_successes(percentage: float) -> int:
    """The number of runs that reached the goal behind an answer of ``Trio_Tempo_Percentage``."""
    successes = round(percentage * RUNS_PER_ESTIMATE / 100)
    if not 0 <= successes <= RUNS_PER_ESTIMATE or round(successes * 100 / RUNS_PER_ESTIMATE, 2) != percentage:
        raise ValueError(f"{percentage!r} is not a share of {RUNS_PER_ESTIMATE} runs as the estimate gives it")
    return successes


def seeded(strategy: Any, seed: int) -> Callable[..., float]:
    """``Trio_Tempo_Percentage`` drawing from ``random`` seeded with ``seed`` at each call.

    Each candidate base unit then gets the estimate ``odds`` gives it with the
    same seed, whatever was estimated before it: one setting, one figure.
    """
    percentage = strategy.Trio_Tempo_Percentage

    def estimate(*arguments: Any) -> float:
        random.seed(seed)
        return percentage(*arguments)

    return estimate


@contextlib.contextmanager
def seeded_search(strategy: Any, seed: int) -> Iterator[list[tuple[Any, float]]]:
    """``Trio_Tempo_Optimal_Base_Unit`` with each candidate's estimate seeded alike (see ``seeded``).

    The search looks ``Trio_Tempo_Percentage`` up in its module's namespace;
    for the time of the block it finds the seeded one there, which keeps each
    (candidate, percentage) it answered in the list yielded, in order.
    """
    estimate = seeded(strategy, seed)
    found: list[tuple[Any, float]] = []

    def kept(base_unit: Any, *rest: Any) -> float:
        rate = estimate(base_unit, *rest)
        found.append((base_unit, rate))
        return rate

    original = strategy.Trio_Tempo_Percentage
    strategy.Trio_Tempo_Percentage = kept
    try:
        yield found
    finally:
        strategy.Trio_Tempo_Percentage = original
