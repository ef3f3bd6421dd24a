"""One chart of the report in one rendition, rendered once as PNG with the plot box of that render."""

from __future__ import annotations

import io

from matplotlib.figure import Figure

from .. import chart_style as style
from . import charts as chart_functions
from .data import ReportData
from .page import CHARTS, PNG_SOFTWARE

PlotArea = tuple[float, float, float, float]


def chart_figure(data: ReportData, name: str, size: style.Size) -> Figure:
    """One of the report's charts in one rendition."""
    currency = data.settings.currency
    if name == "fan":
        return chart_functions.fan_chart(data.profile, data.live_run, currency=currency, size=size)
    if name == "net":
        return chart_functions.net_chart(data.profile, currency=currency, size=size)
    if name == "length":
        return chart_functions.length_chart(data.profile, size=size)
    if name == "chance":
        return chart_functions.chance_chart(data.curves, data.estimates, currency=currency, size=size)
    raise ValueError(f"no chart {name!r}; the report draws {', '.join(CHARTS)}")


def chart_figures(data: ReportData, size: style.Size) -> dict[str, Figure]:
    """The report's charts in one rendition, by name, in the page's order."""
    return {name: chart_figure(data, name, size) for name in CHARTS}


def png(figure: Figure) -> bytes:
    buffer = io.BytesIO()
    figure.savefig(buffer, format="png", dpi=figure.dpi, metadata={"Software": PNG_SOFTWARE})
    return buffer.getvalue()


def rendered(data: ReportData, name: str, size_name: str) -> tuple[bytes, PlotArea]:
    """One chart in one rendition as PNG, and its plot box as that render laid it out."""
    figure = chart_figure(data, name, style.SIZE_BY_NAME[size_name])
    image = png(figure)
    return image, style.plot_area(figure)
