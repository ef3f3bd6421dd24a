"""Successful and failing calls of the strategy's functions leak nothing.
Whole live runs are checked with the host's faults (test_live_run_faults.py),
the installer's functions beside its tests (installer/test_leaks.py)."""
import threading
import types

import pytest
from leak_check import assert_no_leak, raising


@pytest.mark.parametrize("action", [
    lambda T: T.get_street_number(17),
    lambda T: T.get_street_number(2.5),
    lambda T: T.get_numbers_from_streets([1, 5, 12, 0]),
    lambda T: T.fibo(90),
    lambda T: raising(T.get_street_number, "x")(),
    lambda T: raising(T.get_numbers_from_streets, [1, None])(),
    lambda T: raising(T.fibo, 3.0)(),
    lambda T: raising(T.fibo, "3")(),
    lambda T: raising(T.Trio_Tempo_Simulator, 1, 2, 3, 4, 5)(),
    lambda T: raising(T.Trio_Tempo_Simulator, 1, 2, goal=3)(),
    lambda T: raising(T.Trio_Tempo_Simulator, 1, 2, 3, 4, base_unit=3)(),
    lambda T: raising(T.Trio_Tempo_Simulator, 1, 2, 3, 4, level=3)(),
    lambda T: raising(T.process_data, None)(),
    lambda T: raising(T.read_data_from_file, "/nonexistent/form_data.txt")(),
], ids=lambda a: "")
def test_no_leak(strategy, action):
    assert_no_leak(lambda: action(strategy))


@pytest.mark.parametrize("content", ['{"trio_tempo_prog": "Fibonacci", "other": [1, 2.5]}', "", "{", "[1]"])
def test_settings_file_readers_leak_nothing(strategy, tmp_path, content):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    assert_no_leak(raising(lambda: strategy.process_data(strategy.read_data_from_file(str(path)))), calls=100)


class Delegating:
    """Not the standard `random`: the simulated runs go through the interpreter."""

    @staticmethod
    def randint(a, b):
        import random
        return random.randint(a, b)


@pytest.mark.parametrize("action", [
    lambda T: T.Trio_Tempo_Simulator(1, 100, 10, 50),
    lambda T: T.Trio_Tempo_Simulator(0.5, 100.0, 10.25, 50),
    lambda T: raising(T.Trio_Tempo_Simulator, "1", 1, 1, 1)(),
    lambda T: raising(T.Trio_Tempo_Simulator, 0.001, 100, 10, 50)(),
    lambda T: T.Trio_Tempo_Percentage(1, 100, 5, 10, "user", True),
], ids=["native-int", "native-float", "type-error", "motionless", "estimate"])
def test_simulated_runs_leak_nothing(strategy, action):
    assert_no_leak(lambda: action(strategy), calls=20)


def test_interpreted_runs_leak_nothing(strategy, monkeypatch):
    monkeypatch.setattr(strategy, "random", Delegating)
    assert_no_leak(lambda: strategy.Trio_Tempo_Simulator(1, 100, 10, 50), calls=50)


@pytest.mark.parametrize("candidates", [[1, 2, 500], [0.001, 1], [], None])
def test_search_leaks_nothing(strategy, monkeypatch, candidates):
    monkeypatch.setattr(strategy, "Spin_Pilot", types.SimpleNamespace(get_base_units=lambda *args: candidates))
    search = raising(strategy.Trio_Tempo_Optimal_Base_Unit, "c", "t", "EUR", 100, 5, 10, "u")
    assert_no_leak(search, rounds=3, calls=5)


@pytest.mark.threaded
def test_runs_that_pause_leak_nothing(strategy):
    # Beside another thread the native runs pause every half switch interval,
    # handing the generator back and taking it again.
    idle = threading.Event()
    other = threading.Thread(target=idle.wait)
    other.start()
    try:
        assert_no_leak(lambda: strategy.Trio_Tempo_Percentage(1, 10000, 2000, 5000, "user", True), calls=5)
    finally:
        idle.set()
        other.join()
