"""``trio-tempo best-unit``: Trio_Tempo_Optimal_Base_Unit over given candidates, optionally scored exactly."""

from __future__ import annotations

import argparse
from typing import Any

from ..estimate import RUNS_PER_ESTIMATE, estimate_successes, is_eligible_base_unit, seeded_search
from ..odds import Odds, wilson_interval
from ..rules import SIMULATED
from ..table import Table
from .common import (
    DEFAULT_CANDIDATES,
    EXIT_FAILURE,
    FORMATTER,
    CommandError,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    add_table,
    answered,
    check_amounts,
    folded,
    load_strategy,
    positive_amount,
    result,
    strategy_prints,
)
from .solving import Limits, add_time_limit, exact_document, rules_of, solve

NOT_ELIGIBLE = "not eligible"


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
    add_time_limit(parser)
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
    limits = Limits(options)
    try:
        # The search's runs are the native module's, which heed the alarm as they go.
        with limits.bounded(), strategy_prints(options), seeded_search(strategy, options.seed) as estimated:
            unit, rate = strategy.Trio_Tempo_Optimal_Base_Unit(options.casino, options.table, options.currency,
                                                               options.balance, options.goal, options.max_loss,
                                                               "tabletop")
    except TimeoutError:
        raise CommandError(f"{limits.stopped()}, before the search ended", EXIT_FAILURE) from None
    scores = dict(estimated)
    lines = [f"best base unit {unit:.2f}: {rate:.1f} % of {RUNS_PER_ESTIMATE} simulated runs reach the goal",
             f"{'candidate':>9}  {'estimate':>8}  95% interval ({SIMULATED.label}, seed {options.seed})"]
    candidates = []
    for candidate in options.candidates:
        if candidate not in scores:
            lines.append(f"{candidate:>9.2f}  {'-':>8}  {NOT_ELIGIBLE}")
            candidates.append({"base_unit": candidate, "eligible": False})
            continue
        successes = estimate_successes(scores[candidate])
        low, high = wilson_interval(successes, RUNS_PER_ESTIMATE)
        lines.append(f"{candidate:>9.2f}  {scores[candidate]:6.1f} %  {100 * low:.1f} % to {100 * high:.1f} %")
        candidates.append({"base_unit": candidate, "eligible": True, "chance": successes / RUNS_PER_ESTIMATE,
                           "successes": successes, "interval": [low, high]})
    best = next(entry for entry in candidates if entry["base_unit"] == unit)
    others = [entry for entry in candidates if entry["eligible"] and entry is not best]
    runner_up = max(others, key=lambda entry: entry["chance"], default=None)
    # (the search picks the first of equal scores, which may be one it did not estimate: all scored 0)
    within_noise = runner_up is not None and best["eligible"] and runner_up["chance"] >= best["interval"][0]
    if within_noise:
        lines += folded("", f"within noise: the next best, {runner_up['base_unit']:.2f} "
                            f"({100 * runner_up['chance']:.1f} %), is inside the best's 95% interval", 0)
    document: dict[str, Any] = {"estimate": {
        "rules": SIMULATED.name, "best_base_unit": unit, "chance": best["chance"], "runs": RUNS_PER_ESTIMATE,
        "seed": options.seed, "candidates": candidates, "within_noise": within_noise,
        "next_best": None if runner_up is None else runner_up["base_unit"]}}
    complete = True
    if options.exact:
        lines += exact_scores(options, unit, document, limits)
        complete = all(score["available"] or score["reason"] == NOT_ELIGIBLE for score in document["exact"])
    result(options, document, lines)
    return answered(complete)


def exact_scores(options: argparse.Namespace, unit: Any, document: dict[str, Any], limits: Limits) -> list[str]:
    rules = rules_of(options)
    lines, scores = [], []
    for candidate in options.candidates:
        scored = solve(candidate, options, limits) if eligible(candidate, options) else NOT_ELIGIBLE
        scores.append((candidate, scored))
        shown = f"{100 * scored.probability:.2f} %" if isinstance(scored, Odds) else scored
        lines.append(f"exact     {candidate:.2f}: {shown}")
    lines.insert(0, f"exact     scores under {rules}")
    document["exact"] = [{"base_unit": candidate, **exact_document(scored, options.rules, rules)}
                         for candidate, scored in scores]
    solved = [(candidate, scored.probability) for candidate, scored in scores if isinstance(scored, Odds)]
    if solved:
        best, probability = max(solved, key=lambda pair: pair[1])  # the first of equals, as the search
        picked = dict(solved).get(unit)
        beside = f"{100 * picked:.2f} %" if picked is not None else "no exact figure"
        lines.append(f"exact pick {best:.2f}: {100 * probability:.2f} %; the estimate's pick {unit:.2f}: {beside}")
        document["exact_pick"] = {"base_unit": best, "probability": probability}
    return lines
