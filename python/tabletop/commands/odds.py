"""``trio-tempo odds``: the exact chance that a run reaches its goal, beside Trio_Tempo_Percentage."""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import random
from typing import Any

from ..estimate import RUNS_PER_ESTIMATE, estimate_successes
from ..odds import Ceiling, Odds, Profile, profile, rule_set_odds, wilson_interval
from ..rules import EVERY, SIMULATED, systems_in_words
from ..table import Table
from ..visits import of_profile
from .common import (
    FORMATTER,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    check_amounts,
    folded,
    load_strategy,
    result,
    rules_in_words,
    strategy_prints,
)
from .risk import add_risk_options, risk_document, risk_lines, visits_document
from .solving import (
    CEILING_LABEL,
    SYSTEM_SECONDS,
    Limits,
    add_ceiling_option,
    add_line_option,
    add_solver_options,
    ceiling_document,
    ceiling_of,
)

SIMULATED_RULES = rules_in_words(SIMULATED, None)


def rules_of(options: argparse.Namespace) -> str:
    """The rules an exact figure is worked out under, in words."""
    return rules_in_words(options.rules, options.street_limit)


def exact_lines(odds_or_reason: Odds | str, rules: str) -> list[str]:
    if isinstance(odds_or_reason, str):
        return folded("exact     not available: ", odds_or_reason, 10)
    odds = odds_or_reason
    return [f"exact     {100 * odds.probability:.2f} % reach the goal ({rules})",
            f"ends      goal {100 * odds.ends.goal:.2f} %, loss limit {100 * odds.ends.loss_limit:.2f} %, "
            f"street limit {100 * odds.ends.street_limit:.2f} %",
            f"expected  {odds.expected_spins:.1f} spins, {odds.expected_staked:.2f} staked, "
            f"net {odds.expected_net:+.2f}"]


def ceiling_lines(found: Ceiling | str) -> list[str]:
    if isinstance(found, str):
        return folded("ceiling   not available: ", found, 10)
    return [f"ceiling   {100 * found.probability:.2f} %: {CEILING_LABEL}",
            f"          (bold play on red {100 * found.bold_play:.2f} %)"]


def exact_document(odds_or_reason: Odds | str, rules: str) -> dict[str, Any]:
    if isinstance(odds_or_reason, str):
        return {"rules": rules, "available": False, "reason": odds_or_reason}
    return {"rules": rules, "available": True, **dataclasses.asdict(odds_or_reason)}


def solve(base_unit: Any, options: argparse.Namespace, limits: Limits | None = None) -> Odds | str:
    """The exact odds under the chosen rules, or why they cannot be had."""
    if limits is None and hasattr(options, "memory_limit"):
        limits = Limits(options)
    try:
        with limits.progress("exact odds") if limits else contextlib.nullcontext() as progress:
            unasked = SYSTEM_SECONDS if options.rules.system is not None else None
            return rule_set_odds(options.rules, base_unit, options.balance, options.goal, options.max_loss,
                                 street_limit=options.street_limit, line=tuple(getattr(options, "line", ())) or None,
                                 **(limits.keywords(progress, unasked=unasked) if limits else {}))
    except TimeoutError as error:
        return limits.reached(error) if limits else str(error)
    except (ValueError, MemoryError) as error:
        return str(error)


def risk_profile(options: argparse.Namespace, limits: Limits) -> Profile | str:
    """The whole profile of the setting, for what a run risks, within what is left of the time limit;
    or why there is none."""
    if options.rules.system is not None:
        return "worked out for Trio Tempo's own rule sets only"
    try:
        with limits.progress("what a run risks") as progress:
            return profile(options.base_unit, options.balance, options.goal, options.max_loss,
                           **options.rules.solved_with(options.street_limit),
                           seconds_per_spin=options.seconds_per_spin, **limits.keywords(progress))
    except TimeoutError as error:
        return limits.reached(error)
    except (ValueError, MemoryError) as error:
        return str(error)


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("odds", help="exact and estimated chance of reaching the goal",
                                   formatter_class=FORMATTER,
                                   description="The exact chance that a run reaches its goal, how runs end, "
                                               "and Trio_Tempo_Percentage: the share of 1000 simulated runs "
                                               "that reach the goal, with its 95% interval, and the best "
                                               "chance any way of betting one stake a spin can reach with "
                                               "this bankroll, goal and loss limit.",
                                   epilog=systems_in_words())
    add_settings(parser, output=False)
    add_rules(parser, "rules of the exact figure (Trio Tempo's, or a classic system's)", choices=EVERY)
    add_street_limit(parser)
    add_risk_options(parser)
    add_solver_options(parser)
    add_ceiling_option(parser)
    add_line_option(parser)
    add_output_options(parser)
    parser.set_defaults(run=run)


def run(options: argparse.Namespace) -> int:
    check_amounts(options, [("--base-unit", options.base_unit)])
    strategy = load_strategy(Table(options.balance))
    random.seed(options.seed)
    limits = Limits(options)
    # The estimate's runs share the time limit with the exact work.
    try:
        with strategy_prints(options), limits.bounded():
            rate = strategy.Trio_Tempo_Percentage(options.base_unit, options.balance, options.goal,
                                                  options.max_loss, "tabletop", False)
    except TimeoutError as error:
        rate, missing = None, str(error)
    rules = rules_of(options)
    exact = solve(options.base_unit, options, limits)
    whole = risk_profile(options, limits) if isinstance(exact, Odds) else exact
    # Beside an exact figure of other rules, the estimate says whose runs it counted.
    beside = "" if rules == SIMULATED_RULES else f"; {SIMULATED_RULES}"
    if rate is None:
        estimate_lines = folded("estimate  not available: ", missing, 10)
        estimate = {"rules": SIMULATED_RULES, "percent": None, "runs": RUNS_PER_ESTIMATE, "reason": missing}
    else:
        low, high = wilson_interval(estimate_successes(rate), RUNS_PER_ESTIMATE)
        estimate_lines = [f"estimate  {rate:.1f} % of {RUNS_PER_ESTIMATE} simulated runs reach the goal",
                          f"          (95% interval {100 * low:.1f} % to {100 * high:.1f} %{beside})"]
        estimate = {"rules": SIMULATED_RULES, "percent": rate, "runs": RUNS_PER_ESTIMATE,
                    "interval_percent": [100 * low, 100 * high]}
    risk: list[str] = []
    if isinstance(whole, Profile):
        visits = of_profile(whole, options.visits, options.bankroll_chance / 100)
        risk = risk_lines(whole, visits)
    elif isinstance(exact, Odds):
        risk = folded("risk      not available: ", whole, 10)
    top = ceiling_of(options, limits)
    lines = [*exact_lines(exact, rules), *risk, *estimate_lines, *ceiling_lines(top)]
    document = {"settings": {"base_unit": options.base_unit, "balance": options.balance, "goal": options.goal,
                             "max_loss": options.max_loss, "seed": options.seed},
                "exact": exact_document(exact, rules),
                **({"risk": risk_document(whole), "visits": visits_document(visits)} if isinstance(whole, Profile)
                   else {"risk": {"available": False, "reason": whole}}),
                "estimate": estimate, "ceiling": ceiling_document(top)}
    result(options, document, lines)
    return 0
