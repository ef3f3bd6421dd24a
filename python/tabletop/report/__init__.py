"""The report: the solver's figures as charts and one self-contained page.

    data = gather(Settings(1, 1000, 50, 200), version, written)
    charts = draw(data)                 # every chart in both renditions, as PNG
    page = render(data, charts)         # the HTML text
"""

from __future__ import annotations

import io
from collections.abc import Callable

from matplotlib.figure import Figure

from . import charts as chart_functions
from . import style
from .data import ReportData, Settings, gather, summary_figures
from .page import ChartImage, render

__all__ = ["ChartImage", "ReportData", "Settings", "chart_figures", "draw", "gather", "render", "summary_figures"]

CAPTIONS = {
    "fan": ("The balance, spin by spin",
            "Exact quantile bands of the balance after each spin: the dark band holds the middle half of all runs, "
            "the light band nine runs in ten; a finished run keeps its final balance. The black line is one run "
            "played on the simulated table."),
    "net": ("The final net result",
            "Every net result a run can end on, with its exact chance. The dashed line is the expected net "
            "result, the dotted one the loss that 95 % of runs stay within."),
    "length": ("How long a run lasts",
               "The exact chance that a run is still going after a number of spins; the top axis gives the time "
               "at the table's pace."),
    "chance": ("The chance of the goal against the base unit",
               "The exact chance of reaching the goal for every base unit between the candidates, for each rule "
               "set. The diamonds are the 1000-run estimates (Trio_Tempo_Percentage) at the candidates, with "
               "their 95 % Wilson intervals: samples of the simulated run's rules, they scatter around its curve, "
               "about one in twenty by more than its interval."),
}


def chart_figures(data: ReportData, size: style.Size) -> dict[str, Figure]:
    """The report's charts in one rendition, by name, in the page's order."""
    currency = data.settings.currency
    return {
        "fan": chart_functions.fan_chart(data.profile, data.live_run, currency=currency, size=size),
        "net": chart_functions.net_chart(data.profile, currency=currency, size=size),
        "length": chart_functions.length_chart(data.profile, size=size),
        "chance": chart_functions.chance_chart(data.curves, data.estimates, currency=currency, size=size),
    }


# The chart files say who wrote them, so that a later report replaces its own
# charts and no other file of the same name.
PNG_SOFTWARE = "trio-tempo report"


def png(figure: Figure) -> bytes:
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=figure.dpi, metadata={"Software": PNG_SOFTWARE})
    return buffer.getvalue()


def draw(data: ReportData, progress: Callable[[float], None] | None = None) -> list[ChartImage]:
    """Every chart of the report as PNG, in both renditions."""
    renditions = {}
    for index, size in enumerate(style.SIZES):
        figures = chart_figures(data, size)
        renditions[size.name] = {name: (png(figure), style.plot_area(figure)) for name, figure in figures.items()}
        if progress:
            progress((index + 1) / len(style.SIZES))
    wide, narrow = renditions[style.WIDE.name], renditions[style.NARROW.name]
    return [ChartImage(name, CAPTIONS[name][0], caption(data, name), wide[name][0], narrow[name][0], wide[name][1],
                       narrow[name][1]) for name in wide]


def caption(data: ReportData, name: str) -> str:
    text = CAPTIONS[name][1]
    run = data.live_run
    if name == "fan" and run is not None and run.stop:
        text += f" It stopped because {run.stop}."
    return text
