"""The live chart stand-in (``Zuze_Rerar.LiveGraph``): keeps the series, draws a PNG.

No window unless ``show=True``: drawing goes through matplotlib's ``Figure``
and the Agg canvas directly, so ``pyplot`` (and its global backend) is only
touched when a window is asked for.
"""

from __future__ import annotations

from collections.abc import Callable, Iterable
from dataclasses import dataclass
from numbers import Real
from pathlib import Path
from typing import Any

from . import chart_style as style
from .run_records import writing

CHART_FILE_NAME = "live_stats.png"


@dataclass(frozen=True)
class RunMarks:
    """What a chart of a finished run shows besides the series: its bounds, its outcome, its settings."""

    goal_balance: float       # the balance at which the run is won
    loss_limit_balance: float  # the balance the run may not go below
    outcome: str              # such as "Won after 31 spins: goal met"
    settings: str             # such as "Martingale, base unit 1, seed 4"


class LiveGraph:
    def __init__(
        self,
        title: Any,
        name: Any,
        icon: Any,
        initial_balance: Real,
        *,
        output_dir: str | Path = "out",
        show: bool = False,
        file_name: str = CHART_FILE_NAME,
        marks: Callable[[], RunMarks | None] | None = None,
    ) -> None:
        self.title = title
        self.name = name
        self.icon = icon  # the host's window icon; unused here
        self.initial_balance = initial_balance
        self.output_dir = Path(output_dir)
        self.show = show
        self.file_name = file_name
        self.marks = marks  # asked when the chart is drawn, so that it shows how the run ended
        self.series_name: Any = name
        self.xs: list[Any] = []
        self.ys: list[Any] = []
        self.stake: Any = 0
        self.updates = 0
        self.keep_alives = 0
        self.png_path: Path | None = None

    def update_graph(self, name: Any, xs: Any, ys: Any, stake: Any) -> None:
        # Copies: the strategy goes on appending to the lists it passes.
        self.series_name = name
        self.xs = list(xs)
        self.ys = list(ys)
        self.stake = stake
        self.updates += 1

    def keep_alive(self) -> None:
        self.keep_alives += 1

    def run(self) -> Path:
        """Draw the balance series into ``output_dir/live_stats.png``; answer the path."""
        with style.styled():
            return self._draw_into_file()

    def _draw_into_file(self) -> Path:
        self.output_dir.mkdir(parents=True, exist_ok=True)
        path = self.output_dir / self.file_name
        with writing(path):
            self._draw_and_save(path)
        self.png_path = path
        return path

    def _draw_and_save(self, path: Path) -> None:
        if self.show:
            import matplotlib.pyplot as plt

            figure = plt.figure(figsize=(9, 4.5))
            self._draw(figure)
            figure.savefig(path, dpi=100)
            plt.show()
            plt.close(figure)
        else:
            from matplotlib.backends.backend_agg import FigureCanvasAgg
            from matplotlib.figure import Figure

            figure = Figure(figsize=(9, 4.5))
            FigureCanvasAgg(figure)
            self._draw(figure)
            figure.savefig(path, dpi=100)

    def _draw(self, figure: Any) -> None:
        axes = figure.add_subplot(1, 1, 1)
        xs = [float(x) for x in self.xs]
        ys = [float(y) for y in self.ys]
        axes.plot(xs, ys, color=style.BLUE, linewidth=1.2, label=str(self.series_name))
        axes.axhline(float(self.initial_balance), color=style.GREY, linestyle="--", linewidth=0.8,
                     label="initial balance")
        marks = self.marks() if self.marks is not None else None
        title = f"{self.title}: {self.name}"
        if marks is not None:
            axes.axhline(marks.goal_balance, color=style.GOAL_COLOUR, linestyle=(0, (6, 3)), linewidth=1.2,
                         label=f"goal {marks.goal_balance:.2f}")
            axes.axhline(marks.loss_limit_balance, color=style.LOSS_COLOUR, linestyle=(0, (2, 2)), linewidth=1.2,
                         label=f"loss limit {marks.loss_limit_balance:.2f}")
            if xs:
                axes.plot(xs[-1:], ys[-1:], "o", color=style.BLUE)
            figure.suptitle(f"{title}: {marks.outcome}")
            axes.set_title(marks.settings, fontsize=9, color=style.GREY)
        else:
            axes.set_title(title)
        from matplotlib.ticker import MaxNLocator

        axes.xaxis.set_major_locator(MaxNLocator(integer=True))  # spins are counted
        if not xs or max(xs) - min(xs) < 1:  # no spin played: one spin wide, not fractions of one
            start = min(xs, default=0.0)
            axes.set_xlim(start - 0.25, start + 1)
        axes.set_xlabel("spins")
        axes.set_ylabel("balance")
        axes.grid(True, alpha=0.3)
        axes.legend(loc="best")
        figure.tight_layout()


# Beyond this many runs the lines that mark where each starts merge into a
# grey block over the net.
MARKED_RUNS = 100


# Spans of spins the running net of many runs keeps at most (twice as many
# points): far more than a chart 900 pixels wide shows apart.
RUNNING_NET_SPANS = 4096


class RunningNet:
    """The running net of runs played one after another, each from a fresh ``initial_balance``: the net of the
    runs so far after each spin bet on, carried from run to run, taken in run by run.

    Its memory is bounded whatever the number of runs and spins: each span of ``span`` spins keeps only its
    lowest and its highest net (with the spins they come at), and once there are ``2 * RUNNING_NET_SPANS``
    spans, every two neighbours become one twice as long. The line drawn through them keeps the envelope of
    the whole; while the spins are fewer than that, every spin is a point of its own.
    """

    def __init__(self, initial_balance: float) -> None:
        self.initial_balance = initial_balance
        self.carried = 0.0  # the net of the runs before the one being added
        self.spins = 0
        self.runs = 0
        self.starts: list[int] = []  # the spin each run starts after, for as many runs as are marked
        self.span = 1
        self.spans: list[tuple[int, float, int, float]] = []  # (spin, lowest, spin, highest), full spans
        self.filling: list[Any] | None = None  # the span being filled, and how many spins it has
        self.filled = 0

    def add(self, balances: Iterable[float]) -> None:
        """The next run, by its balance after each spin bet on."""
        self.runs += 1
        if len(self.starts) <= MARKED_RUNS:
            self.starts.append(self.spins)
        last = None
        for balance in balances:
            self._point(round(self.carried + balance - self.initial_balance, 2))
            last = balance
        if last is not None:
            self.carried = round(self.carried + last - self.initial_balance, 2)

    def _point(self, net: float) -> None:
        self.spins += 1
        if self.filling is None:
            self.filling, self.filled = [self.spins, net, self.spins, net], 0
        elif net < self.filling[1]:
            self.filling[:2] = self.spins, net
        elif net > self.filling[3]:
            self.filling[2:] = self.spins, net
        self.filled += 1
        if self.filled == self.span:
            self.spans.append(tuple(self.filling))
            self.filling = None
            if len(self.spans) == 2 * RUNNING_NET_SPANS:
                self.spans = [_joined(self.spans[i], self.spans[i + 1]) for i in range(0, len(self.spans), 2)]
                self.span *= 2

    def points(self) -> tuple[list[int], list[float]]:
        """The spins and the nets the line goes through, 0 before the first spin."""
        xs, ys = [0], [0.0]
        for low_spin, low, high_spin, high in [*self.spans, *([tuple(self.filling)] if self.filling else [])]:
            for spin, net in sorted({(low_spin, low), (high_spin, high)}):
                xs.append(spin)
                ys.append(net)
        return xs, ys


def _joined(first: tuple[int, float, int, float], second: tuple[int, float, int, float]
            ) -> tuple[int, float, int, float]:
    low = first[:2] if first[1] <= second[1] else second[:2]
    high = first[2:] if first[3] >= second[3] else second[2:]
    return (*low, *high)


def draw_running_net(path: Path, net: RunningNet, title: str) -> Path:
    """The running net of many runs played one after another, each from a fresh balance.

    A faint line marks where each run starts, while there are few enough
    runs for the lines to stay apart; the legend says which.
    """
    with style.styled():
        return _draw_running_net(path, net, title)


def running_net(initial_balance: float, runs: Iterable[Iterable[float]]) -> tuple[list[int], list[float], list[int]]:
    """The spins bet (0 before the first), the net of the runs so far after each, and the spin each run starts
    after."""
    net = RunningNet(initial_balance)
    for balances in runs:
        net.add(balances)
    return (*net.points(), net.starts)


def _draw_running_net(path: Path, net: RunningNet, title: str) -> Path:
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.figure import Figure
    from matplotlib.ticker import MaxNLocator

    figure = Figure(figsize=(9, 4.5))
    FigureCanvasAgg(figure)
    axes = figure.add_subplot(1, 1, 1)
    xs, ys = net.points()
    axes.plot(xs, ys, color=style.BLUE, linewidth=1.0, label="net of the runs so far")
    axes.axhline(0.0, color=style.GREY, linestyle="--", linewidth=0.8, label="break-even")
    if net.runs <= MARKED_RUNS:
        for index, start in enumerate(net.starts[1:]):
            axes.axvline(start, color=style.GREY, alpha=0.35, linewidth=0.6,
                         label="start of the next run (fresh balance)" if index == 0 else None)
    elif net.runs:
        axes.plot([], [], " ", label=f"{net.runs} runs: their starts not marked")
    axes.xaxis.set_major_locator(MaxNLocator(integer=True))
    axes.set_title(title)
    axes.set_xlabel(f"spins bet, {net.runs} runs one after another, each from a balance of "
                    f"{net.initial_balance:.2f}")
    axes.set_ylabel("running net")
    axes.grid(True, alpha=0.3)
    axes.legend(loc="best")
    figure.tight_layout()
    with writing(path):
        figure.savefig(path, dpi=100)
    return path
