"""Making the strategy's calls fail: a live run that calls every host
operation, the host bound into the namespace for one call only, and stand-ins
that raise or answer with the wrong kind of object."""
from __future__ import annotations

import contextlib
import itertools
import os
import traceback
import types

from live_table import ScriptedTable, play
from recording_host import Host, Log, Script


class HostFailure(Exception):
    pass


class Injected(Exception):
    """Raised by whatever a test made fail."""


def fail(*args, **kwargs):
    raise Injected("injected")


class Unroundable(float):
    """A number that compares and adds like a float, but whose round() fails."""

    def __round__(self, digits=None):
        raise Injected("no rounding")


class Untruthful:
    """An answer whose truth value cannot be told."""

    def __bool__(self):
        raise Injected("no truth value")


class Incomparable:
    """An answer that cannot be compared with anything."""

    def __eq__(self, other):
        raise Injected("no comparison")

    __ne__ = __lt__ = __le__ = __gt__ = __ge__ = __eq__
    __hash__ = object.__hash__


def os_with(**changes):
    """The os module, with some names replaced."""
    return types.SimpleNamespace(**{**vars(os), **changes})


def path_with(**changes):
    """The os module, with some names of os.path replaced."""
    return os_with(path=types.SimpleNamespace(**{**vars(os.path), **changes}))


def module_entries(error: BaseException) -> list[str]:
    """The traceback entries the strategy module added, outermost first."""
    return [entry.name for entry in traceback.extract_tb(error.__traceback__) if entry.name.startswith("Trio_Tempo.")]


class FixedDatetime:
    """Today as plain objects: the interpreter's own strftime warms caches of
    its own over many calls, which the leak checks would count."""

    class date:
        @staticmethod
        def strftime(pattern):
            return pattern.replace("%d", "07").replace("%m", "03").replace("%Y", "2025")

    @classmethod
    def now(cls):
        return types.SimpleNamespace(date=lambda: cls.date)


# A run that calls every operation: the light wait, the chart, all five
# street stages, Fibonacci placements at levels 6 to 8, the report.
EVERY_OPERATION = dict(base_unit=1, initial_balance=1000, goal=10, max_loss=800, number="Fibonacci", liveStats=True)
OPERATIONS = sorted({
    *(f"Spin_Pilot.{name}" for name in (
        "max_bets", "is_light", "mute", "speak_message", "can_I_bet", "bet_time_closed", "result_check",
        "find_best_combination", "click_at_base_unit", "click_on_triple", "click_at_repeat", "click_at_double",
        "optimize_bet_placement", "format_time", "save_balance", "save_data", "send_email")),
    "Zuze_Rerar.LiveGraph", "chart.update_graph", "chart.keep_alive", "chart.run", "sleep",
})


@contextlib.contextmanager
def bound(strategy, host, **names):
    """The host (and any further names) bound into the namespace for one
    call only, so that nothing of the call stays reachable after it."""
    names = {"Spin_Pilot": host.spin_pilot, "Zuze_Rerar": host.zuze_rerar, "time": host.clock, **names}
    missing = object()
    before = {name: vars(strategy).get(name, missing) for name in names}
    for name, value in names.items():
        setattr(strategy, name, value)
    try:
        yield host
    finally:
        for name, value in before.items():
            if value is missing:
                delattr(strategy, name)
            else:
                setattr(strategy, name, value)


class FailingLog(Log):
    """A host log whose record at `position` (counting from 0) raises `error`:
    that call, whichever operation or wait it is, fails as it is made."""

    def __init__(self, position: int, error: BaseException) -> None:
        super().__init__()
        self.position, self.error = position, error

    def record(self, name, args, kwargs) -> None:
        super().record(name, args, kwargs)
        if len(self) == self.position + 1:
            raise self.error


def answer_at(host: Host, name: str, occurrence: int, answer) -> None:
    """The `occurrence`-th call (counting from 1) of the operation `name`
    answers `answer` (a class or a function is called for a fresh answer);
    the other calls answer as scripted."""
    rest = Script({name: host.script.answers[name]} if name in host.script.answers else {})
    calls = itertools.count(1)

    def answering(*args, **kwargs):
        if next(calls) == occurrence:
            return answer() if callable(answer) else answer
        return rest.answer(name, args, kwargs)
    host.script.answers[name] = answering


def every_operation_host(log: Log | None = None) -> Host:
    """A fresh host whose table takes the run of EVERY_OPERATION through
    every operation."""
    host = Host() if log is None else Host(log=log)
    ScriptedTable(host, results=[0] * 7 + [17, 17])
    host.answer(is_light=[True, False], optimize_bet_placement=["Old way", ([1, 0], [0, 1]), ([1, 0], [0, 1])] * 3)
    return host


def every_operation_run(strategy, failing=None):
    """A fresh host; its log after the run, or after the run failed."""
    host = every_operation_host()
    if failing is not None:
        host.script.answers[failing] = HostFailure(failing)
    if failing == "sleep":
        def sleep(seconds):
            host.log.record("sleep", (seconds,), {})
            raise HostFailure("sleep")
        host.clock.sleep = sleep
    with bound(strategy, host):
        try:
            play(strategy, **EVERY_OPERATION)
        except HostFailure as failure:
            assert str(failure) == failing
            assert host.log[-1].name == failing
        else:
            assert failing is None
    return host.log.simple()
