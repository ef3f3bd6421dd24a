"""``trio-tempo compare``: rule sets side by side over base units, each figure exact."""

from __future__ import annotations

import argparse
from decimal import Decimal
from typing import Any

from ..odds import Odds, Summary, rule_set_odds, summary
from ..rules import EVERY, SYSTEMS, TRIO_TEMPO, RuleSet, RulesOption, systems_in_words
from ..table_check import refused_by_table
from .common import (
    DEFAULT_CANDIDATES,
    FORMATTER,
    CommandError,
    add_no_effect,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    answered,
    check_amounts,
    folded,
    positive_amount,
    result,
    rules_in_words,
)
from .solving import (
    CEILING_LABEL,
    SYSTEM_SECONDS,
    Limits,
    add_ceiling_option,
    add_line_option,
    add_solver_options,
    ceiling_document,
    ceiling_missing,
    ceiling_of,
    comparison_row,
    refusal,
)

# More base units than this in one table is a typo, not a comparison.
MOST_UNITS = 200


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "compare", help="rule sets and base units side by side, exactly", formatter_class=FORMATTER,
        description="One table of rule sets by base units: the exact chance of reaching the goal, how runs "
                    "end, the expected spins, stake and net, the median length and the loss not exceeded "
                    "with 95 % probability. Base units are the candidates (as best-unit takes them) or a "
                    "range.", epilog=systems_in_words())
    units = parser.add_mutually_exclusive_group()
    units.add_argument("--candidates", type=positive_amount, nargs="+", default=list(DEFAULT_CANDIDATES),
                       help="base units to compare, in this order")
    units.add_argument("--range", type=positive_amount, nargs=3, metavar=("FIRST", "LAST", "STEP"),
                       help="base units from FIRST to LAST (included) in steps of STEP")
    add_rules(parser, "rule sets to compare", several=True, default=TRIO_TEMPO, choices=EVERY)
    parser.add_argument("--systems", action=RulesOption, rule_sets=SYSTEMS, several=True, default=(),
                        metavar="NAME", help="classic systems set beside them at the same bankroll, goal and "
                                             f"loss limit: {', '.join(rules.name for rules in SYSTEMS)}, or all")
    add_settings(parser, base_unit=False, output=False, seed=False)
    add_no_effect(parser, "--seed")
    add_street_limit(parser)
    add_solver_options(parser)
    add_ceiling_option(parser)
    add_line_option(parser)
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


# The widest rule-set name fits: "martingale-red".
HEADER = (f"{'rules':<14} {'unit':>6} {'goal%':>6} {'loss%':>5} {'strt%':>5} {'spins':>6} {'staked':>8} "
          f"{'net':>7} {'median':>6} {'loss95':>8}")


def lines_of(entry: dict[str, Any]) -> list[str]:
    start = f"{entry['rules']:<14} {entry['base_unit']:>6.2f}"
    if not entry["available"]:
        return folded(f"{start} ", entry["reason"], len(start) + 1)
    ends = entry["ends"]
    median = "-" if entry["length_median"] is None else f"{entry['length_median']:d}"
    loss_95 = "-" if entry["loss_95"] is None else f"{entry['loss_95']:.2f}"
    return [f"{start} {100 * entry['probability']:6.2f} {100 * ends['loss_limit']:5.1f} "
            f"{100 * ends['street_limit']:5.1f} {entry['expected_spins']:6.1f} {entry['expected_staked']:8.2f} "
            f"{entry['expected_net']:+7.2f} {median:>6} {loss_95:>8}"]


def solve_row(rules: RuleSet, unit: Any, label: str, options: argparse.Namespace,
              limits: Limits) -> Summary | Odds | str:
    try:
        with limits.progress(label) as progress:
            if rules.system is not None:
                return rule_set_odds(rules, unit, options.balance, options.goal, options.max_loss,
                                     street_limit=options.street_limit, line=tuple(options.line),
                                     **limits.keywords(progress, unasked=SYSTEM_SECONDS))
            return summary(unit, options.balance, options.goal, options.max_loss,
                           **rules.solved_with(options.street_limit), **limits.followed(progress))
    except TimeoutError as error:
        return limits.reached(error)
    except (ValueError, MemoryError) as error:
        return refusal(error)


def run(options: argparse.Namespace) -> int:
    units = units_of(options)
    check_amounts(options, [("--candidates" if options.range is None else "--range", unit) for unit in units])
    limits = Limits(options)
    entries = []
    compared = [*options.rules, *(rules for rules in options.systems if rules not in options.rules)]
    for rules in compared:
        for unit in units:
            label = f"row {len(entries) + 1} of {len(compared) * len(units)}: {rules.name} {unit}"
            refused = refused_by_table(rules, unit, options.balance, options.goal, options.max_loss,
                                       options.street_limit)
            if refused is not None:
                entries.append({**comparison_row(rules.name, unit, refused), "refused_by_table": True})
                continue
            entries.append(comparison_row(rules.name, unit, solve_row(rules, unit, label, options, limits)))
    top = ceiling_of(options, limits)
    document = {"settings": {"balance": options.balance, "goal": options.goal, "max_loss": options.max_loss,
                             "street_limit": options.street_limit},
                "rules": {rules.name: rules_in_words(rules, options.street_limit) for rules in compared},
                "rows": entries, "ceiling": ceiling_document(top)}
    lines = [f"balance {options.balance:.2f}, goal {options.goal:.2f}, loss limit {options.max_loss:.2f}; "
             f"street limit {options.street_limit:.2f}",
             *(folded("ceiling: not worked out: ", top, 9) if isinstance(top, str) else
               [f"ceiling: {100 * top.probability:.2f} %, {CEILING_LABEL}",
                "         (one stake a spin in whole cents, any bet, no table maximum)"]),
             "goal%: chance of the goal; loss%, strt%: runs ended by the loss or street limit;",
             "spins, staked, net: expected; median: spins; loss95: loss not exceeded with 95 %",
             HEADER, *(text for entry in entries for text in lines_of(entry))]
    result(options, document, lines)
    # A setting the table refuses is answered so; one the solver could not work out is not, nor a ceiling
    # set out to be worked out.
    return answered(all(entry["available"] or entry.get("refused_by_table") for entry in entries)
                    and not ceiling_missing(options, top))
