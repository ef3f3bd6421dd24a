"""Whether a table takes every stake a live run can reach before its own stop tests end it.

The exact figures of the live rules hold for a table that takes each stake
the ladder places; a table whose chips cannot build one, or whose street
maximum is below what a street would carry, ends the run there instead.
"""

from __future__ import annotations

import functools

from .chips import ChipBreakdownError
from .ladder import Settings, reachable_stages
from .money import to_cents
from .rules import RuleSet
from .table import DEFAULT_MAX_BETS, Table


def default_table(balance: float, street_limit: float) -> Table:
    """The simulated table a live figure is of: its chips, and the street maximum given."""
    max_bets = list(DEFAULT_MAX_BETS)
    max_bets[2] = street_limit
    return Table(balance, max_bets=max_bets)


@functools.lru_cache(maxsize=8)
def _checking_table(street_limit: float) -> Table:
    """A default table with this street maximum, for the checks, which only ask it about chips and limits (a
    curve of base units asks again and again; its balance plays no part in them)."""
    return default_table(1000, street_limit)


def table_refusal(settings: Settings, table: Table, *, street_option: str = "--street-limit",
                  chips_option: str | None = None) -> tuple[str, str] | None:
    """The first stake the ladder can reach that ``table`` would refuse, as (option, why), or None."""
    street_limit = table.max_bets[2]
    for stage in reachable_stages(settings, street_limit):
        where = f"at level {stage.level} (stake {stage.stake:.2f})"
        if to_cents(stage.per_street, exact=False) > table.street_limit_cents:
            return street_option, (f"the street maximum {street_limit:.2f} is below the {stage.per_street:.2f} "
                                   f"a street that the ladder places {where}")
        # The chips asked for, where the greedy breakdown builds them, serve whichever way the strategy
        # places the stake; only where it cannot is the double-press plan searched, which builds it instead.
        try:
            if stage.chips_asked is not None:
                table.find_best_combination(stage.chips_asked)
        except ChipBreakdownError:
            if stage.placement and table.optimize_bet_placement(6, stage.stake) != "Old way":
                continue
            chips = " ".join(f"{chip:g}" for chip in table.chips)
            named = f"the chips {chips} ({chips_option})" if chips_option else f"the table's chips {chips}"
            return "--base-unit", (f"{named} cannot build {stage.chips_asked:.2f}, which base unit "
                                   f"{settings.base_unit} asks for {where}")
    return None


def refused_by_table(rules: RuleSet, base_unit: float, balance: float, goal: float, max_loss: float,
                     street_limit: float) -> str | None:
    """Why the simulated table would refuse a stake of the live rules at these settings, or None."""
    if not rules.live:
        return None
    refused = table_refusal(Settings(base_unit, balance, goal, max_loss, rules.progression),
                            _checking_table(street_limit))
    return None if refused is None else f"the table would refuse a stake: {refused[1]}"
