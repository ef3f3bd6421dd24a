"""The report's charts: each a function of the solver's figures that answers a figure.

The functions draw what they are given and compute nothing of their own
beyond choosing what range of spins is worth showing; every number plotted
is a field of a ``Profile`` (or of a curve, an estimate or a live run made
from the library's functions). Each figure comes in two renditions (see
``style.SIZES``); the narrow one moves the legend below the plot.
"""

from __future__ import annotations

import math
from collections.abc import Sequence
from typing import Any

from matplotlib.figure import Figure
from matplotlib.ticker import FuncFormatter, MaxNLocator, PercentFormatter

from .. import chart_style as style
from .data import Curve, Estimate, LiveRun, rules_name

# The fan and the length chart run on to where this share of runs is still going.
SHOWN_SURVIVAL = 0.005


def _percent_axis(axis: Any, decimals: int | None = 0) -> None:
    axis.set_major_formatter(PercentFormatter(xmax=1.0, decimals=decimals))


def _time_axis(axes: Any, seconds_per_spin: float, last_spin: int) -> None:
    """A second spin axis on top: time at the table's pace, in minutes for short runs, else hours."""
    if not seconds_per_spin > 0:
        return
    minutes = last_spin * seconds_per_spin < 2 * 3600
    factor = seconds_per_spin / (60 if minutes else 3600)
    top = axes.secondary_xaxis("top", functions=(lambda spins: spins * factor, lambda time: time / factor))
    top.set_xlabel(f"{'minutes' if minutes else 'hours'} at the table ({seconds_per_spin:g} s a spin)")
    top.tick_params(colors=style.GREY, labelcolor=style.BLACK)


def _title(axes: Any, what: str, settings: dict, size: style.Size) -> None:
    """A chart's title, naming the rule set of the profile's ``settings``."""
    separator = "\n" if size is style.NARROW else ": "
    axes.set_title(f"{what}{separator}{rules_name(settings['progression'], settings.get('system'))}")


def _legend(figure: Figure, size: style.Size, columns: int = 3) -> None:
    """The legend under the plot, where it hides no data."""
    figure.legend(loc="outside lower center", ncols=1 if size is style.NARROW else columns)


def shown_spins(profile: Any, extra: int = 0) -> int:
    """The last spin worth drawing: where all but ``SHOWN_SURVIVAL`` of the runs are over."""
    survival = profile.survival
    last = next((t for t, share in enumerate(survival) if share < SHOWN_SURVIVAL), len(survival) - 1)
    return max(1, min(len(survival) - 1, max(last, extra)))


def _limits(axes: Any, profile: Any, currency: str, balance: bool) -> None:
    """The goal and the loss limit as horizontal (balance) or vertical (net) lines."""
    settings = profile.settings
    start = settings["initial_balance"] if balance else 0
    draw = axes.axhline if balance else axes.axvline
    draw(start + settings["goal"], color=style.GOAL_COLOUR, linestyle=(0, (6, 3)), linewidth=1.4,
         label=f"goal {settings['goal']:+g} {currency}", gid="goal")
    draw(start - settings["max_loss"], color=style.LOSS_COLOUR, linestyle=(0, (2, 2)), linewidth=1.4,
         label=f"loss limit {-settings['max_loss']:g} {currency}", gid="loss limit")


def fan_chart(profile: Any, live_run: LiveRun | None, *, currency: str = "EUR",
              size: style.Size = style.WIDE) -> Figure:
    """Quantile bands of the balance against spins, the two limits, and one live run over them."""
    with style.styled(size):
        figure = style.new_figure(size)
        axes = figure.add_subplot()
        last = shown_spins(profile, len(live_run.balances) - 1 if live_run and live_run.balances else 0)
        spins = range(last + 1)
        bands = dict(zip(profile.fan_quantiles, profile.fan))
        for low, high, alpha in ((0.05, 0.95, 0.18), (0.25, 0.75, 0.38)):
            axes.fill_between(spins, bands[low][:last + 1], bands[high][:last + 1], step="post",
                              color=style.BAND_COLOUR, alpha=alpha, linewidth=0,
                              label=f"{100 * low:g}–{100 * high:g} % of runs", gid=f"band {low:g}-{high:g}")
        axes.step(spins, bands[0.5][:last + 1], where="post", color=style.BAND_COLOUR, linewidth=2,
                  label="median run", gid="median")
        _limits(axes, profile, currency, balance=True)
        if live_run is not None and live_run.balances:
            axes.step(range(len(live_run.balances)), live_run.balances, where="post", color=style.LIVE_RUN_COLOUR,
                      linewidth=1.3, label=live_run.name, gid="live run")
        axes.set_xlim(0, last)
        axes.set_xlabel("spins played")
        axes.set_ylabel(f"balance ({currency})")
        _title(axes, "Balance after each spin", profile.settings, size)
        _time_axis(axes, profile.seconds_per_spin, last)
        _legend(figure, size)
        return figure


def net_chart(profile: Any, *, currency: str = "EUR", size: style.Size = style.WIDE) -> Figure:
    """The exact distribution of the final net result, with the expected net and the 95 % loss."""
    with style.styled(size):
        figure = style.new_figure(size)
        axes = figure.add_subplot()
        nets = [net for net, _ in profile.net]
        chances = [chance for _, chance in profile.net]
        axes.vlines(nets, 0, chances, color=style.BLUE, linewidth=1.6, label="chance of each final net", gid="net")
        axes.plot(nets, chances, linestyle="none", marker="o", markersize=3, color=style.BLUE)
        expected = profile.odds.expected_net
        axes.axvline(expected, color=style.EXPECTED_COLOUR, linewidth=1.6, linestyle=(0, (5, 2)),
                     label=f"expected net {expected:+.2f} {currency}", gid="expected net")
        axes.axvline(-profile.loss_95, color=style.LOSS_COLOUR, linewidth=1.6, linestyle=(0, (1.5, 1.5)),
                     label=f"95 % of runs lose at most {profile.loss_95:.2f} {currency}", gid="loss 95")
        axes.axvline(0, color=style.GREY, linewidth=0.8)
        axes.set_ylim(0, max(chances, default=1) * 1.08)
        _percent_axis(axes.yaxis, decimals=None)
        if size is style.NARROW:  # amounts are wide labels: fewer of them on a phone
            axes.xaxis.set_major_locator(MaxNLocator(nbins=5))
        explained = ": final minus starting balance" if size is style.WIDE else ""
        axes.set_xlabel(f"final net result ({currency}){explained}")
        axes.set_ylabel("chance")
        _title(axes, "How a run ends, in money", profile.settings, size)
        _legend(figure, size)
        return figure


def _zoom_to_chances(axes: Any, curves: Sequence[Curve], estimates: Sequence[Estimate]) -> None:
    """The chance axis spans what is drawn, with a margin, so that the estimates' scatter shows."""
    drawn = [chance for curve in curves for chance in curve.chances if chance is not None]
    drawn += [bound for estimate in estimates for bound in (estimate.low, estimate.high)]
    if not drawn:
        return
    margin = max(0.02, (max(drawn) - min(drawn)) * 0.1)
    axes.set_ylim(max(0.0, min(drawn) - margin), min(1.0, max(drawn) + margin))


def length_chart(profile: Any, *, size: style.Size = style.WIDE) -> Figure:
    """The exact chance that a run is still going after t spins, with its median, 90th and 99th percentiles."""
    with style.styled(size):
        figure = style.new_figure(size)
        axes = figure.add_subplot()
        last = shown_spins(profile, profile.length_p99)
        spins = range(last + 1)
        axes.step(spins, profile.survival[:last + 1], where="post", color=style.BLUE, linewidth=2,
                  label="runs still going", gid="survival")
        for spin, name, line_style in ((profile.length_median, "half", (0, (5, 2))),
                                       (profile.length_p90, "90 %", (0, (2, 2))),
                                       (profile.length_p99, "99 %", (0, (1, 2)))):
            axes.axvline(spin, color=style.ORANGE, linestyle=line_style, linewidth=1.4,
                         label=f"{name} of runs over within {spin} spins", gid=f"length {name}")
        axes.set_xlim(0, last)
        axes.set_ylim(0, 1.02)
        _percent_axis(axes.yaxis)
        axes.set_xlabel("spins played")
        axes.set_ylabel("runs still going")
        _title(axes, "How long a run lasts", profile.settings, size)
        _time_axis(axes, profile.seconds_per_spin, last)
        _legend(figure, size, columns=2)
        return figure


def chance_chart(curves: Sequence[Curve], estimates: Sequence[Estimate], *, currency: str = "EUR",
                 size: style.Size = style.WIDE) -> Figure:
    """The exact chance of the goal against the base unit, one curve per rule set, and the estimates."""
    with style.styled(size):
        figure = style.new_figure(size)
        axes = figure.add_subplot()
        for index, curve in enumerate(curves):
            look = style.RULE_LOOKS[curve.progression]
            # The first curve is drawn wider, so that one that coincides with it still shows it.
            chances = [math.nan if chance is None else chance for chance in curve.chances]  # a gap
            axes.plot(curve.base_units, chances, color=look.colour, linestyle=look.line_style,
                      linewidth=3.4 if index == 0 else 1.8, alpha=0.6 if index == 0 else 1.0,
                      label=f"exact: {rules_name(curve.progression)}", gid=f"curve {rules_name(curve.progression)}")
        if estimates:
            look = style.RULE_LOOKS[None]
            axes.errorbar([e.base_unit for e in estimates], [e.chance for e in estimates],
                          yerr=[[max(0.0, e.chance - e.low) for e in estimates],
                                [max(0.0, e.high - e.chance) for e in estimates]],
                          linestyle="none", marker="D", markersize=6, color=style.BLACK, ecolor=style.BLACK,
                          elinewidth=1.4, capsize=4, markerfacecolor=style.YELLOW,
                          label=f"estimate from {estimates[0].runs} simulated runs\n"
                                "(simulated run's rules), 95 % interval",
                          gid="estimates")
        _zoom_to_chances(axes, curves, estimates)
        _percent_axis(axes.yaxis, decimals=None)
        axes.xaxis.set_major_formatter(FuncFormatter(lambda value, _: f"{value:g}"))
        axes.set_xlabel(f"base unit ({currency})")
        axes.set_ylabel("chance of reaching the goal")
        axes.set_title("Chance of the goal against the base unit" if size is style.WIDE
                       else "Chance of the goal\nagainst the base unit")
        _legend(figure, size, columns=2)
        return figure
