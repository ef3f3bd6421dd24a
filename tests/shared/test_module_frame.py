"""Loading the strategy module: namespace, calling rules, failures at import; the odds module's calling rules."""
import shutil
import subprocess
import types

import pytest

FUNCTIONS = [
    "get_street_number", "get_numbers_from_streets", "fibo", "read_data_from_file", "process_data",
    "Trio_Tempo_Strategy", "Trio_Tempo_Simulator", "Trio_Tempo_Percentage", "Trio_Tempo_Optimal_Base_Unit",
]


def test_namespace_holds_modules_and_functions_in_order(strategy):
    import datetime
    import json
    import os
    import random
    import time
    import tkinter
    import tkinter.messagebox

    import numpy

    names = list(vars(strategy))
    imported = ["Spin_Pilot", "np", "time", "random", "Zuze_Rerar", "os", "tk", "json", "messagebox", "datetime"]
    assert [n for n in names if n in imported or n in FUNCTIONS] == imported + FUNCTIONS
    assert (strategy.np, strategy.time, strategy.random, strategy.os, strategy.tk, strategy.json) == (
        numpy, time, random, os, tkinter, json)
    assert strategy.messagebox is tkinter.messagebox
    assert strategy.datetime is datetime.datetime


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_plain_builtins(strategy, name):
    function = getattr(strategy, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert function.__module__ == "Trio_Tempo"
    assert function.__doc__ is None
    assert function.__self__ is None


def test_second_import_is_the_same_module(strategy):
    import importlib

    assert importlib.import_module("Trio_Tempo") is strategy
    functions = [getattr(strategy, n) for n in FUNCTIONS]
    importlib.reload(strategy)
    assert [getattr(strategy, n) for n in FUNCTIONS] == functions


SIM = "Trio_Tempo_Simulator"


@pytest.mark.parametrize("args, kwargs, message", [
    ((1, 100, 10, 20, 5), {}, f"{SIM}() takes exactly 4 positional arguments (5 given)"),
    ((1, 100, 10), {}, f"{SIM}() takes exactly 4 positional arguments (3 given)"),
    ((), {}, f"{SIM}() takes exactly 4 positional arguments (0 given)"),
    ((1, 100), {"goal": 10}, f"{SIM}() takes exactly 4 positional arguments (3 given)"),
    ((), {"goal": 10, "max_loss": 1}, f"{SIM}() takes exactly 4 positional arguments (0 given)"),
    ((1,), {"goal": 10, "max_loss": 1}, f"{SIM}() takes exactly 4 positional arguments (1 given)"),
    ((1, 100, 10, 20, 5), {"goal": 1}, f"{SIM}() takes exactly 4 positional arguments (5 given)"),
    ((1, 100, 10, 20), {"level": 2}, f"{SIM}() got an unexpected keyword argument 'level'"),
    ((1, 100, 10, 20), {"base_unit": 1}, f"{SIM}() got multiple values for keyword argument 'base_unit'"),
    # A missing parameter is reported before a stray keyword.
    ((1, 100), {"goal": 10, "level": 2}, f"{SIM}() takes exactly 4 positional arguments (3 given)"),
])
def test_run_function_argument_errors(strategy, args, kwargs, message):
    with pytest.raises(TypeError) as error:
        strategy.Trio_Tempo_Simulator(*args, **kwargs)
    assert str(error.value) == message
    assert error.traceback[-1].name == "Trio_Tempo.Trio_Tempo_Simulator"


@pytest.mark.parametrize("name, count", [
    ("Trio_Tempo_Strategy", 11), ("Trio_Tempo_Percentage", 6), ("Trio_Tempo_Optimal_Base_Unit", 7),
])
def test_each_run_function_counts_its_own_parameters(strategy, name, count):
    with pytest.raises(TypeError, match=rf"^{name}\(\) takes exactly {count} positional arguments \(1 given\)$"):
        getattr(strategy, name)(1)


@pytest.mark.parametrize("call", [lambda T: T.fibo(n=5), lambda T: T.fibo(5, 6), lambda T: T.fibo()])
def test_one_object_functions_are_refused_by_the_interpreter(strategy, call):
    with pytest.raises(TypeError):
        call(strategy)


def test_traceback_entries_name_the_function(strategy):
    with pytest.raises(TypeError) as error:
        strategy.fibo("5")
    assert [entry.name for entry in error.traceback][-1] == "Trio_Tempo.fibo"


def test_namespace_names_are_looked_up_at_use(strategy, monkeypatch, tmp_path):
    # The built-ins are bound once, the modules are not: rebinding os changes
    # what read_data_from_file stats.
    stat_calls = []

    class FakeOs:
        @staticmethod
        def stat(path):
            stat_calls.append(path)
            return types.SimpleNamespace(st_size=0)

    monkeypatch.setattr(strategy, "os", FakeOs)
    assert strategy.read_data_from_file("nowhere") is None
    assert stat_calls == ["nowhere"]


def test_only_the_entry_point_is_exported(strategy):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    output = subprocess.run([nm, "-D", "--defined-only", strategy.__file__], capture_output=True, text=True,
                            check=True).stdout
    exported = [line.split()[-1] for line in output.splitlines() if line.split()[1] in "TDBRtdbr"]
    assert exported == ["PyInit_Trio_Tempo"]


IMPORT_WITHOUT_CHART = """
    import sys
    from recording_host import Host
    host = Host()
    sys.modules["Spin_Pilot"] = host.spin_pilot
    try:
        import Trio_Tempo
    except ModuleNotFoundError as error:
        import traceback
        print("first:", type(error).__name__, error.name)
        print("entry:", traceback.extract_tb(error.__traceback__)[-1].name)
    print("bound:", "Trio_Tempo" in sys.modules)
    sys.modules["Zuze_Rerar"] = host.zuze_rerar
    import Trio_Tempo
    print("second:", Trio_Tempo.fibo(6), Trio_Tempo.Zuze_Rerar is host.zuze_rerar)
"""


def test_import_fails_while_a_host_module_is_missing_and_succeeds_later(python):
    result = python(IMPORT_WITHOUT_CHART)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "first: ModuleNotFoundError Zuze_Rerar",
        "entry: init Trio_Tempo",
        "bound: False",
        "second: 8 True",
    ]


def test_failed_import_binds_nothing_after_the_missing_module(python):
    result = python("""
        import sys
        from recording_host import Host
        sys.modules["Spin_Pilot"] = Host().spin_pilot
        spec = __import__("importlib.util").util.find_spec("Trio_Tempo")
        import importlib.util
        module = importlib.util.module_from_spec(spec)
        try:
            spec.loader.exec_module(module)
        except ImportError:
            pass
        print(sorted(n for n in vars(module) if not n.startswith("__")))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['Spin_Pilot', 'np', 'random', 'time']"


def test_second_interpreter_is_refused(python):
    result = python("""
        import sys
        from recording_host import install_placeholders
        install_placeholders(sys.modules)
        import Trio_Tempo
        import _xxsubinterpreters as interpreters
        interpreter = interpreters.create(isolated=False)
        try:
            interpreters.run_string(interpreter, "import Trio_Tempo")
        except Exception as error:
            print(type(error).__name__, error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == ("RunFailedError <class 'ImportError'>: Interpreter change detected - this module "
                                     "can only be loaded into one interpreter per process.")


def test_missing_builtin_fails_the_import(python):
    result = python("""
        import builtins, sys
        from recording_host import install_placeholders
        install_placeholders(sys.modules)
        saved = builtins.max
        del builtins.max
        try:
            import Trio_Tempo
        except NameError as error:
            print(error)
        builtins.max = saved
        import Trio_Tempo
        print(Trio_Tempo.fibo(3))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["name 'max' is not defined", "2"]


def test_missing_name_in_from_import(python):
    result = python("""
        import sys, types
        import numpy  # imports the real datetime first
        from recording_host import install_placeholders
        install_placeholders(sys.modules)
        sys.modules["datetime"] = types.ModuleType("datetime")
        try:
            import Trio_Tempo
        except ImportError as error:
            print(type(error).__name__, error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "ImportError cannot import name datetime"


@pytest.mark.parametrize("name, args, message", [
    ("solve", (1.0,) * 5, "solve() takes from 6 to 9 arguments (5 given)"),
    ("profile", (1.0,) * 11, "profile() takes from 6 to 10 arguments (11 given)"),
    ("ceiling", (), "ceiling() takes from 5 to 8 arguments (0 given)"),
    ("system_move", (0, (1,)), "system_move() takes 3 arguments (2 given)"),
    ("last_solve_statistics", (1,), "tabletop._odds.last_solve_statistics() takes no arguments (1 given)"),
])
def test_the_odds_module_counts_positional_arguments_behind_the_same_boundary(name, args, message):
    from tabletop import _odds

    with pytest.raises(TypeError) as error:
        getattr(_odds, name)(*args)
    assert str(error.value) == message
    if name != "last_solve_statistics":  # the interpreter itself refuses that call
        assert error.traceback[-1].name == f"tabletop._odds.{name}"
