"""What the explorer's page shows of one setting, as JSON-ready data, every number from the library.

``profile_document`` holds the figures the report states (``summary_figures``)
and the series its charts draw, as ``tabletop.odds.profile`` gives them;
``curves_document`` the report's chance of the goal against the base unit for
every rule set; ``data_document`` what "download data" writes; ``report_page``
the page of ``trio-tempo report``. Nothing here works a figure out itself.

The report's modules draw with matplotlib, which takes most of a second to
load: they are loaded at the first need, not with the server.
"""

from __future__ import annotations

import dataclasses
import datetime
from collections.abc import Callable
from typing import Any

from .. import odds
from .settings import Setting

Progress = Callable[[float], None]

# The base units of the chance curve: the commands' default candidates.
CURVE_CANDIDATES = (0.5, 1, 2, 5)


@dataclasses.dataclass(frozen=True)
class Limits:
    """The work one request may do: seconds (per solve, and for a whole curve or report) and bytes."""

    time_limit: float
    memory_limit: int

    def keywords(self) -> dict[str, Any]:
        return {"time_limit": self.time_limit, "memory_limit": self.memory_limit}


def setting_document(setting: Setting) -> dict[str, Any]:
    return {**setting.fields(), "label": setting.rules.label}


def solve_profile(setting: Setting, limits: Limits, progress: Progress) -> odds.Profile | odds.Odds:
    """The profile of a setting of Trio Tempo's own rule sets; of a classic system, its odds (the solver
    works out no distributions for the systems)."""
    if setting.rules.system is not None:
        return odds.rule_set_odds(setting.rules, *setting.amounts(), street_limit=setting.street_limit,
                                  progress=progress, **limits.keywords())
    return odds.profile(*setting.amounts(), **setting.solved_with(), progress=progress, **limits.keywords())


def odds_figures(setting: Setting, found: odds.Odds) -> dict[str, float]:
    """The figures of the summary that the odds alone hold, by the summary's names."""
    figures = {"chance_of_goal": found.probability, "ends_goal": found.ends.goal,
               "ends_loss_limit": found.ends.loss_limit, "ends_street_limit": found.ends.street_limit,
               "expected_net": found.expected_net, "expected_staked": found.expected_staked,
               "expected_spins": found.expected_spins}
    if not setting.rules.street_bet:  # no table limit binds it
        del figures["ends_street_limit"]
    return figures


def profile_document(setting: Setting, profile: odds.Profile | odds.Odds) -> dict[str, Any]:
    """The figures and the charts' series of one setting (the figures of the odds alone for a system)."""
    from ..report.data import summary_figures

    if isinstance(profile, odds.Odds):
        return {"setting": setting_document(setting), "figures": odds_figures(setting, profile),
                "note": "a classic system: the solver works out its odds, not how its runs spread"}
    figures = summary_figures(profile)
    figures.update(expected_spins=profile.odds.expected_spins, length_p90=profile.length_p90,
                   length_p99=profile.length_p99)
    return {
        "setting": setting_document(setting),
        "figures": figures,
        "fan": {"quantiles": list(profile.fan_quantiles), "lines": [list(line) for line in profile.fan]},
        "net": [list(pair) for pair in profile.net],
        "survival": list(profile.survival),
        "seconds_per_spin": profile.seconds_per_spin,
        "truncated": profile.truncated,
    }


def profile_numbers(profile: odds.Profile | odds.Odds) -> int:
    """How many numbers a profile holds, about."""
    if isinstance(profile, odds.Odds):
        return 10
    return (len(profile.survival) * (1 + len(profile.fan)) + 2 * len(profile.net) + 2 * len(profile.final_balance)
            + 2 * len(profile.max_stake))


def curves_numbers(document: dict[str, Any]) -> int:
    return sum(2 * len(curve["base_units"]) for curve in document["curves"])


def curve_key(setting: Setting) -> tuple:
    """What the chance curve depends on: everything but the base unit and the rule set."""
    return (setting.balance, setting.goal, setting.max_loss, setting.street_limit)


def _report_settings(setting: Setting, limits: Limits, **more: Any) -> Any:
    from ..report.data import Settings

    return Settings(*setting.amounts(), progression=setting.rules.progression, street_limit=setting.street_limit,
                    time_limit=limits.time_limit, memory_limit=limits.memory_limit, **more)


def curves_document(setting: Setting, limits: Limits, progress: Progress) -> dict[str, Any]:
    """The exact chance of the goal against the base unit, one curve for each of Trio Tempo's rule sets
    (None: a gap), and the ceiling of the bankroll, goal and loss limit."""
    from ..report.data import chance_curves
    from ..rules import by_progression

    curves = chance_curves(_report_settings(setting, limits, candidates=CURVE_CANDIDATES),
                           lambda fraction: progress(fraction / 2))
    return {"curves": [{"rules": rules.name, "label": rules.label, "base_units": list(curve.base_units),
                        "chances": list(curve.chances)}
                       for curve, rules in ((curve, by_progression(curve.progression)) for curve in curves)],
            "ceiling": ceiling_document(setting, limits, lambda fraction: progress(0.5 + fraction / 2))}


def ceiling_document(setting: Setting, limits: Limits, progress: Progress) -> dict[str, Any]:
    """The best chance of the goal any way of betting reaches here, as ``odds --json`` tells it; worked
    out where the commands work it out unasked (its cost grows with the square of the balances)."""
    from ..commands.solving import CEILING_LABEL, CEILING_UNASKED
    from ..commands.solving import ceiling_document as document

    balances = odds.ceiling_balances(setting.balance, setting.goal, setting.max_loss)
    if balances > CEILING_UNASKED:
        return {"label": CEILING_LABEL, "available": False,
                "reason": f"not worked out here: {balances} balances in cents to search, at a cost of their "
                          "square a round (trio-tempo odds --ceiling works it out)"}
    try:
        return document(odds.ceiling(setting.balance, setting.goal, setting.max_loss, progress=progress,
                                     **limits.keywords()))
    except (TimeoutError, ValueError, MemoryError) as error:
        return document(str(error).splitlines()[0])


def data_document(setting: Setting, profile: odds.Profile | odds.Odds) -> dict[str, Any]:
    """What ``odds --json`` says of the exact figure, and the whole profile (None for a system), for one
    setting."""
    from ..commands.common import rules_in_words
    from ..commands.odds import exact_document

    found = profile if isinstance(profile, odds.Odds) else profile.odds
    return {"settings": setting_document(setting),
            "exact": exact_document(found, setting.rules, rules_in_words(setting.rules, setting.street_limit)),
            "profile": None if isinstance(profile, odds.Odds) else dataclasses.asdict(profile)}


def report_page(setting: Setting, limits: Limits, version: str, progress: Callable[[str, float], None]) -> str:
    """The self-contained page ``trio-tempo report`` writes for this setting, with its default candidates."""
    from ..report import draw, gather, render

    if setting.rules.system is not None:
        raise ValueError("the report is written for Trio Tempo's own rule sets; for a classic system, "
                         "download the data")
    written = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    data = gather(_report_settings(setting, limits), version, written, progress)
    charts = draw(data, lambda fraction: progress("drawing the charts", fraction))
    return render(data, charts)
