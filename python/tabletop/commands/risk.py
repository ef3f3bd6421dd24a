"""What a run risks and what a series of visits risks, as ``odds`` and ``report`` show them.

The figures are the library's (``tabletop.odds.Profile`` and
``tabletop.visits``); this module only names the options that choose the
series and puts the figures into lines and JSON.
"""

from __future__ import annotations

import argparse
from typing import TYPE_CHECKING, Any

from .common import amount, spin_seconds, whole_number

DEFAULT_VISITS = 10
DEFAULT_BANKROLL_CHANCE = 95.0
if TYPE_CHECKING:
    from ..visits import Visits

MOST_VISITS = 1000  # a series longer than this is a typo; its convolutions would take minutes


def visit_count(text: str) -> int:
    count = whole_number(text)
    if not 1 <= count <= MOST_VISITS:
        raise argparse.ArgumentTypeError(f"expected 1 to {MOST_VISITS} runs, got {text!r}")
    return count


def percentage(text: str) -> float:
    value = amount(text)
    if not 0 < value < 100:
        raise argparse.ArgumentTypeError(f"expected a percentage above 0 and below 100, got {text!r}")
    return float(value)


def add_risk_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--visits", type=visit_count, default=DEFAULT_VISITS, metavar="K",
                        help="runs in the series of visits the risk figures are for")
    parser.add_argument("--bankroll-chance", type=percentage, default=DEFAULT_BANKROLL_CHANCE, metavar="PERCENT",
                        help="chance with which the bankroll shown covers the loss limit of every run of "
                             "the series")
    parser.add_argument("--seconds-per-spin", type=spin_seconds, default=None,
                        help="the table's pace, for times and the loss an hour (default: the simulated "
                             "table's betting window and spin)")


def chance_text(fraction: float) -> str:
    """A chance in per cent, with as many places as a small one needs to show."""
    percent = 100 * fraction
    if 99.995 <= percent < 100:  # would show as 100.00 %, which it is not
        return "above 99.99 %"
    if percent == 0 or percent >= 0.01:
        return f"{percent:.2f} %"
    return f"{percent:.2g} %"


def risk_lines(profile: Any, visits: Visits) -> list[str]:
    """What one run risks and what the series risks, within 80 columns."""
    rows = ", ".join(f"{n} runs {chance_text(chance)}" for n, chance in visits.in_a_row)
    losing = (f"losing    {chance_text(profile.p_net_negative)} of runs end with a loss, of "
              f"{profile.mean_loss:,.2f} on average" if profile.p_net_negative > 0 else "losing    no run ends "
              "with a loss")
    return [
        f"largest   stake {profile.largest_stake:,.2f} in {chance_text(profile.largest_stake_chance)} of runs; "
        f"95 % stay within {profile.stake_95:,.2f}",
        losing,
        f"worst     {profile.worst_net:+,.2f}, in {chance_text(profile.worst_net_chance)} of runs",
        f"per hour  expected loss {profile.loss_per_hour:,.2f} at {profile.seconds_per_spin:g} s a spin",
        f"in a row  at the loss limit: {rows}",
        f"{f'{visits.runs} runs':<10}at least one at the loss limit {chance_text(visits.any_at_loss_limit)}, "
        f"expected net {visits.expected_net:+,.2f}",
        f"          a bankroll of {visits.bankroll:,.2f} covers all {visits.runs} loss limits with "
        f"{chance_text(visits.bankroll_chance)}",
    ]


def risk_document(profile: Any) -> dict[str, Any]:
    return {"largest_stake": profile.largest_stake, "largest_stake_chance": profile.largest_stake_chance,
            "stake_95": profile.stake_95, "expected_largest_stake": profile.expected_max_stake,
            "losing_chance": profile.p_net_negative, "mean_loss": profile.mean_loss,
            "worst_net": profile.worst_net, "worst_net_chance": profile.worst_net_chance,
            "loss_per_hour": profile.loss_per_hour, "seconds_per_spin": profile.seconds_per_spin}


def visits_document(visits: Visits) -> dict[str, Any]:
    return {"runs": visits.runs, "bankroll_chance": visits.chance, "at_loss_limit": visits.at_loss_limit,
            "in_a_row": [{"runs": n, "chance": chance} for n, chance in visits.in_a_row],
            "any_at_loss_limit": visits.any_at_loss_limit, "expected_net": visits.expected_net,
            "bankroll": visits.bankroll, "bankroll_covers": visits.bankroll_chance}
