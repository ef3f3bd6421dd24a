"""Clocks the strategy can use as its ``time``.

The strategy module calls ``time.sleep(x)`` and ``time.time()`` on whatever is
bound under the name ``time`` in its namespace, so an instance of either class
here can be bound in its place (``Trio_Tempo.time = clock``). The table waits
on the same clock, which makes a whole live run instantaneous and exactly
repeatable on a ``VirtualClock``.
"""

from __future__ import annotations

import time as _time
from numbers import Real
from typing import Protocol


class Clock(Protocol):
    def time(self) -> float: ...

    def sleep(self, seconds: float) -> None: ...

    def sleep_until(self, moment: float) -> None: ...


def _check_sleep_length(seconds: float) -> float:
    if isinstance(seconds, (str, bytes)) or not isinstance(seconds, Real):
        raise TypeError(f"'{type(seconds).__name__}' object cannot be interpreted as an integer or float")
    seconds = float(seconds)
    if seconds != seconds:
        raise ValueError("Invalid value NaN (not a number)")
    if seconds < 0:
        raise ValueError("sleep length must be non-negative")
    return seconds


class VirtualClock:
    """Time that moves only when someone sleeps.

    ``sleep_until`` sets the clock to the very float it is given (never a sum
    that could miss it by one unit in the last place), so the table's window
    boundaries are hit exactly.
    """

    def __init__(self, start: float = 0.0) -> None:
        self._now = float(start)
        self.slept = 0.0  # total seconds slept, for tests and reports
        self.sleeps = 0  # number of sleep calls

    def time(self) -> float:
        return self._now

    def monotonic(self) -> float:
        return self._now

    def sleep(self, seconds: float) -> None:
        seconds = _check_sleep_length(seconds)
        self._now += seconds
        self.slept += seconds
        self.sleeps += 1

    def sleep_until(self, moment: float) -> None:
        if moment > self._now:
            self.slept += moment - self._now
            self._now = moment

    def __repr__(self) -> str:
        return f"VirtualClock(time={self._now!r})"


class RealClock:
    """The wall clock: ``time.time`` and ``time.sleep``."""

    def time(self) -> float:
        return _time.time()

    def monotonic(self) -> float:
        return _time.monotonic()

    def sleep(self, seconds: float) -> None:
        _time.sleep(_check_sleep_length(seconds))

    def sleep_until(self, moment: float) -> None:
        # time.sleep may return a hair early against time.time(); loop.
        while (remaining := moment - _time.time()) > 0:
            _time.sleep(remaining)

    def __repr__(self) -> str:
        return "RealClock()"
