"""Chip arithmetic in cents: the greedy breakdown and the double-press plan.

Pure functions; the table wraps them with its denominations.
"""

from __future__ import annotations

import heapq
from collections.abc import Sequence
from dataclasses import dataclass

from .money import Cents


class ChipBreakdownError(ValueError):
    """An amount the table's chips cannot build exactly (greedy)."""


def greedy_breakdown(amount: Cents, chips: Sequence[Cents]) -> tuple[dict[Cents, int], Cents]:
    """Break ``amount`` into ``chips`` greedily, largest chip first.

    Returns the counts (descending chip order, no zero counts) and the
    remainder the chips could not build (0 when the breakdown is exact).
    Greedy, as the host does: with chips 25 and 10, 30 leaves a remainder of 5
    although 10+10+10 would build it.
    """
    if amount < 0:
        raise ValueError(f"amount must not be negative: {amount} cents")
    counts: dict[Cents, int] = {}
    remainder = amount
    for chip in sorted(set(chips), reverse=True):
        count, remainder = divmod(remainder, chip)
        if count:
            counts[chip] = count
    return counts, remainder


def plain_presses(counts: dict[Cents, int], n_streets: int) -> int:
    """Presses of the "Old way": one selection per chip value, one click per chip per street."""
    return len(counts) + n_streets * sum(counts.values())


@dataclass(frozen=True)
class PlacementPlan:
    """``bets[i]`` (cents, 0 for none) placed once on every street, then ``doubles[i]`` double presses."""

    bets: tuple[Cents, ...]
    doubles: tuple[int, ...]

    def presses(self, n_streets: int) -> int:
        placements = sum(1 for bet in self.bets if bet)
        return placements * (1 + n_streets) + sum(self.doubles)

    def per_street(self) -> Cents:
        amount = 0
        for bet, doubles in zip(self.bets, self.doubles):
            amount = (amount + bet) << doubles
        return amount


def cheapest_plan(amount: Cents, chips: Sequence[Cents], n_streets: int, below: int) -> PlacementPlan | None:
    """The plan with the fewest presses that builds ``amount`` on each street, if it costs fewer than ``below``.

    A plan is a sequence of two operations on an initially empty layout:
    "add one chip c on every street" (1 selection + n clicks) and "double"
    (1 press, doubles every chip). Searched backwards from the amount with
    Dijkstra: undoing an add subtracts a chip, undoing a double halves; the
    first operation must be an add (a double on an empty table does nothing).
    Ties are broken towards the plan found first (deterministic).
    """
    if amount <= 0 or n_streets <= 0:
        return None
    add_cost = 1 + n_streets
    unique_chips = sorted(set(chips), reverse=True)
    # state: amount still to build before the remaining (later) operations
    best: dict[Cents, int] = {amount: 0}
    # step[x] = (operation, next amount) taking x back towards 0
    step: dict[Cents, tuple[tuple[str, Cents], Cents]] = {}
    queue: list[tuple[int, int, Cents]] = [(0, 0, amount)]
    order = 0
    while queue:
        cost, _, current = heapq.heappop(queue)
        if cost > best.get(current, cost):
            continue
        if current == 0:
            return _plan_from_steps(amount, step)
        moves: list[tuple[int, tuple[str, Cents], Cents]] = []
        for chip in unique_chips:
            if chip <= current:
                moves.append((add_cost, ("add", chip), current - chip))
        if current % 2 == 0 and current > 0:
            moves.append((1, ("double", 0), current // 2))
        for move_cost, operation, previous in moves:
            new_cost = cost + move_cost
            if new_cost >= below or new_cost >= best.get(previous, below):
                continue
            best[previous] = new_cost
            step[previous] = (operation, current)
            order += 1
            heapq.heappush(queue, (new_cost, order, previous))
    return None


def _plan_from_steps(amount: Cents, step: dict[Cents, tuple[tuple[str, Cents], Cents]]) -> PlacementPlan:
    # Walk forward from 0 (empty layout) to the amount.
    bets: list[Cents] = []
    doubles: list[int] = []
    current: Cents = 0
    while current != amount:
        (operation, chip), current = step[current]
        if operation == "add":
            bets.append(chip)
            doubles.append(0)
        else:
            doubles[-1] += 1
    return PlacementPlan(tuple(bets), tuple(doubles))
