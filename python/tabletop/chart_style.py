"""The one look every chart of the project shares.

Colours are the Okabe-Ito set, which stays distinct for the common kinds of
colour blindness; every series that colour tells apart also has its own line
style or marker, so that a chart still reads in grey. Figures are drawn
through matplotlib's ``Figure`` and the Agg canvas, never ``pyplot``, so that
drawing touches no global state and needs no display. Reading the sizes and
colours here loads no plotting library; drawing does.
"""

from __future__ import annotations

from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from matplotlib.figure import Figure

from .rules import FIBONACCI, MARTINGALE, SIMULATED

# Okabe-Ito.
BLACK = "#000000"
ORANGE = "#E69F00"
SKY_BLUE = "#56B4E9"
GREEN = "#009E73"
YELLOW = "#F0E442"
BLUE = "#0072B2"
VERMILLION = "#D55E00"
PURPLE = "#CC79A7"
GREY = "#6E6E6E"

# What the colours mean wherever they appear.
GOAL_COLOUR = GREEN
LOSS_COLOUR = VERMILLION
LIVE_RUN_COLOUR = BLACK
BAND_COLOUR = BLUE
EXPECTED_COLOUR = ORANGE


@dataclass(frozen=True)
class Look:
    """How one rule set is drawn wherever rule sets are compared."""

    colour: str
    line_style: str
    marker: str


RULE_LOOKS = {
    SIMULATED.progression: Look(BLUE, "-", "o"),
    MARTINGALE.progression: Look(VERMILLION, "--", "s"),
    FIBONACCI.progression: Look(GREEN, "-.", "^"),
}


@dataclass(frozen=True)
class Size:
    """A rendition of a chart: its size in inches, its resolution and its type sizes."""

    name: str
    width: float
    height: float
    dpi: int
    font_size: float


# A page column of up to 1200 px, and a phone held upright (about 400 px):
# the narrow rendition is taller and has larger type for its width.
WIDE = Size("wide", 10.0, 5.0, 128, 11.0)
NARROW = Size("narrow", 4.2, 5.2, 190, 11.5)
SIZES = (WIDE, NARROW)
SIZE_BY_NAME = {size.name: size for size in SIZES}


def rc(size: Size) -> dict[str, Any]:
    """matplotlib settings of the shared look."""
    import matplotlib

    return {
        "font.family": "DejaVu Sans",
        "font.size": size.font_size,
        "axes.titlesize": size.font_size * 1.15,
        "axes.titleweight": "bold",
        "axes.titlelocation": "left",
        "axes.labelsize": size.font_size,
        "axes.spines.top": False,
        "axes.spines.right": False,
        "axes.edgecolor": GREY,
        "axes.grid": True,
        "grid.color": "#D9D9D9",
        "grid.linewidth": 0.7,
        "axes.prop_cycle": matplotlib.cycler(color=[BLUE, VERMILLION, GREEN, ORANGE, SKY_BLUE, PURPLE, BLACK]),
        "xtick.color": GREY,
        "ytick.color": GREY,
        "xtick.labelcolor": BLACK,
        "ytick.labelcolor": BLACK,
        "legend.frameon": False,
        "legend.fontsize": size.font_size * (1.0 if size.name == "narrow" else 0.9),
        "lines.linewidth": 1.8,
        "figure.facecolor": "white",
        "savefig.facecolor": "white",
    }


@contextmanager
def styled(size: Size = WIDE) -> Iterator[None]:
    """The shared look, for drawing done inside the block."""
    import matplotlib

    with matplotlib.rc_context(rc(size)):
        yield


def new_figure(size: Size = WIDE) -> Figure:
    """An empty figure of ``size`` on an Agg canvas (call inside ``styled``)."""
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure

    figure = Figure(figsize=(size.width, size.height), dpi=size.dpi, layout="constrained")
    FigureCanvasAgg(figure)
    return figure


def plot_area(figure: Figure) -> tuple[float, float, float, float]:
    """The first axes' box as fractions of the image (left, top, right, bottom; top down), as the last
    render of the figure laid it out (call after saving it)."""
    box = figure.axes[0].get_position()
    return (float(box.x0), float(1 - box.y1), float(box.x1), float(1 - box.y0))
