"""The live chart stand-in (``Zuze_Rerar.LiveGraph``): keeps the series, draws a PNG.

No window unless ``show=True``: drawing goes through matplotlib's ``Figure``
and the Agg canvas directly, so ``pyplot`` (and its global backend) is only
touched when a window is asked for.
"""

from __future__ import annotations

from numbers import Real
from pathlib import Path
from typing import Any

CHART_FILE_NAME = "live_stats.png"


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
    ) -> None:
        self.title = title
        self.name = name
        self.icon = icon  # the host's window icon; unused here
        self.initial_balance = initial_balance
        self.output_dir = Path(output_dir)
        self.show = show
        self.file_name = file_name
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
        self.output_dir.mkdir(parents=True, exist_ok=True)
        path = self.output_dir / self.file_name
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
        self.png_path = path
        return path

    def _draw(self, figure: Any) -> None:
        axes = figure.add_subplot(1, 1, 1)
        xs = [float(x) for x in self.xs]
        ys = [float(y) for y in self.ys]
        axes.plot(xs, ys, color="tab:blue", linewidth=1.2, label=str(self.series_name))
        axes.axhline(float(self.initial_balance), color="grey", linestyle="--", linewidth=0.8, label="initial balance")
        axes.set_title(f"{self.title}: {self.name}")
        axes.set_xlabel("spins")
        axes.set_ylabel("balance")
        axes.grid(True, alpha=0.3)
        axes.legend(loc="best")
        figure.tight_layout()
