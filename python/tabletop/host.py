"""Module objects ``Spin_Pilot`` and ``Zuze_Rerar`` for one ``Table``, with the host's call forms.

The strategy module imports both once per process and looks each operation up
on the module object at the moment of the call. ``install`` therefore keeps
the module objects it registered and, when called again, points the same
objects at the new table: a ``Trio_Tempo`` loaded earlier sees the new table
at its next call.
"""

from __future__ import annotations

import functools
import sys
import types
from collections.abc import Callable
from pathlib import Path
from typing import Any

from .live_chart import LiveGraph, RunMarks
from .run_records import DEFAULT_SENDER
from .table import Table

SPIN_PILOT = "Spin_Pilot"
ZUZE_RERAR = "Zuze_Rerar"
_MARK = "__tabletop_host__"

Call = tuple[str, tuple[Any, ...], dict[str, Any]]


class HostBinding:
    """What the module functions delegate to; replaced in place by ``bind``."""

    def __init__(self, table: Table, *, show_chart: bool = False, record: bool = False) -> None:
        self.table = table
        self.show_chart = show_chart
        self.record = record
        self.calls: list[Call] = []
        self.charts: list[LiveGraph] = []
        self.chart_marks: Callable[[], RunMarks | None] | None = None  # what the charts show of the run's end

    def note(self, name: str, args: tuple[Any, ...], kwargs: dict[str, Any] | None = None) -> None:
        if self.record:
            self.calls.append((name, args, dict(kwargs or {})))


def _spin_pilot_functions(binding: HostBinding) -> dict[str, Callable[..., Any]]:
    def recorded(function: Callable[..., Any]) -> Callable[..., Any]:
        name = function.__name__

        @functools.wraps(function)
        def operation(*args: Any, **kwargs: Any) -> Any:
            binding.note(name, args, kwargs)
            return function(*args, **kwargs)

        operation.__qualname__ = name
        return operation

    def max_bets(casino, table):
        return binding.table.max_bets

    def is_light(casino, table):
        return binding.table.is_light()

    def mute(casino, table):
        binding.table.mute()

    def speak_message():
        binding.table.speak_message()

    def can_I_bet(casino, table):
        return binding.table.can_i_bet()

    def bet_time_closed(casino, table):
        return binding.table.bet_time_closed()

    def result_check(casino, table, position):
        return binding.table.result_check(position)

    def find_best_combination(casino, table, currency, amount, version):
        return binding.table.find_best_combination(amount)

    def click_at_base_unit(casino, table, currency, chip, balance, initial_balance, version):
        binding.table.select_chip(chip)

    def click_on_triple(casino, table, street):
        binding.table.place_on_street(street)

    def click_at_repeat(casino, table, initial_balance, version):
        binding.table.repeat()

    def click_at_double(casino, table, initial_balance, version):
        binding.table.double()

    def optimize_bet_placement(casino, table, currency, n_streets, stake, version):
        return binding.table.optimize_bet_placement(n_streets, stake)

    def format_time(seconds):
        return binding.table.format_time(seconds)

    def save_balance(series):
        return binding.table.reports.save_balance(series)

    def save_data(record):
        return binding.table.reports.save_data(record)

    def send_email(
        casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal, duration,
        strategy_name, *, from_addr=DEFAULT_SENDER,
    ):
        return binding.table.reports.send_email(
            casino, table, to_addr, outcome, currency, base_unit, initial_balance, balance, goal, duration,
            strategy_name, from_addr,
        )

    def get_base_units(casino, table, currency):
        return binding.table.get_base_units()

    functions = [
        max_bets, is_light, mute, speak_message, can_I_bet, bet_time_closed, result_check,
        find_best_combination, click_at_base_unit, click_on_triple, click_at_repeat, click_at_double,
        optimize_bet_placement, format_time, save_balance, save_data, send_email, get_base_units,
    ]
    return {function.__name__: recorded(function) for function in functions}


def _zuze_rerar_class(binding: HostBinding) -> type[LiveGraph]:
    class BoundLiveGraph(LiveGraph):
        """``LiveGraph(title, name, icon, initial_balance)`` drawing into the bound table's output folder."""

        def __init__(self, title: Any, name: Any, icon: Any, initial_balance: Any) -> None:
            binding.note("LiveGraph", (title, name, icon, initial_balance))
            super().__init__(
                title, name, icon, initial_balance,
                output_dir=binding.table.reports.output_dir, show=binding.show_chart, marks=binding.chart_marks,
            )
            binding.charts.append(self)

        def update_graph(self, name: Any, xs: Any, ys: Any, stake: Any) -> None:
            binding.note("update_graph", (name, list(xs), list(ys), stake))
            super().update_graph(name, xs, ys, stake)

        def keep_alive(self) -> None:
            binding.note("keep_alive", ())
            super().keep_alive()

        def run(self) -> Path:
            binding.note("run", ())
            return super().run()

    BoundLiveGraph.__name__ = BoundLiveGraph.__qualname__ = "LiveGraph"
    return BoundLiveGraph


def build_modules(
    table: Table, *, show_chart: bool = False, record: bool = False
) -> tuple[types.ModuleType, types.ModuleType]:
    """Fresh ``Spin_Pilot`` and ``Zuze_Rerar`` module objects for ``table`` (not registered)."""
    binding = HostBinding(table, show_chart=show_chart, record=record)
    spin_pilot = types.ModuleType(SPIN_PILOT, "Stand-in for the host's table module, on a simulated table.")
    zuze_rerar = types.ModuleType(ZUZE_RERAR, "Stand-in for the host's live chart module.")
    for module in (spin_pilot, zuze_rerar):
        setattr(module, _MARK, binding)
    for name, function in _spin_pilot_functions(binding).items():
        function.__module__ = SPIN_PILOT
        setattr(spin_pilot, name, function)
    zuze_rerar.LiveGraph = _zuze_rerar_class(binding)
    zuze_rerar.LiveGraph.__module__ = ZUZE_RERAR
    return spin_pilot, zuze_rerar


def binding_of(module: types.ModuleType) -> HostBinding:
    """The binding (table, recorded calls, charts created) behind a module built here."""
    binding = getattr(module, _MARK, None)
    if not isinstance(binding, HostBinding):
        raise TypeError(f"{module!r} is not a tabletop host module")
    return binding


def bind(module: types.ModuleType, table: Table, *, show_chart: bool | None = None, record: bool | None = None) -> None:
    """Point an existing pair of host modules at another table; clears recorded calls and charts."""
    binding = binding_of(module)
    binding.table = table
    if show_chart is not None:
        binding.show_chart = show_chart
    if record is not None:
        binding.record = record
    binding.calls.clear()
    binding.charts.clear()
    binding.chart_marks = None


def install(
    table: Table, *, show_chart: bool = False, record: bool = False
) -> tuple[types.ModuleType, types.ModuleType]:
    """Register ``Spin_Pilot`` and ``Zuze_Rerar`` for ``table`` in ``sys.modules``; answer them.

    When tabletop modules are already registered, the same objects are kept
    and bound to ``table`` (see the module docstring); foreign modules of
    those names are replaced.
    """
    registered = sys.modules.get(SPIN_PILOT)
    chart_module = sys.modules.get(ZUZE_RERAR)
    if (
        registered is not None
        and chart_module is not None
        and getattr(registered, _MARK, None) is not None
        and getattr(registered, _MARK, None) is getattr(chart_module, _MARK, None)
    ):
        bind(registered, table, show_chart=show_chart, record=record)
        return registered, chart_module
    spin_pilot, zuze_rerar = build_modules(table, show_chart=show_chart, record=record)
    sys.modules[SPIN_PILOT] = spin_pilot
    sys.modules[ZUZE_RERAR] = zuze_rerar
    return spin_pilot, zuze_rerar


def load_strategy(table: Table, *, show_chart: bool = False) -> Any:
    """Trio_Tempo with the host's modules standing in for this table."""
    spin_pilot, zuze_rerar = install(table, show_chart=show_chart)
    import Trio_Tempo

    # A module loaded before (in a process that had other host modules) looks
    # them up in its namespace: bind this table's there.
    Trio_Tempo.Spin_Pilot, Trio_Tempo.Zuze_Rerar = spin_pilot, zuze_rerar
    Trio_Tempo.time = table.clock  # the strategy waits on the table's clock
    return Trio_Tempo


def uninstall() -> None:
    """Remove tabletop host modules from ``sys.modules`` (foreign ones are left alone)."""
    for name in (SPIN_PILOT, ZUZE_RERAR):
        module = sys.modules.get(name)
        if module is not None and getattr(module, _MARK, None) is not None:
            del sys.modules[name]
