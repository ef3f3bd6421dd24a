"""A live run that fails at any host operation ends with that failure, leaks
nothing and leaves nothing behind; complete and refused runs leak nothing."""
import contextlib
import types

import pytest

from leak_check import assert_no_leak, raising
from live_table import ScriptedTable, play
from recording_host import Host


class HostFailure(Exception):
    pass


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


@pytest.fixture(autouse=True)
def today(strategy, monkeypatch):
    monkeypatch.setattr(strategy, "datetime", FixedDatetime)


@contextlib.contextmanager
def bound(strategy, host):
    """The host bound into the namespace for one run only, so that nothing
    of the run stays reachable after it."""
    names = ("Spin_Pilot", "Zuze_Rerar", "time")
    before = [getattr(strategy, name) for name in names]
    for name, value in zip(names, (host.spin_pilot, host.zuze_rerar, host.clock)):
        setattr(strategy, name, value)
    try:
        yield host
    finally:
        for name, value in zip(names, before):
            setattr(strategy, name, value)


def every_operation_run(strategy, failing=None):
    """A fresh host; its log after the run, or after the run failed."""
    host = Host()
    ScriptedTable(host, results=[0] * 7 + [17, 17])
    host.answer(is_light=[True, False], optimize_bet_placement=["Old way", ([1, 0], [0, 1]), ([1, 0], [0, 1])] * 3)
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
