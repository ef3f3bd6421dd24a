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
    threads: int | None = None  # that the runs followed spin by spin may use (None: every core)

    def keywords(self) -> dict[str, Any]:
        return {"time_limit": self.time_limit, "memory_limit": self.memory_limit}


def setting_document(setting: Setting) -> dict[str, Any]:
    return {**setting.fields(), "label": setting.rules.label}


def solve_profile(setting: Setting, limits: Limits, progress: Progress) -> odds.Profile:
    """The profile of a setting, under any rule set (``tabletop.odds.rule_set_profile``)."""
    return odds.rule_set_profile(setting.rules, *setting.amounts(), street_limit=setting.street_limit,
                                 progress=progress, threads=limits.threads, **limits.keywords())


# The charts show the runs until fewer than this share of them is still going (and at least until their
# 99th percentile of length), in at most DRAWN_SPINS points, and the final net in at most NET_BARS bars: a
# page that draws more points than it has pixels only draws slower.
SHOWN_SURVIVAL = 0.005
DRAWN_SPINS = 400
NET_BARS = 120


def drawn_spins(profile: odds.Profile) -> list[int]:
    """The spins the charts draw: every one up to the last shown, or an even selection of them with the
    last, where they are more than ``DRAWN_SPINS``."""
    survival = profile.survival
    shown = next((t for t, going in enumerate(survival) if going < SHOWN_SURVIVAL), len(survival) - 1)
    last = min(len(survival) - 1, max(shown, profile.length_p99, profile.length_median, 1))
    stride = -(-(last + 1) // DRAWN_SPINS)
    return sorted({*range(0, last + 1, stride), last})


def net_bars(net: tuple[tuple[float, float], ...]) -> list[list[float]]:
    """The final net results as [lowest, highest, chance] of each bar: one a result where they are at most
    ``NET_BARS``, else bars of equal width in whole cents, each holding the results within it."""
    held = [(value, chance) for value, chance in net if chance > 0]
    if len(held) <= NET_BARS:
        return [[value, value, chance] for value, chance in held]
    low, high = round(100 * held[0][0]), round(100 * held[-1][0])
    width = -(-(high - low + 1) // NET_BARS)
    bars: dict[int, list[float]] = {}
    for value, chance in held:
        bar = bars.setdefault((round(100 * value) - low) // width, [value, value, 0.0])
        bar[1] = value
        bar[2] += chance
    return [bars[index] for index in sorted(bars)]


def profile_document(setting: Setting, profile: odds.Profile) -> dict[str, Any]:
    """The figures and the charts' series of one setting, as compact as the charts draw them: the spins
    drawn with the survival and the fan at each, the final net as bars (``net_bars``)."""
    from ..report.data import summary_figures

    figures = summary_figures(profile)
    figures.update(expected_spins=profile.odds.expected_spins, length_p90=profile.length_p90,
                   length_p99=profile.length_p99)
    spins = drawn_spins(profile)
    return {
        "setting": setting_document(setting),
        "figures": figures,
        "spins": spins,
        "survival": [profile.survival[t] for t in spins],
        "fan": {"quantiles": list(profile.fan_quantiles), "lines": [[line[t] for t in spins] for line in profile.fan]},
        "net": net_bars(profile.net),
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
                    system=setting.rules.system, time_limit=limits.time_limit, memory_limit=limits.memory_limit,
                    **more)


# A classic system's chance curve gets this long for all its solves: it stops at the first that does not
# finish in what is left (their solves grow longer as the base unit shrinks).
CURVE_SYSTEM_SECONDS = 1.5


def curves_document(setting: Setting, limits: Limits, progress: Progress) -> dict[str, Any]:
    """The exact chance of the goal against the base unit, one curve for each rule set, Trio Tempo's and
    the classic systems' (None: a gap), and the ceiling of the bankroll, goal and loss limit."""
    from ..report.data import chance_curves, system_curves
    from ..rules import RULE_SETS, by_progression

    settings = _report_settings(setting, limits, candidates=CURVE_CANDIDATES)
    curves = chance_curves(settings, lambda fraction: progress(fraction / 4))
    curves += system_curves(settings, lambda fraction: progress(0.25 + fraction / 2),
                            seconds=min(CURVE_SYSTEM_SECONDS, limits.time_limit))
    return {"curves": [{"rules": rules.name, "label": rules.label, "system": curve.system is not None,
                        "base_units": list(curve.base_units), "chances": list(curve.chances), "note": curve.note}
                       for curve, rules in ((curve, RULE_SETS[curve.system] if curve.system
                                             else by_progression(curve.progression)) for curve in curves)],
            "ceiling": ceiling_document(setting, limits, lambda fraction: progress(0.75 + fraction / 4))}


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


def data_document(setting: Setting, profile: odds.Profile) -> dict[str, Any]:
    """What ``odds --json`` says of the exact figure, and the whole profile, for one setting."""
    from ..commands.common import rules_in_words
    from ..commands.solving import exact_document

    return {"settings": setting_document(setting),
            "exact": exact_document(profile.odds, setting.rules, rules_in_words(setting.rules, setting.street_limit)),
            "profile": dataclasses.asdict(profile)}


def report_page(setting: Setting, limits: Limits, version: str, progress: Callable[[str, float], None]) -> str:
    """The self-contained page ``trio-tempo report`` writes for this setting, with its default candidates."""
    from ..report import draw, gather, render

    written = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
    data = gather(_report_settings(setting, limits), version, written, progress)
    charts = draw(data, lambda fraction: progress("drawing the charts", fraction))
    return render(data, charts)
