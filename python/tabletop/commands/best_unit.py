"""``trio-tempo best-unit``: Trio_Tempo_Optimal_Base_Unit over given candidates, optionally scored exactly."""

from __future__ import annotations

import argparse
import random

from ..estimate import RUNS_PER_ESTIMATE, is_eligible_base_unit
from ..odds import Odds
from ..table import Table
from .common import FORMATTER, add_rules, add_settings, add_table, load_strategy, positive_amount
from .odds import solve


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("best-unit", help="the candidate base unit with the best estimate",
                                   formatter_class=FORMATTER,
                                   description="Trio_Tempo_Optimal_Base_Unit over the candidates, which the "
                                               "simulated table answers to get_base_units.")
    parser.add_argument("--candidates", type=positive_amount, nargs="+", default=[0.5, 1, 2, 5],
                        help="candidate base units in the host's order")
    add_settings(parser, base_unit=False)
    add_table(parser)
    add_rules(parser)
    parser.add_argument("--exact", action="store_true",
                        help="also score every candidate exactly and show the exact pick beside the estimate's")
    parser.set_defaults(run=run)


def run(options: argparse.Namespace) -> int:
    table = Table(options.balance, base_units=options.candidates, output_dir=options.output)
    strategy = load_strategy(table)
    random.seed(options.seed)
    unit, rate = strategy.Trio_Tempo_Optimal_Base_Unit(options.casino, options.table, options.currency,
                                                       options.balance, options.goal, options.max_loss, "tabletop")
    print(f"best base unit {unit}: {rate:.1f} % of {RUNS_PER_ESTIMATE} simulated runs reach the goal")
    if not options.exact:
        return 0
    scores = []
    for candidate in options.candidates:
        eligible = is_eligible_base_unit(candidate, options.balance, options.goal, options.max_loss)
        scored = solve(candidate, options) if eligible else "not eligible"
        scores.append((candidate, scored))
        shown = f"{100 * scored.probability:.2f} %" if isinstance(scored, Odds) else scored
        print(f"exact     {candidate}: {shown}")
    solved = [(candidate, scored.probability) for candidate, scored in scores if isinstance(scored, Odds)]
    if solved:
        best, probability = max(solved, key=lambda pair: pair[1])  # the first of equals, as the search
        picked = dict(solved).get(unit)
        beside = f"{100 * picked:.2f} %" if picked is not None else "no exact figure"
        print(f"exact pick {best}: {100 * probability:.2f} %; the estimate's pick {unit}: {beside}")
    return 0
