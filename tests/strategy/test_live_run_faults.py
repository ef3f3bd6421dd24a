"""A live run that fails at any host operation ends with that failure, leaks
nothing and leaves nothing behind; complete and refused runs leak nothing."""
import pytest
from faults import EVERY_OPERATION, OPERATIONS, FixedDatetime, bound, every_operation_run
from leak_check import assert_no_leak, raising
from live_table import ScriptedTable, play
from recording_host import Host


@pytest.fixture(autouse=True)
def today(strategy, monkeypatch):
    monkeypatch.setattr(strategy, "datetime", FixedDatetime)


def test_the_run_calls_every_operation(strategy):
    assert sorted({call[0] for call in every_operation_run(strategy)}) == OPERATIONS


@pytest.mark.parametrize("failing", OPERATIONS)
def test_a_failing_operation_ends_the_run_and_leaves_nothing_behind(strategy, failing):
    fresh = every_operation_run(strategy)
    log = every_operation_run(strategy, failing)
    assert [call[0] for call in log].count(failing) == 1
    assert log == fresh[:len(log)]
    assert every_operation_run(strategy) == fresh
    assert_no_leak(lambda: every_operation_run(strategy, failing), rounds=3, calls=15, tolerance_blocks=20)


@pytest.mark.parametrize("changes", [
    dict(EVERY_OPERATION),
    dict(base_unit=1, initial_balance=1000, goal=5, max_loss=500, liveStats=True),
], ids=["Fibonacci", "Martingale"])
def test_complete_runs_leak_nothing(strategy, changes):
    def run():
        host = Host()
        ScriptedTable(host, results=[0] * 7 + [17, 17])
        with bound(strategy, host):
            play(strategy, **changes)
    assert_no_leak(run, rounds=3, calls=15, tolerance_blocks=20)


@pytest.mark.parametrize("changes", [
    dict(number="Labouchere"),
    dict(base_unit=0.001),
    dict(number=0, to_addr=None),
], ids=["unknown progression", "stake of nothing", "settings file missing"])
def test_refused_runs_leak_nothing(strategy, tmp_path, monkeypatch, changes):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    def run():
        host = Host()
        ScriptedTable(host)
        with bound(strategy, host):
            raising(play, strategy, **changes)()
    assert_no_leak(run, rounds=3, calls=30, tolerance_blocks=20)
