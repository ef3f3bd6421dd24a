"""The explorer's solving: bounded, cancelled when superseded, its progress streamed.

Every request names its place on the page (a browser tab's id and a slot
within it: one setting's figures, its curve, a download). A newer request for
the same place cancels the older one: a solve still queued never starts, one
running stops at its next progress call (the solver calls it every 100 ms and
stops when it raises). The solves run on a small pool of threads (the solver
lets go of the interpreter while it works), so that a slider dragged over
heavy settings keeps at most that many cores busy, each within the time and
memory limit of one request; beyond ``QUEUE_BOUND`` waiting requests, new
ones are refused. The report's work plays the strategy module on the
simulated table, which is one per process: those run one at a time.
"""

from __future__ import annotations

import asyncio
import collections
import itertools
import sys
import threading
from collections.abc import AsyncIterator, Callable, Hashable
from concurrent.futures import ThreadPoolExecutor
from dataclasses import dataclass, field
from typing import Any

# Requests waiting for a thread, beyond which the explorer answers that it is busy.
QUEUE_BOUND = 64
# Answers kept for settings seen again (a slider moved back and forth), and the numbers they may hold
# together (a profile's are its survival, fan and distributions: a few MB for a million).
CACHED_ANSWERS = 32
CACHED_NUMBERS = 2_000_000


class Cancelled(Exception):
    """The work was superseded by a newer request for its place, or the server is stopping."""


class Busy(Exception):
    """Too many requests are waiting."""


@dataclass
class Job:
    place: Hashable
    number: int
    order: int = 0  # the page's own count of its requests: the newer change has the larger
    cancelled: threading.Event = field(default_factory=threading.Event)


class Work:
    """The pools, the jobs running or waiting by place, and a small cache of answers."""

    def __init__(self, threads: int) -> None:
        self.solvers = ThreadPoolExecutor(threads, thread_name_prefix="explore-solve")
        self.reports = ThreadPoolExecutor(1, thread_name_prefix="explore-report")
        self.stopping = threading.Event()
        self._jobs: dict[Hashable, Job] = {}
        self._waiting = 0
        self._numbers = itertools.count()
        self._lock = threading.Lock()
        self._cache: collections.OrderedDict[Hashable, Any] = collections.OrderedDict()

    def _start(self, place: Hashable, order: int) -> Job:
        with self._lock:
            if self._waiting >= QUEUE_BOUND:
                raise Busy(f"the explorer is busy with {self._waiting} requests; try again in a moment")
            job = Job(place, next(self._numbers), order)
            self._waiting += 1
            previous = self._jobs.get(place)
            # Requests of one page can reach the server out of the order the page sent them (each
            # on a connection of its own): one that the page has replaced already, arriving after
            # its successor, is cancelled itself and leaves the successor be.
            if previous is not None and previous.order > order:
                job.cancelled.set()
                return job
            if previous is not None:
                previous.cancelled.set()
            self._jobs[place] = job
            return job

    def _end(self, job: Job) -> None:
        job.cancelled.set()
        with self._lock:
            self._waiting -= 1
            if self._jobs.get(job.place) is job:
                del self._jobs[job.place]

    def running(self) -> int:
        with self._lock:
            return self._waiting

    def cached(self, key: Hashable, compute: Callable[[], Any], numbers: Callable[[Any], int]) -> Any:
        """The answer of ``compute`` for ``key``, worked out once while it stays among the recent ones;
        ``numbers`` tells how many numbers an answer holds."""
        with self._lock:
            if key in self._cache:
                self._cache.move_to_end(key)
                return self._cache[key][0]
        value = compute()
        size = numbers(value)
        with self._lock:
            self._cache[key] = (value, size)
            while len(self._cache) > CACHED_ANSWERS or sum(size for _, size in self._cache.values()) > CACHED_NUMBERS:
                self._cache.popitem(last=False)
        return value

    async def events(self, place: Hashable, work: Callable[[Callable[..., None]], Any], *,
                     order: int = 0, report: bool = False) -> AsyncIterator[dict[str, Any]]:
        """Runs ``work(progress)`` on a pool; yields ``{"progress": f}`` now and then, then
        ``{"result": ...}`` or ``{"error": ...}``. Leaving the iteration early cancels the work;
        a request for the same place of a later ``order`` cancels it, one of an earlier does not."""
        job = self._start(place, order)
        loop = asyncio.get_running_loop()
        progressed: asyncio.Queue[float] = asyncio.Queue()

        def progress(*stage_and_fraction: Any) -> None:
            if job.cancelled.is_set() or self.stopping.is_set():
                raise Cancelled
            loop.call_soon_threadsafe(progressed.put_nowait, float(stage_and_fraction[-1]))

        def run() -> Any:
            if job.cancelled.is_set() or self.stopping.is_set():  # superseded while it waited
                raise Cancelled
            return work(progress)

        future = loop.run_in_executor(self.reports if report else self.solvers, run)
        try:
            while not future.done():
                getter = asyncio.ensure_future(progressed.get())
                await asyncio.wait({getter, future}, return_when=asyncio.FIRST_COMPLETED)
                if getter.done():
                    yield {"progress": getter.result()}
                else:
                    getter.cancel()
            yield outcome(future)
        finally:
            self._end(job)
            # Left early: the work ends at its next progress call, and its end is nobody's news.
            future.add_done_callback(lambda done: done.cancelled() or done.exception())

    def close(self) -> None:
        """Stops every solve at its next progress call and lets the threads go."""
        self.stopping.set()
        with self._lock:
            for job in self._jobs.values():
                job.cancelled.set()
        self.solvers.shutdown(wait=False, cancel_futures=True)
        self.reports.shutdown(wait=False, cancel_futures=True)


def outcome(future: asyncio.Future) -> dict[str, Any]:
    """The result of finished work, or why there is none, in one line."""
    if future.cancelled():  # never started: the server is stopping
        return {"cancelled": True}
    try:
        return {"result": future.result()}
    except Cancelled:
        return {"cancelled": True}
    except (TimeoutError, MemoryError, ValueError) as error:
        return {"error": first_line(error)}
    except Exception as error:  # a fault of ours: one line for the page and one for the terminal
        text = f"internal error: {type(error).__name__}: {first_line(error)}"
        print(f"trio-tempo explore: {text}", file=sys.stderr)
        return {"error": text}


def first_line(error: BaseException) -> str:
    return str(error).splitlines()[0] if str(error) else type(error).__name__
