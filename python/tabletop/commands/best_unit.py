"""``trio-tempo best-unit``: Trio_Tempo_Optimal_Base_Unit over given candidates, optionally scored exactly."""

from __future__ import annotations

import argparse
import random
from typing import Any

from ..estimate import RUNS_PER_ESTIMATE, is_eligible_base_unit
from ..odds import Odds
from ..table import Table
from .common import (
    DEFAULT_CANDIDATES,
    FORMATTER,
    CommandError,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    add_table,
    check_amounts,
    load_strategy,
    positive_amount,
    result,
    strategy_prints,
)
from .odds import SIMULATED_RULES, exact_document, rules_of, solve


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("best-unit", help="the candidate base unit with the best estimate",
                                   formatter_class=FORMATTER,
                                   description="Trio_Tempo_Optimal_Base_Unit over the candidates, which the "
                                               "simulated table answers to get_base_units. A candidate above "
                                               "the goal, the balance or the loss limit is not eligible.")
    parser.add_argument("--candidates", type=positive_amount, nargs="+", default=list(DEFAULT_CANDIDATES),
                        help="candidate base units in the host's order")
    add_settings(parser, base_unit=False, output=False)
    add_table(parser)
    add_rules(parser, "rules of the exact scores (--exact)")
    add_street_limit(parser)
    parser.add_argument("--exact", action="store_true",
                        help="also score every candidate exactly and show the exact pick beside the estimate's")
    add_output_options(parser)
    parser.set_defaults(run=run)


def eligible(candidate: Any, options: argparse.Namespace) -> bool:
    """As the search decides it: at most the goal, the balance and the loss limit."""
    return is_eligible_base_unit(candidate, options.balance, options.goal, options.max_loss)


def run(options: argparse.Namespace) -> int:
    check_amounts(options, [("--candidates", candidate) for candidate in options.candidates
                            if eligible(candidate, options)])
    if not any(eligible(candidate, options) for candidate in options.candidates):
        raise CommandError(f"argument --candidates: no candidate is eligible: each must be at most the goal "
                           f"{options.goal}, the balance {options.balance} and the loss limit {options.max_loss}")
    strategy = load_strategy(Table(options.balance, base_units=options.candidates))
    random.seed(options.seed)
    with strategy_prints(options):
        unit, rate = strategy.Trio_Tempo_Optimal_Base_Unit(options.casino, options.table, options.currency,
                                                           options.balance, options.goal, options.max_loss,
                                                           "tabletop")
    # Beside exact figures of other rules, the estimate says whose runs it counted.
    beside = f" ({SIMULATED_RULES})" if options.exact and rules_of(options) != SIMULATED_RULES else ""
    lines = [f"best base unit {unit}: {rate:.1f} % of {RUNS_PER_ESTIMATE} simulated runs reach the goal{beside}"]
    document: dict[str, Any] = {"estimate": {"rules": SIMULATED_RULES, "best_base_unit": unit, "percent": rate,
                                             "runs": RUNS_PER_ESTIMATE}}
    if options.exact:
        lines += exact_scores(options, unit, document)
    result(options, document, lines)
    return 0


def exact_scores(options: argparse.Namespace, unit: Any, document: dict[str, Any]) -> list[str]:
    rules = rules_of(options)
    lines, scores = [], []
    for candidate in options.candidates:
        scored = solve(candidate, options) if eligible(candidate, options) else "not eligible"
        scores.append((candidate, scored))
        shown = f"{100 * scored.probability:.2f} %" if isinstance(scored, Odds) else scored
        lines.append(f"exact     {candidate}: {shown}")
    lines.insert(0, f"exact     scores under {rules}")
    document["exact"] = [{"base_unit": candidate, **exact_document(scored, rules)} for candidate, scored in scores]
    solved = [(candidate, scored.probability) for candidate, scored in scores if isinstance(scored, Odds)]
    if solved:
        best, probability = max(solved, key=lambda pair: pair[1])  # the first of equals, as the search
        picked = dict(solved).get(unit)
        beside = f"{100 * picked:.2f} %" if picked is not None else "no exact figure"
        lines.append(f"exact pick {best}: {100 * probability:.2f} %; the estimate's pick {unit}: {beside}")
        document["exact_pick"] = {"base_unit": best, "probability": probability}
    return lines
