"""The report: the solver's figures as charts and one self-contained page.

    data = gather(Settings(1, 1000, 50, 200), version, written)
    charts = draw(data)                 # every chart in both renditions, as PNG
    page = render(data, charts)         # the HTML text

Gathering and the page need no plotting library, nor does this package:
``draw`` loads it in the processes that draw, and ``chart_figures`` and
``png`` (from ``rendering``) when they are first asked for.
"""

from __future__ import annotations

from typing import Any

from .data import ReportData, Settings, gather, summary_figures
from .drawing import draw
from .page import CAPTIONS, PNG_SOFTWARE, ChartImage, render

__all__ = ["CAPTIONS", "PNG_SOFTWARE", "ChartImage", "ReportData", "Settings", "chart_figures", "draw", "gather",
           "render", "summary_figures"]

_RENDERING = ("chart_figures", "png")


def __getattr__(name: str) -> Any:
    if name in _RENDERING:
        from . import rendering

        return getattr(rendering, name)
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
