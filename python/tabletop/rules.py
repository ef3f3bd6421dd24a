"""The rule sets a run is played or solved under: their names, labels and descriptions, in one place.

Trio Tempo's own three:

* ``simulated``: the simulated run (``Trio_Tempo_Simulator``): the Martingale
  ladder on the lowest streets, no table limit;
* ``martingale`` and ``fibonacci``: the live run (``Trio_Tempo_Strategy``)
  with that progression from six streets on, with the table's street limit.

Every command names its rule set with ``--rules NAME`` (any case; ``all``
where a command takes several), ``martingale`` by default: what ``play``
plays. The spellings of earlier releases (``simulator``, ``Martingale``,
``Fibonacci``, ``live`` in ``backtest``, and ``--progression`` for the
option) are still read, with a note on standard error.
"""

from __future__ import annotations

import argparse
from dataclasses import dataclass

from .systems import SYSTEMS as SYSTEM_ROWS


@dataclass(frozen=True)
class RuleSet:
    """One rule set: its name on the command line, its label in results, and what it plays."""

    name: str
    label: str
    description: str
    # What the strategy module and the exact solver take: the live run's
    # progression, or None for the simulated run.
    progression: str | None
    # A classic system: its name in the native table of systems
    # (tabletop.systems), played by tabletop.systems and solved by
    # tabletop.odds.system_odds; None for Trio Tempo's own rule sets.
    system: str | None = None

    @property
    def live(self) -> bool:
        """Played by the live run, so bound by the table's street limit."""
        return self.progression is not None

    @property
    def street_bet(self) -> bool:
        """Bets streets, so bound by the table's street limit: the live runs and the systems on a street."""
        return self.live or (self.system is not None and SYSTEM_ROWS[self.system].bet == "street")

    def solved_with(self, street_limit: float | None) -> dict[str, object]:
        """The keyword arguments that select this rule set in ``tabletop.odds``."""
        return {"progression": self.progression, "street_limit": street_limit if self.live else None}

    def __str__(self) -> str:
        return self.name


# The progressions as the host's settings form and the strategy module spell them.
MARTINGALE_PROGRESSION = "Martingale"
FIBONACCI_PROGRESSION = "Fibonacci"

SIMULATED = RuleSet("simulated", "simulated run",
                    "the simulated run (Trio_Tempo_Simulator): the Martingale ladder on the lowest streets, "
                    "no table limit", None)
MARTINGALE = RuleSet("martingale", "live run, Martingale",
                     "the live run (Trio_Tempo_Strategy), doubling from six streets on, "
                     "with the table's street limit", MARTINGALE_PROGRESSION)
FIBONACCI = RuleSet("fibonacci", "live run, Fibonacci",
                    "the live run (Trio_Tempo_Strategy), Fibonacci stakes from six streets on, "
                    "with the table's street limit", FIBONACCI_PROGRESSION)

# Trio Tempo's own rule sets, in the solver's order.
TRIO_TEMPO: tuple[RuleSet, ...] = (SIMULATED, MARTINGALE, FIBONACCI)
LIVE: tuple[RuleSet, ...] = tuple(rules for rules in TRIO_TEMPO if rules.live)
# The classic systems, the baselines Trio Tempo is set beside: the rows of
# the native table, in its order, with their rules in plain words.
SYSTEMS: tuple[RuleSet, ...] = tuple(RuleSet(row.name, row.label, row.rules, None, system=row.name)
                                     for row in SYSTEM_ROWS.values())
EVERY: tuple[RuleSet, ...] = TRIO_TEMPO + SYSTEMS
RULE_SETS: dict[str, RuleSet] = {rules.name: rules for rules in EVERY}
DEFAULT = MARTINGALE
# The word that names every rule set a command takes, where it takes several.
ALL = "all"

# Spellings of earlier releases, read for one more release. Case is ignored
# everywhere, so ``Martingale`` and ``Fibonacci`` are the names themselves.
OLD_NAMES = {"simulator": SIMULATED}
OLD_OPTION = "--progression"
# backtest's ``--rules live``: the live run, with the progression named elsewhere.
OLD_LIVE = "live"


def systems_in_words(*, even_chance_limit: bool = False) -> str:
    """The classic systems' rules, one paragraph each, for a command's help; ``even_chance_limit``: the systems
    on red stop at the table's even-chance maximum too (where a table is played)."""
    limits = ("the table's maximum for its bet (the street's, or the even chance's for the systems on red)"
              if even_chance_limit else "the table's street maximum for the system on a street")
    return "\n\n".join([f"The classic systems (a stake of n base units is round(n * unit, 2); every run stops "
                        f"at the goal, at the loss limit's test on the next stake, and at {limits}):",
                        *(f"{rules.name}: {rules.description}" for rules in SYSTEMS)])


def by_progression(progression: str | None) -> RuleSet:
    """The rule set of a live run's progression as the strategy module spells it (None: the simulated run)."""
    for rules in TRIO_TEMPO:
        if rules.progression == progression:
            return rules
    raise ValueError(f"no rule set plays the progression {progression!r}")


def names(choices: tuple[RuleSet, ...] = TRIO_TEMPO) -> str:
    """The names as a help text lists them: "simulated, martingale or fibonacci"."""
    listed = [rules.name for rules in choices]
    return listed[0] if len(listed) == 1 else f"{', '.join(listed[:-1])} or {listed[-1]}"


def lookup(text: str, choices: tuple[RuleSet, ...] = TRIO_TEMPO) -> tuple[RuleSet, bool]:
    """The rule set named by ``text`` among ``choices`` (any case), and whether it was an old spelling.

    Raises ``ValueError`` naming what was expected.
    """
    key = text.strip().lower()
    found = RULE_SETS.get(key) or OLD_NAMES.get(key)
    if found is None or found not in choices:
        raise ValueError(f"expected {names(choices)}, got {text!r}")
    return found, key in OLD_NAMES


class RulesOption(argparse.Action):
    """``--rules NAME`` (or several, with ``all``): stores the ``RuleSet`` (a tuple of them for several).

    An old spelling is noted in ``namespace.old_spellings``; the command line shows the note.
    """

    def __init__(self, option_strings: list[str], dest: str, *, rule_sets: tuple[RuleSet, ...] = TRIO_TEMPO,
                 several: bool = False, **kwargs: object) -> None:
        self.rule_sets = rule_sets
        self.several = several
        super().__init__(option_strings, dest, nargs="+" if several else None, **kwargs)

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                 values: object, option_string: str | None = None) -> None:
        texts = list(values) if isinstance(values, list) else [str(values)]
        found: list[RuleSet] = []
        old = option_string == OLD_OPTION
        # ``all`` is Trio Tempo's own where the systems are choices too (``--systems all`` names those).
        everything = tuple(rules for rules in self.rule_sets if rules.system is None) or self.rule_sets
        for text in texts:
            if self.several and text.strip().lower() == ALL:
                found.extend(rules for rules in everything if rules not in found)
                continue
            if text.strip().lower() == OLD_LIVE and not self.several:
                # backtest's earlier --rules live: keep a live rule set already named, else the default
                current = getattr(namespace, self.dest, None)
                found.append(current if isinstance(current, RuleSet) and current.live else DEFAULT)
                old = True
                continue
            try:
                rules, renamed = lookup(text, self.rule_sets)
            except ValueError:
                what = f"{names(self.rule_sets)}, or {ALL}" if self.several else names(self.rule_sets)
                parser.error(f"argument {option_string or '--rules'}: expected {what}, got {text!r}")
            old = old or renamed
            if rules not in found:
                found.append(rules)
        if old:
            spelled = " ".join([option_string or "--rules", *texts])
            wanted = " ".join(["--rules", *(rules.name for rules in found)])
            notes = [*getattr(namespace, "old_spellings", []), f"'{spelled}' is now '{wanted}'"]
            namespace.old_spellings = notes
        setattr(namespace, self.dest, tuple(found) if self.several else found[0])


def add_rules_option(parser: argparse.ArgumentParser, help: str, *, rule_sets: tuple[RuleSet, ...] = TRIO_TEMPO,
                     several: bool = False, default: RuleSet | tuple[RuleSet, ...] = DEFAULT) -> None:
    """``--rules`` and its hidden earlier spelling ``--progression``, both into ``rules``."""
    listed = f"{names(rule_sets)}" + (f", or {ALL}" if several else "")
    parser.add_argument("--rules", action=RulesOption, rule_sets=rule_sets, several=several, default=default,
                        metavar="NAME", help=f"{help}: {listed}")
    parser.add_argument(OLD_OPTION, action=RulesOption, rule_sets=rule_sets, several=several, dest="rules",
                        default=argparse.SUPPRESS, help=argparse.SUPPRESS)
