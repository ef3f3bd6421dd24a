"""``trio-tempo odds``: the exact chance that a run reaches its goal, beside Trio_Tempo_Percentage."""

from __future__ import annotations

import argparse
import random
from typing import Any

from ..estimate import RUNS_PER_ESTIMATE, estimate_successes
from ..odds import Odds, exact_odds, wilson_interval
from ..table import Table
from .common import FORMATTER, add_rules, add_settings, load_strategy


def print_exact(odds_or_reason: Odds | str, rules: str) -> None:
    if isinstance(odds_or_reason, str):
        print(f"exact     not available: {odds_or_reason}")
        return
    odds = odds_or_reason
    print(f"exact     {100 * odds.probability:.2f} % reach the goal ({rules})")
    print(f"ends      goal {100 * odds.ends.goal:.2f} %, loss limit {100 * odds.ends.loss_limit:.2f} %, "
          f"street limit {100 * odds.ends.street_limit:.2f} %")
    print(f"expected  {odds.expected_spins:.1f} spins, {odds.expected_staked:.2f} staked, "
          f"net {odds.expected_net:+.2f}")


def solve(base_unit: Any, options: argparse.Namespace) -> Odds | str:
    """The exact odds under the chosen rules, or why they cannot be had."""
    live = options.progression != "simulator"
    try:
        return exact_odds(base_unit, options.balance, options.goal, options.max_loss,
                          progression=options.progression if live else None,
                          street_limit=options.street_limit if live else None)
    except ValueError as error:
        return str(error)


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("odds", help="estimated chance of reaching the goal", formatter_class=FORMATTER,
                                   description="The exact chance that a run reaches its goal, how runs end, "
                                               "and Trio_Tempo_Percentage: the share of 1000 simulated runs "
                                               "that reach the goal, with its 95% interval.")
    add_settings(parser)
    add_rules(parser)
    parser.set_defaults(run=run)


def run(options: argparse.Namespace) -> int:
    strategy = load_strategy(Table(options.balance, output_dir=options.output))
    random.seed(options.seed)
    rate = strategy.Trio_Tempo_Percentage(options.base_unit, options.balance, options.goal, options.max_loss,
                                          "tabletop", False)
    rules = ("the simulated run's rules" if options.progression == "simulator"
             else f"live {options.progression} rules, street limit {options.street_limit}")
    print_exact(solve(options.base_unit, options), rules)
    low, high = wilson_interval(estimate_successes(rate), RUNS_PER_ESTIMATE)
    print(f"estimate  {rate:.1f} % of {RUNS_PER_ESTIMATE} simulated runs reach the goal "
          f"(95% interval {100 * low:.1f} % to {100 * high:.1f} %)")
    return 0
