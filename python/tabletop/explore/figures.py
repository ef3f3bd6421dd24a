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
from .settings import Setting, rule_sets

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


def solve_profile(setting: Setting, limits: Limits, progress: Progress) -> odds.Profile:
    return odds.profile(*setting.amounts(), **setting.solved_with(), progress=progress, **limits.keywords())


def profile_document(setting: Setting, profile: odds.Profile) -> dict[str, Any]:
    """The figures and the charts' series of one setting."""
    from ..report.data import summary_figures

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


def profile_numbers(profile: odds.Profile) -> int:
    """How many numbers a profile holds, about."""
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
    """The exact chance of the goal against the base unit, one curve per rule set (None: a gap)."""
    from ..report.data import chance_curves

    curves = chance_curves(_report_settings(setting, limits, candidates=CURVE_CANDIDATES), progress)
    labels = {rules.progression: rules for rules in rule_sets()}
    return {"curves": [{"rules": labels[curve.progression].name, "label": labels[curve.progression].label,
                        "base_units": list(curve.base_units), "chances": list(curve.chances)}
                       for curve in curves]}


def data_document(setting: Setting, profile: odds.Profile) -> dict[str, Any]:
    """What ``odds --json`` says of the exact figure, and the whole profile, for one setting."""
    from ..commands.common import rules_in_words
    from ..commands.odds import exact_document

    return {"settings": setting_document(setting),
            "exact": exact_document(profile.odds, rules_in_words(setting.rules, setting.street_limit)),
            "profile": dataclasses.asdict(profile)}


def report_page(setting: Setting, limits: Limits, version: str, progress: Callable[[str, float], None]) -> str:
    """The self-contained page ``trio-tempo report`` writes for this setting, with its default candidates."""
    from ..report import draw, gather, render

    written = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    data = gather(_report_settings(setting, limits), version, written, progress)
    charts = draw(data, lambda fraction: progress("drawing the charts", fraction))
    return render(data, charts)
