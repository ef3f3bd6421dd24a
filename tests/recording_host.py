"""Recording stand-ins for the host's modules and a fake clock.

Every host operation, chart operation and wait lands in one shared log, in
the order it happened, so a test can assert the exact sequence the host sees.
Answers are scripted per operation.
"""
from __future__ import annotations

import copy
import types
from dataclasses import dataclass, field
from typing import Any


@dataclass
class Call:
    name: str           # "Spin_Pilot.max_bets", "chart.update_graph", "sleep", ...
    args: tuple         # the objects themselves
    kwargs: dict
    snapshot: tuple     # a deep copy of args taken at the call

    def __repr__(self) -> str:
        extra = f", {self.kwargs}" if self.kwargs else ""
        return f"{self.name}{self.snapshot!r}{extra}"

    @property
    def simple(self) -> tuple:
        """(name, *args as they were at the call) for compact assertions."""
        return (self.name, *self.snapshot)


class Log(list):
    def record(self, name: str, args: tuple, kwargs: dict) -> None:
        self.append(Call(name, args, dict(kwargs), copy.deepcopy(args)))

    def names(self) -> list[str]:
        return [c.name for c in self]

    def simple(self) -> list[tuple]:
        return [c.simple for c in self]

    def of(self, name: str) -> list[Call]:
        return [c for c in self if c.name == name]


class Script:
    """Scripted answers: a value, a list consumed in order (its last item
    repeats), or a callable given the call's arguments; an exception instance
    (or a list item that is one) is raised."""

    def __init__(self, answers: dict[str, Any] | None = None) -> None:
        self.answers: dict[str, Any] = dict(answers or {})
        self.positions: dict[str, int] = {}

    def answer(self, name: str, args: tuple, kwargs: dict) -> Any:
        if name not in self.answers:
            return None
        value = self.answers[name]
        if isinstance(value, list):
            position = self.positions.get(name, 0)
            self.positions[name] = position + 1
            value = value[min(position, len(value) - 1)] if value else None
        if callable(value) and not isinstance(value, type):
            value = value(*args, **kwargs)
        if isinstance(value, BaseException):
            raise value
        return value


class Operation:
    def __init__(self, name: str, log: Log, script: Script) -> None:
        self.name, self.log, self.script = name, log, script

    def __call__(self, *args, **kwargs):
        self.log.record(self.name, args, kwargs)
        return self.script.answer(self.name, args, kwargs)


class RecordingModule(types.ModuleType):
    """A module whose every attribute is a recording operation."""

    def __init__(self, name: str, log: Log, script: Script) -> None:
        super().__init__(name)
        self._log, self._script = log, script

    def __getattr__(self, operation: str):
        if operation.startswith("__"):
            raise AttributeError(operation)
        return Operation(f"{self.__name__}.{operation}", self._log, self._script)


class RecordingChart:
    def __init__(self, log: Log, script: Script) -> None:
        self._log, self._script = log, script

    def __getattr__(self, operation: str):
        if operation.startswith("__"):
            raise AttributeError(operation)
        return Operation(f"chart.{operation}", self._log, self._script)


class FakeClock:
    """Stands in for the `time` module: waits are recorded, never slept."""

    def __init__(self, log: Log, start: float = 1_000_000.0) -> None:
        self.log, self.now = log, start

    def sleep(self, seconds: float) -> None:
        self.log.record("sleep", (seconds,), {})
        self.now += seconds

    def time(self) -> float:
        return self.now


@dataclass
class Host:
    log: Log = field(default_factory=Log)
    script: Script = field(default_factory=Script)

    def __post_init__(self) -> None:
        self.spin_pilot = RecordingModule("Spin_Pilot", self.log, self.script)
        self.zuze_rerar = RecordingModule("Zuze_Rerar", self.log, self.script)
        self.clock = FakeClock(self.log)
        self.charts: list[RecordingChart] = []

        def live_graph(*args, **kwargs):
            self.log.record("Zuze_Rerar.LiveGraph", args, kwargs)
            self.script.answer("Zuze_Rerar.LiveGraph", args, kwargs)  # may raise a scripted failure
            chart = RecordingChart(self.log, self.script)
            self.charts.append(chart)
            return chart

        self.zuze_rerar.LiveGraph = live_graph

    def answer(self, **answers: Any) -> Host:
        """Script answers by operation name: answer(max_bets=[...]) scripts
        Spin_Pilot.max_bets; chart operations are named chart_<operation>."""
        for name, value in answers.items():
            qualified = f"chart.{name[6:]}" if name.startswith("chart_") else f"Spin_Pilot.{name}"
            self.script.answers[qualified] = value
            self.script.positions.pop(qualified, None)
        return self


def install_placeholders(sys_modules: dict) -> None:
    """Makes `import Trio_Tempo` possible: the host's modules must exist."""
    placeholder = Host()
    sys_modules.setdefault("Spin_Pilot", placeholder.spin_pilot)
    sys_modules.setdefault("Zuze_Rerar", placeholder.zuze_rerar)
