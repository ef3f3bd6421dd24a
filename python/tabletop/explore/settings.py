"""One setting of the explorer, read from the page's fields and checked as the commands check theirs.

The fields carry the names of the command's options (``base-unit``,
``balance``, ``goal``, ``max-loss``, ``rules``, ``street-limit``), so that the
page's address reads like a command line. Every value goes through the same
argument types and the same ``check_amounts`` as ``trio-tempo odds``; a
refusal names its field and says what was expected, in the command's words.
"""

from __future__ import annotations

import argparse
from collections.abc import Mapping
from dataclasses import dataclass
from typing import Any

from ..commands.common import CommandError, amount, check_amounts, plain, positive_amount
from ..rules import DEFAULT, EVERY, RuleSet, lookup
from ..table import DEFAULT_MAX_BETS

# field name: (label on the page, the command's option, argument type, default)
FIELDS: dict[str, tuple[str, str, Any, Any]] = {
    "base-unit": ("base unit", "--base-unit", positive_amount, 1),
    "balance": ("starting balance", "--balance", positive_amount, 1000),
    "goal": ("goal", "--goal", amount, 50),
    "max-loss": ("loss limit", "--max-loss", amount, 200),
    "rules": ("rule set", "--rules", None, DEFAULT.name),
    "street-limit": ("street limit", "--street-limit", positive_amount, DEFAULT_MAX_BETS[2]),
}
OPTION_FIELDS = {option: name for name, (_, option, _, _) in FIELDS.items()}

# A field's text is a number or a name: anything longer is not a setting.
LONGEST_VALUE = 40


class BadSetting(ValueError):
    """A field the commands would refuse: which field, and why."""

    def __init__(self, field: str, message: str) -> None:
        super().__init__(f"{FIELDS[field][0]}: {message}" if field in FIELDS else message)
        self.field = field
        self.reason = message


@dataclass(frozen=True)
class Setting:
    """The settings of one run, as the commands take them."""

    base_unit: int | float
    balance: int | float
    goal: int | float
    max_loss: int | float
    rules: RuleSet
    street_limit: int | float          # the table's street maximum, a stop of the rule sets that bet streets

    def amounts(self) -> tuple[int | float, int | float, int | float, int | float]:
        return (self.base_unit, self.balance, self.goal, self.max_loss)

    def solved_with(self) -> dict[str, Any]:
        """The keyword arguments that select the rule set in ``tabletop.odds``."""
        return self.rules.solved_with(self.street_limit)

    def fields(self) -> dict[str, str]:
        """The setting as the page's fields (and its address) hold it."""
        values = {"base-unit": self.base_unit, "balance": self.balance, "goal": self.goal,
                  "max-loss": self.max_loss, "rules": self.rules.name, "street-limit": self.street_limit}
        return {name: plain(value) for name, value in values.items()}


def rule_sets() -> tuple[RuleSet, ...]:
    """The rule sets the page offers: Trio Tempo's own, then the classic systems."""
    return EVERY


def _value(fields: Mapping[str, Any], name: str) -> Any:
    label, _, parse, default = FIELDS[name]
    text = fields.get(name)
    if text is None or (isinstance(text, str) and not text.strip()):
        return default
    text = str(text).strip()
    if len(text) > LONGEST_VALUE:
        raise BadSetting(name, f"expected a {label} of at most {LONGEST_VALUE} characters")
    if parse is None:
        return text
    try:
        return parse(text)
    except argparse.ArgumentTypeError as error:
        raise BadSetting(name, str(error)) from None


def parse(fields: Mapping[str, Any]) -> Setting:
    """The setting the fields name, checked as ``trio-tempo odds`` checks its options.

    Missing or empty fields take the commands' defaults. Raises ``BadSetting``.
    """
    unknown = sorted(set(fields) - set(FIELDS))
    if unknown:
        raise BadSetting(unknown[0], f"unknown field {unknown[0]!r}; expected {', '.join(FIELDS)}")
    values = {name: _value(fields, name) for name in FIELDS}
    try:
        rules, _ = lookup(values["rules"], rule_sets())
    except ValueError as error:
        raise BadSetting("rules", str(error)) from None
    options = argparse.Namespace(balance=values["balance"], goal=values["goal"], max_loss=values["max-loss"])
    try:
        check_amounts(options, [("--base-unit", values["base-unit"])])
    except CommandError as error:
        raise refusal(str(error)) from None
    return Setting(values["base-unit"], values["balance"], values["goal"], values["max-loss"], rules,
                   values["street-limit"])


def refusal(text: str) -> BadSetting:
    """A command's refusal ("argument --goal: ...") as the refusal of the page's field."""
    option, separator, reason = text.removeprefix("argument ").partition(": ")
    if separator and option in OPTION_FIELDS:
        return BadSetting(OPTION_FIELDS[option], reason)
    return BadSetting("", text)
