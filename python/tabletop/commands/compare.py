"""``trio-tempo compare``: rule sets side by side over base units, each figure exact."""

from __future__ import annotations

import argparse
from decimal import Decimal
from typing import Any

from ..odds import Summary, summary
from ..rules import TRIO_TEMPO
from .common import (
    DEFAULT_CANDIDATES,
    FORMATTER,
    CommandError,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    check_amounts,
    folded,
    plain,
    positive_amount,
    result,
    rules_in_words,
)
from .solving import Limits, add_solver_options, refusal

# More base units than this in one table is a typo, not a comparison.
MOST_UNITS = 200


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "compare", help="rule sets and base units side by side, exactly", formatter_class=FORMATTER,
        description="One table of rule sets by base units: the exact chance of reaching the goal, how runs "
                    "end, the expected spins, stake and net, the median length and the loss not exceeded "
                    "with 95 % probability. Base units are the candidates (as best-unit takes them) or a "
                    "range.")
    units = parser.add_mutually_exclusive_group()
    units.add_argument("--candidates", type=positive_amount, nargs="+", default=list(DEFAULT_CANDIDATES),
                       help="base units to compare, in this order")
    units.add_argument("--range", type=positive_amount, nargs=3, metavar=("FIRST", "LAST", "STEP"),
                       help="base units from FIRST to LAST (included) in steps of STEP")
    add_rules(parser, "rule sets to compare", several=True, default=TRIO_TEMPO)
    add_settings(parser, base_unit=False, output=False)
    add_street_limit(parser)
    add_solver_options(parser)
    add_output_options(parser)
    parser.set_defaults(run=run)


def units_of(options: argparse.Namespace) -> list[int | float]:
    if options.range is None:
        return list(options.candidates)
    first, last, step = (Decimal(repr(value)) for value in options.range)
    if last < first:
        raise CommandError(f"argument --range: LAST {options.range[1]} is below FIRST {options.range[0]}")
    count = int((last - first) / step) + 1
    if count > MOST_UNITS:
        raise CommandError(f"argument --range: {count} base units; at most {MOST_UNITS} fit in one comparison")
    return [float(first + i * step) for i in range(count)]


def row(rules: str, unit: Any, solved: Summary | str) -> dict[str, Any]:
    entry: dict[str, Any] = {"rules": rules, "base_unit": unit}
    if isinstance(solved, str):
        return {**entry, "available": False, "reason": solved}
    odds = solved.odds
    return {**entry, "available": True, "probability": odds.probability,
            "ends": {"goal": odds.ends.goal, "loss_limit": odds.ends.loss_limit,
                     "street_limit": odds.ends.street_limit},
            "expected_spins": odds.expected_spins, "expected_staked": odds.expected_staked,
            "expected_net": odds.expected_net, "length_median": solved.length_median, "loss_95": solved.loss_95,
            # a bound on the error of the figures of the row: the median length is exact
            "truncated": 0.0}


HEADER = (f"{'rules':<10} {'unit':>6} {'goal%':>6} {'loss%':>5} {'strt%':>5} {'spins':>7} {'staked':>9} "
          f"{'net':>8} {'median':>6} {'loss95':>8}")


def lines_of(entry: dict[str, Any]) -> list[str]:
    start = f"{entry['rules']:<10} {entry['base_unit']:>6}"
    if not entry["available"]:
        return folded(f"{start} ", entry["reason"], len(start) + 1)
    ends = entry["ends"]
    return [f"{start} {100 * entry['probability']:6.2f} {100 * ends['loss_limit']:5.1f} "
            f"{100 * ends['street_limit']:5.1f} {entry['expected_spins']:7.1f} {entry['expected_staked']:9.2f} "
            f"{entry['expected_net']:+8.2f} {entry['length_median']:6d} {entry['loss_95']:8.2f}"]


def run(options: argparse.Namespace) -> int:
    units = units_of(options)
    check_amounts(options, [("--candidates" if options.range is None else "--range", unit) for unit in units])
    limits = Limits(options)
    entries = []
    for rules in options.rules:
        for unit in units:
            try:
                done = len(entries)
                label = f"row {done + 1} of {len(options.rules) * len(units)}: {rules.name} {unit}"
                with limits.progress(label) as progress:
                    solved: Summary | str = summary(
                        unit, options.balance, options.goal, options.max_loss,
                        **rules.solved_with(options.street_limit), **limits.keywords(progress))
            except TimeoutError as error:
                solved = limits.reached(error)
            except (ValueError, MemoryError) as error:
                solved = refusal(error)
            entries.append(row(rules.name, unit, solved))
    document = {"settings": {"balance": options.balance, "goal": options.goal, "max_loss": options.max_loss,
                             "street_limit": options.street_limit},
                "rules": {rules.name: rules_in_words(rules, options.street_limit) for rules in options.rules},
                "rows": entries}
    lines = [f"balance {options.balance}, goal {options.goal}, loss limit {options.max_loss}; "
             f"live rules with street limit {plain(options.street_limit)}",
             "goal%: chance of the goal; loss%, strt%: runs ended by the loss or street limit;",
             "spins, staked, net: expected; median: spins; loss95: loss not exceeded with 95 %",
             HEADER, *(text for entry in entries for text in lines_of(entry))]
    result(options, document, lines)
    return 0
