"""``trio-tempo odds``: the exact chance that a run reaches its goal, beside Trio_Tempo_Percentage."""

from __future__ import annotations

import argparse
from typing import Any

from ..estimate import RUNS_PER_ESTIMATE, estimate_successes, seeded
from ..odds import Ceiling, Odds, Profile, profile, wilson_interval
from ..rules import EVERY, SIMULATED, systems_in_words
from ..table import Table
from ..table_check import default_table
from ..visits import of_profile
from .checks import check_table
from .common import (
    FORMATTER,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    answered,
    check_amounts,
    folded,
    load_strategy,
    result,
    strategy_prints,
)
from .risk import add_risk_options, risk_document, risk_lines, visits_document
from .solving import (
    CEILING_LABEL,
    Limits,
    add_ceiling_option,
    add_line_option,
    add_solver_options,
    ceiling_document,
    ceiling_missing,
    ceiling_of,
    exact_document,
    rules_of,
    solve,
)


def exact_lines(odds_or_reason: Odds | str, rules: str, street_bet: bool = True) -> list[str]:
    """The exact figure's lines; the street limit's end only where the rules bet streets at a table."""
    if isinstance(odds_or_reason, str):
        return folded("exact     not available: ", odds_or_reason, 10)
    odds = odds_or_reason
    return [f"exact     {100 * odds.probability:.2f} % reach the goal ({rules})",
            f"ends      goal {100 * odds.ends.goal:.2f} %, loss limit {100 * odds.ends.loss_limit:.2f} %"
            + (f", street limit {100 * odds.ends.street_limit:.2f} %" if street_bet else ""),
            f"expected  {odds.expected_spins:.1f} spins, {odds.expected_staked:.2f} staked, "
            f"net {odds.expected_net:+.2f}"]


def ceiling_lines(found: Ceiling | str) -> list[str]:
    if isinstance(found, str):
        return folded("ceiling   not available: ", found, 10)
    return [f"ceiling   {100 * found.probability:.2f} %: {CEILING_LABEL}",
            f"          (bold play on red {100 * found.bold_play:.2f} %)"]


def risk_profile(options: argparse.Namespace, limits: Limits) -> Profile | str:
    """The whole profile of the setting, for what a run risks, within what is left of the time limit;
    or why there is none."""
    if options.rules.system is not None:
        return "worked out for Trio Tempo's own rule sets only"
    try:
        with limits.progress("what a run risks") as progress:
            return profile(options.base_unit, options.balance, options.goal, options.max_loss,
                           **options.rules.solved_with(options.street_limit),
                           seconds_per_spin=options.seconds_per_spin, **limits.followed(progress))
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
    if options.rules.live:
        check_table(options, default_table(options.balance, options.street_limit), street_option="--street-limit",
                    chips_option=None)
    strategy = load_strategy(Table(options.balance))
    limits = Limits(options)
    # The estimate's runs share the time limit with the exact work.
    try:
        with strategy_prints(options), limits.bounded():
            rate = seeded(strategy, options.seed)(options.base_unit, options.balance, options.goal,
                                                   options.max_loss, "tabletop", False)
    except TimeoutError as error:
        rate, missing = None, str(error)
    rules = rules_of(options)
    exact = solve(options.base_unit, options, limits)
    whole = risk_profile(options, limits) if isinstance(exact, Odds) else exact
    estimate: dict[str, Any] = {"rules": SIMULATED.name, "same_rules": options.rules == SIMULATED,
                                "runs": RUNS_PER_ESTIMATE}
    if rate is None:
        estimate_lines = folded("estimate  not available: ", missing, 10)
        estimate.update(chance=None, reason=missing)
    else:
        successes = estimate_successes(rate)
        low, high = wilson_interval(successes, RUNS_PER_ESTIMATE)
        estimate_lines = [f"estimate  {rate:.1f} % of {RUNS_PER_ESTIMATE} simulated runs reach the goal",
                          f"          (95% interval {100 * low:.1f} % to {100 * high:.1f} %)"]
        estimate.update(chance=successes / RUNS_PER_ESTIMATE, successes=successes, interval=[low, high])
    # Trio_Tempo_Percentage plays the simulated run only: say so where it stands beside other rules.
    if options.rules.live:
        estimate_lines.append("          of other rules: simulated runs, not live (play --runs N plays those)")
    elif options.rules != SIMULATED:
        estimate_lines.append("          of other rules: Trio Tempo's simulated runs, not this system's")
    risk: list[str] = []
    if isinstance(whole, Profile):
        visits = of_profile(whole, options.visits, options.bankroll_chance / 100)
        risk = risk_lines(whole, visits)
    elif isinstance(exact, Odds):
        risk = folded("risk      not available: ", whole, 10)
    top = ceiling_of(options, limits)
    lines = [*exact_lines(exact, rules, options.rules.street_bet), *risk, *estimate_lines, *ceiling_lines(top)]
    document = {"settings": {"base_unit": options.base_unit, "balance": options.balance, "goal": options.goal,
                             "max_loss": options.max_loss, "seed": options.seed},
                "exact": exact_document(exact, options.rules, rules),
                **({"risk": risk_document(whole), "visits": visits_document(visits)} if isinstance(whole, Profile)
                   else {"risk": {"available": False, "reason": whole}}),
                "estimate": estimate, "ceiling": ceiling_document(top)}
    result(options, document, lines)
    # Every figure odds set out to work out, the risk and the ceiling too (not those it says it leaves out).
    risk_missing = options.rules.system is None and isinstance(exact, Odds) and not isinstance(whole, Profile)
    return answered(isinstance(exact, Odds) and rate is not None and not risk_missing
                    and not ceiling_missing(options, top))
