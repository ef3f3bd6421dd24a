"""``trio-tempo plan``: the reverse question: which goal, loss limit or base unit gives a chance.

Each answer is exact to the cent for the other settings held:

* the largest goal with at least the chance: a run that reaches a goal has
  passed every smaller one on its way, so the chance never rises with the
  goal; a doubling search and then a bisection over whole cents find the
  last cent that keeps it;
* the smallest loss limit with at least the chance: a run that reaches its
  goal under a loss limit plays the same spins and reaches it under any
  larger one, so the chance never falls as the limit grows; a bisection over
  the cents up to the balance finds the first that gives it;
* the base unit: the chance is not monotone in it (stakes round to cents),
  so every candidate is solved and the best taken (the first of equals).
"""

from __future__ import annotations

import argparse
import textwrap
from collections.abc import Callable
from typing import Any

from ..odds import AMOUNT_BOUND, exact_odds
from ..table_check import refused_by_table
from ..wording import quoted
from .common import (
    COLUMNS,
    DEFAULT_CANDIDATES,
    FORMATTER,
    add_no_effect,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    answered,
    bad_option,
    check_amounts,
    folded,
    number,
    positive_amount,
    result,
    rules_in_words,
)
from .solving import Limits, add_solver_options, refusal

HOW = {
    "goal": "bisection over whole cents: a run that reaches a goal has passed every smaller one",
    "max_loss": "bisection over whole cents up to the balance: a larger limit keeps every run that wins",
    "base_unit": "every candidate solved: the chance is not monotone in the base unit",
}


class Unsolved(Exception):
    """A solve on the way gave no figure; the answer it was for cannot be given."""


def chance(text: str) -> float:
    value = number(text, "a percentage")
    if not 0 < value <= 100:
        raise argparse.ArgumentTypeError(f"expected a percentage above 0 and at most 100, got {quoted(text)}")
    return float(value)


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "plan", help="the goal, loss limit and base unit that give a chance", formatter_class=FORMATTER,
        description="For a chance of reaching the goal, with the other settings held: the largest goal, the "
                    "smallest loss limit and the candidate base unit with the highest chance, each exact to "
                    "the cent, with how it was found.")
    parser.add_argument("--chance", type=chance, required=True, metavar="PERCENT",
                        help="the chance of reaching the goal wanted, in per cent")
    add_rules(parser, "rule set the chance is of")
    add_settings(parser, output=False, seed=False)
    add_no_effect(parser, "--seed")
    parser.add_argument("--candidates", type=positive_amount, nargs="+", default=list(DEFAULT_CANDIDATES),
                        help="candidate base units, in the host's order")
    add_street_limit(parser)
    add_solver_options(parser)
    add_output_options(parser)
    parser.set_defaults(run=run)


class Planner:
    """The three searches, one after another, within one time limit. Before each solve the progress line says
    how many solves are left at most: of the search under way, and of those still to come."""

    def __init__(self, options: argparse.Namespace) -> None:
        self.options = options
        self.limits = Limits(options)
        self.rules = options.rules
        self.wanted = options.chance / 100
        self.solves = 0
        self.goal_ceiling = int((AMOUNT_BOUND - options.balance) * 100)
        self.top_loss_limit = int(round(options.balance, 2) * 100 + 0.5)
        self.left = 0   # solves the search under way has left at most
        self.later = 0  # solves of the searches still to come, at most

    def probability(self, label: str, base_unit: Any, goal: Any, max_loss: Any) -> float:
        options = self.options
        refused = refused_by_table(self.rules, base_unit, options.balance, goal, max_loss, options.street_limit)
        if refused is not None:
            raise Unsolved(f"{label}: {refused}")
        self.solves += 1
        try:
            with self.limits.progress(f"solve {self.solves}, at most {self.left - 1 + self.later} more: "
                                      f"{label}") as progress:
                return exact_odds(base_unit, options.balance, goal, max_loss,
                                  **self.rules.solved_with(options.street_limit),
                                  **self.limits.keywords(progress)).probability
        except TimeoutError as error:
            raise Unsolved(self.limits.reached(error)) from None
        except (ValueError, MemoryError) as error:
            raise Unsolved(f"{label}: {refusal(error)}") from None
        finally:
            self.left -= 1

    def goal_solves(self, bad: int = 1) -> int:
        """Solves of the goal search at most, from the doubling that tries ``bad`` on: the doublings up to the
        ceiling, the ceiling itself, and a bisection below it."""
        bits = self.goal_ceiling.bit_length()
        return max(0, bits - bad.bit_length() + 1) + 1 + bits

    def loss_limit_solves(self) -> int:
        return 1 + self.top_loss_limit.bit_length()

    def unit_solves(self) -> int:
        return len(self.options.candidates)

    def largest_goal(self) -> int | None:
        """Cents of the largest goal with the chance, or None."""
        def enough(cents: int) -> bool:
            return self.probability(f"goal {cents / 100:.2f}", self.options.base_unit, cents / 100,
                                    self.options.max_loss) >= self.wanted

        self.later = self.loss_limit_solves() + self.unit_solves()
        self.left = self.goal_solves()
        if not enough(1):
            return None
        good, bad = 1, 2
        ceiling = self.goal_ceiling
        self.left = self.goal_solves(bad)
        while enough(bad):
            good, bad = bad, 2 * bad
            self.left = self.goal_solves(bad)
            if bad > ceiling:
                if enough(ceiling):
                    return ceiling
                bad = ceiling
                break
        return last_true(good, bad, enough, self)

    def smallest_loss_limit(self) -> int | None:
        """Cents of the smallest loss limit with the chance, or None."""
        def enough(cents: int) -> bool:
            return self.probability(f"loss limit {cents / 100:.2f}", self.options.base_unit, self.options.goal,
                                    cents / 100) >= self.wanted

        self.later = self.unit_solves()
        self.left = self.loss_limit_solves()
        top = self.top_loss_limit
        if not enough(top):
            return None
        bad, good = 0, top
        while good - bad > 1:
            self.left = (good - bad - 1).bit_length()
            middle = (good + bad) // 2
            good, bad = (middle, bad) if enough(middle) else (good, middle)
        return good

    def best_unit(self) -> tuple[Any, float] | None:
        options = self.options
        playable = [candidate for candidate in options.candidates
                    if round(candidate, 2) <= round(options.max_loss, 2) and not refused_by_table(
                        self.rules, candidate, options.balance, options.goal, options.max_loss, options.street_limit)]
        # (a candidate the run could not play at this table is not solved)
        self.later, self.left = 0, len(playable)
        scored = [(candidate, self.probability(f"base unit {candidate}", candidate, options.goal, options.max_loss))
                  for candidate in playable]
        return max(scored, key=lambda pair: pair[1]) if scored else None


def last_true(good: int, bad: int, enough: Callable[[int], bool], planner: Planner | None = None) -> int:
    """The largest n in [good, bad) with enough(n), given enough(good) and not enough(bad)."""
    while bad - good > 1:
        if planner is not None:
            planner.left = (bad - good - 1).bit_length()
        middle = (good + bad) // 2
        good, bad = (middle, bad) if enough(middle) else (good, middle)
    return good


def answer(name: str, find: Callable[[], Any]) -> dict[str, Any]:
    try:
        found = find()
    except Unsolved as why:
        return {"found": False, "reason": str(why), "how": HOW[name]}
    return {"found": found is not None, "value": found, "how": HOW[name]}


def run(options: argparse.Namespace) -> int:
    check_amounts(options, [("--base-unit", options.base_unit)])
    if not any(round(c, 2) <= round(options.max_loss, 2) for c in options.candidates):
        raise bad_option("--candidates", f"every candidate is above the loss limit {options.max_loss}")
    planner = Planner(options)
    goal = answer("goal", planner.largest_goal)
    loss = answer("max_loss", planner.smallest_loss_limit)
    unit = answer("base_unit", planner.best_unit)
    for found in (goal, loss):
        if found.get("value") is not None:
            found["value"] = found["value"] / 100
    if unit.get("value") is not None:
        unit["value"], unit["probability"] = unit["value"]
        unit["meets_chance"] = 100 * unit["probability"] >= options.chance
    document = {"chance": options.chance / 100, "rules": options.rules.name,
                "rules_in_words": rules_in_words(options.rules, options.street_limit),
                "settings": {"base_unit": options.base_unit, "balance": options.balance, "goal": options.goal,
                             "max_loss": options.max_loss, "candidates": options.candidates},
                "largest_goal": goal, "smallest_loss_limit": loss, "best_base_unit": unit,
                "solves": planner.solves}
    lines = [*folded("", f"at least {options.chance:g} % chance of the goal, "
                         f"{rules_in_words(options.rules, options.street_limit)}", 2),
             *folded("", f"others held at balance {options.balance:.2f}, base unit {options.base_unit:.2f}, "
                         f"goal {options.goal:.2f}, loss limit {options.max_loss:.2f}", 2),
             describe("largest goal", goal, lambda v: f"{v:.2f}"),
             describe("smallest loss limit", loss, lambda v: f"{v:.2f}"),
             describe("best base unit", unit, lambda v: best_unit_in_words(v, unit["probability"], options.chance)),
             f"{planner.solves} exact solves"]
    result(options, document, lines)
    return answered(not any("reason" in found for found in (goal, loss, unit)))


def best_unit_in_words(value: Any, probability: float, chance: float) -> str:
    """The best candidate and its chance; the highest chance may still fall short of the one asked for."""
    shortfall = "" if 100 * probability >= chance else f", below the {chance:g} % asked"
    return f"{value:.2f} ({100 * probability:.2f} %{shortfall})"


def describe(name: str, found: dict[str, Any], shown: Callable[[Any], str]) -> str:
    if "reason" in found:
        text = f"not found: {found['reason']}"
    elif not found["found"]:
        text = "none gives that chance"
    else:
        text = shown(found["value"])
    how = textwrap.fill(f"({found['how']})", width=COLUMNS, initial_indent=" " * 21, subsequent_indent=" " * 22)
    return "\n".join([*folded(f"{name + ':':21}", text, 21), how])
