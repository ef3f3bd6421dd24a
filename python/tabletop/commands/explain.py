"""``trio-tempo explain``: how Trio Tempo bets, in plain words, with the figures of the setting."""

from __future__ import annotations

import argparse
from typing import Any

from ..explain import EDGE, Explanation, explanation, ladder_lines, money, paragraphs
from .common import (
    EXIT_FAILURE,
    EXIT_OK,
    FORMATTER,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    check_amounts,
    folded,
    result,
    rules_in_words,
)


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "explain", help="how Trio Tempo bets, in plain words", formatter_class=FORMATTER,
        description="How Trio Tempo bets, for the setting given: the ladder of stakes level by level, the "
                    "largest stake the setting can ask for and the balance it needs, how streets are chosen, "
                    "what a simulated and a live run are, and the table's edge, which no progression changes.")
    add_settings(parser, output=False, seed=False)
    add_rules(parser, "rule set explained")
    add_street_limit(parser)
    add_output_options(parser)
    parser.set_defaults(run=run)


def document(found: Explanation, rules_name: str) -> dict[str, Any]:
    largest = found.largest
    return {
        "settings": {"base_unit": found.base_unit, "balance": found.initial_balance, "goal": found.goal,
                     "max_loss": found.max_loss, "street_limit": found.street_limit},
        "rules": rules_name,
        "rules_label": found.label,
        "ladder": [{"level": rung.level, "streets": rung.streets, "stake": rung.stake,
                    "per_street": rung.per_street, "lost_before": rung.lost_before, "at_risk": rung.at_risk}
                   for rung in found.ladder],
        "largest_stake": None if largest is None else {
            "stake": largest.stake, "level": largest.level, "balance_needed": round(found.floor + largest.stake, 2),
            "at_risk": largest.at_risk},
        "stops_before": found.stops_before,
        "edge": {"fraction": float(EDGE), "expected_staked": found.expected_staked,
                 "expected_net": found.expected_net,
                 "staked_share": None if found.expected_staked is None else found.expected_staked * float(EDGE),
                 **({"reason": found.unsolved} if found.unsolved else {})},
        "explanation": paragraphs(found),
    }


def run(options: argparse.Namespace) -> int:
    check_amounts(options, [("--base-unit", options.base_unit)])
    rules = rules_in_words(options.rules, options.street_limit)
    found = explanation(options.base_unit, options.balance, options.goal, options.max_loss,
                        progression=options.rules.progression, label=rules, street_limit=options.street_limit)
    head = (f"base unit {money(found.base_unit)}, balance {money(found.initial_balance)}, goal "
            f"{money(found.goal)}, loss limit {money(found.max_loss)}")
    lines = folded("How Trio Tempo bets: ", f"{rules}; {head}", 2)
    texts = paragraphs(found)
    for index, text in enumerate(texts):
        lines.append("")
        lines.extend(folded("", text, 0))
        if index == 0:
            lines.extend(["", *ladder_lines(found)])
    result(options, document(found, options.rules.name), lines)
    return EXIT_FAILURE if found.unsolved else EXIT_OK
