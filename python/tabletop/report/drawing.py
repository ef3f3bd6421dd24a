"""The report's charts drawn as PNG: each chart in each rendition once, the independent ones side by side.

Drawing is most of a report's time, and the eight images (four charts, two
renditions) share nothing but the data they show: each is rendered by a
worker process of its own, from a server process that loaded matplotlib
once (the ``forkserver`` start method; ``spawn`` where there is none), so
that no worker loads it again. ``start_workers`` starts that server early,
to load it while the figures are being worked out. The images are the bytes
a single process draws (Agg renders the same pixels, PNG encodes them the
same way); where no worker can be started, the charts are drawn here, one
after another.

The plot box of each image, which the page needs for its checks, is read
from the render that is saved, not from a second one.
"""

from __future__ import annotations

import os
import signal
from collections.abc import Callable
from typing import Any

from .. import chart_style as style
from .data import ReportData
from .page import CAPTIONS, CHARTS, ChartImage

# More workers than images to draw would idle; more than this would crowd a shared machine.
MOST_WORKERS = 8
# What the workers run, loaded once by the process they come from.
RENDERING = "tabletop.report.rendering"


def _context() -> Any:
    import multiprocessing

    methods = multiprocessing.get_all_start_methods()
    return multiprocessing.get_context("forkserver" if "forkserver" in methods else "spawn")


def start_workers() -> None:
    """Starts the process the workers come from, loading the drawing there while the caller goes on."""
    import multiprocessing

    if "forkserver" not in multiprocessing.get_all_start_methods():
        return
    from multiprocessing import forkserver

    context = multiprocessing.get_context("forkserver")
    # The main module too: a worker that finds it loaded does not run its file again.
    context.set_forkserver_preload(["__main__", RENDERING])
    try:
        forkserver.ensure_running()
    except OSError:  # no process to be had: draw() finds out again and draws here
        pass


def _ignore_interrupts() -> None:
    # Ctrl-C reaches every process of the terminal's group: the command stops
    # the workers itself, without a traceback from each.
    signal.signal(signal.SIGINT, signal.SIG_IGN)


def _worker_count(tasks: int) -> int:
    try:
        cores = len(os.sched_getaffinity(0))
    except AttributeError:  # not on every system
        cores = os.cpu_count() or 1
    return max(1, min(tasks, cores, MOST_WORKERS))


def _rendered(data: ReportData, name: str, size_name: str) -> tuple[bytes, tuple[float, ...]]:
    """``rendering.rendered``, named from here so that handing it to a worker loads no plotting library
    in this process (the worker has it loaded already)."""
    from .rendering import rendered

    return rendered(data, name, size_name)


def _in_workers(data: ReportData, tasks: list[tuple[str, str]], workers: int,
                done: Callable[[], None]) -> dict[tuple[str, str], tuple[bytes, tuple[float, ...]]] | None:
    """The images drawn by worker processes, or None where they cannot be started."""
    # Loaded here: a while to load, and wanted only when the workers draw.
    from concurrent.futures import ProcessPoolExecutor
    from concurrent.futures.process import BrokenProcessPool

    try:
        executor = ProcessPoolExecutor(workers, mp_context=_context(), initializer=_ignore_interrupts)
    except (OSError, ValueError, NotImplementedError):
        return None
    images = {}
    try:
        futures = {executor.submit(_rendered, data, *task): task for task in tasks}
        for future, task in futures.items():
            images[task] = future.result()
            done()
    except (BrokenProcessPool, OSError):
        executor.shutdown(wait=False, cancel_futures=True)
        return None
    except BaseException:
        executor.shutdown(wait=False, cancel_futures=True)
        raise
    executor.shutdown()
    return images


def draw(data: ReportData, progress: Callable[[float], None] | None = None, *,
         workers: int | None = None) -> list[ChartImage]:
    """Every chart of the report as PNG, in both renditions; ``workers`` processes draw them (by default
    one an image, up to the cores there are), 1 draws them here."""
    tasks = [(name, size.name) for size in style.SIZES for name in CHARTS]
    finished = [0]

    def done() -> None:
        finished[0] += 1
        if progress:
            progress(finished[0] / len(tasks))

    workers = _worker_count(len(tasks)) if workers is None else workers
    images = None
    if workers > 1:
        start_workers()  # at once where the caller has not started them already
        images = _in_workers(data, tasks, workers, done)
    if images is None:
        from .rendering import rendered

        finished[0] = 0
        images = {}
        for task in tasks:
            images[task] = rendered(data, *task)
            done()
    wide, narrow = style.WIDE.name, style.NARROW.name
    return [ChartImage(name, CAPTIONS[name][0], caption(data, name), images[name, wide][0], images[name, narrow][0],
                       images[name, wide][1], images[name, narrow][1]) for name in CHARTS]


def caption(data: ReportData, name: str) -> str:
    text = CAPTIONS[name][1]
    run = data.live_run
    if name == "fan" and run is not None and run.stop:
        text += f" It stopped because {run.stop}."
    return text
