"""The estimate over 1000 simulated runs and the search for the best base unit."""
import collections
import random
import signal
import threading
import traceback

import pytest
from pauses import AtPause
from tabletop.estimate import RUNS_PER_ESTIMATE, estimate_successes, is_eligible_base_unit

WAIT_ESTIMATE = "Please wait while calculating the probability ...\n"
WAIT_SEARCH = "Please wait while calculating the optimal base unit ...\n"


class FakeSimulator:
    """Answers the runs in turn (the last answer repeats) and records their arguments."""

    def __init__(self, *answers):
        self.answers, self.calls = list(answers), []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.answers[min(len(self.calls), len(self.answers)) - 1]


@pytest.mark.parametrize("answers, rate", [
    (["no"], 0.0), (["yes"], 100.0), (["yes"] + ["no"] * 999, 0.1), (["yes"] * 999 + ["no"], 99.9),
    (["yes", "no"] * 268 + ["no"] * 464, 26.8), (["Yes"], 0.0), (["yes "], 0.0), ([None], 0.0), ([1], 0.0),
])
def test_estimate_counts_the_exact_text_yes(strategy, monkeypatch, answers, rate):
    simulator = FakeSimulator(*answers)
    monkeypatch.setattr(strategy, "Trio_Tempo_Simulator", simulator)
    result = strategy.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True)
    assert result == rate and type(result) is float
    assert simulator.calls == [((1, 100, 10, 50), {})] * 1000


def test_estimate_looks_the_simulator_up_for_every_run(strategy, monkeypatch):
    later = FakeSimulator("yes")

    def first(*args):
        monkeypatch.setattr(strategy, "Trio_Tempo_Simulator", later)
        return "no"

    monkeypatch.setattr(strategy, "Trio_Tempo_Simulator", first)
    assert strategy.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True) == 99.9
    assert len(later.calls) == 999


@pytest.mark.parametrize("already_checked, printed", [
    (False, WAIT_ESTIMATE), (0, WAIT_ESTIMATE), ("", WAIT_ESTIMATE), (True, ""), (1, ""), ("no", ""),
])
def test_estimate_prints_its_line_unless_already_checked(strategy, monkeypatch, capsys, already_checked, printed):
    monkeypatch.setattr(strategy, "Trio_Tempo_Simulator", FakeSimulator("yes"))
    strategy.Trio_Tempo_Percentage(1, 100, 10, 50, object(), already_checked)
    assert capsys.readouterr().out == printed


def test_estimate_error_from_a_run_reaches_the_caller(strategy):
    with pytest.raises(TypeError) as error:
        strategy.Trio_Tempo_Percentage("1", 100, 10, 50, "user", True)
    names = [entry.name for entry in traceback.extract_tb(error.tb)]
    assert names[-2:] == ["Trio_Tempo.Trio_Tempo_Percentage", "Trio_Tempo.Trio_Tempo_Simulator"]


def test_estimate_refuses_a_motionless_base_unit(strategy):
    with pytest.raises(ValueError, match="base_unit"):
        strategy.Trio_Tempo_Percentage(0.001, 100, 10, 50, "user", True)


def test_estimate_of_the_real_simulator_is_a_share_in_tenths(strategy):
    rate = strategy.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True)
    assert 0.0 < rate < 100.0 and round(rate * 10) == rate * 10


# --- the search -------------------------------------------------------------

class FakeEstimate:
    def __init__(self, rates):
        self.rates, self.calls = rates, []

    def __call__(self, *args, **kwargs):
        self.calls.append((args, kwargs))
        return self.rates[args[0]]


def search(strategy, host, monkeypatch, candidates, rates, initial_balance=100, goal=4, max_loss=50):
    estimate = FakeEstimate(rates)
    monkeypatch.setattr(strategy, "Trio_Tempo_Percentage", estimate)
    host.answer(get_base_units=lambda *args: candidates)
    answer = strategy.Trio_Tempo_Optimal_Base_Unit("casino", "table", "EUR", initial_balance, goal, max_loss, "user")
    return answer, [args[0] for args, _ in estimate.calls]


@pytest.mark.parametrize("candidates, rates, bounds, answer, estimated", [
    ([1, 2, 5], {1: 40.0, 2: 55.5}, (100, 4, 50), (2, 55.5), [1, 2]),
    ([1, 2, 3], {1: 40.0, 2: 55.5, 3: 55.5}, (100, 4, 50), (2, 55.5), [1, 2, 3]),
    ([60, 70], {}, (100, 100, 50), (60, 0.0), []),
    ([5], {5: 12.5}, (5, 5, 5), (5, 12.5), [5]),
    ([1, 2], {1: 0.0, 2: 0.0}, (100, 4, 50), (1, 0.0), [1, 2]),
    ([0.004, 0, -1, 1], {1: 3.0}, (100, 4, 50), (1, 3.0), [1]),
    ((2.5, 1.5), {2.5: 7.0, 1.5: 9.0}, (100, 4, 50), (1.5, 9.0), [2.5, 1.5]),
], ids=["one-too-big", "tie-first-wins", "none-eligible", "equal-to-all-bounds", "all-zero",
        "motionless-units-ineligible", "tuple-of-floats"])
def test_search_picks_the_best_eligible_unit(strategy, host, monkeypatch, capsys, candidates, rates, bounds,
                                             answer, estimated):
    initial_balance, goal, max_loss = bounds
    result, called = search(strategy, host, monkeypatch, candidates, rates, initial_balance, goal, max_loss)
    assert result == answer and type(result) is tuple and result[0] is candidates[candidates.index(answer[0])]
    assert called == estimated
    assert host.log.simple() == [("Spin_Pilot.get_base_units", "casino", "table", "EUR")]
    assert capsys.readouterr().out == WAIT_SEARCH


def test_search_hands_every_estimate_the_settings_positionally(strategy, host, monkeypatch):
    estimate = FakeEstimate({1: 1.0})
    monkeypatch.setattr(strategy, "Trio_Tempo_Percentage", estimate)
    host.answer(get_base_units=lambda *args: [1])
    user = object()
    strategy.Trio_Tempo_Optimal_Base_Unit("c", "t", "EUR", 100, 4, 50, user)
    assert estimate.calls == [((1, 100, 4, 50, user, True), {})]


def test_search_of_nothing_fails_after_its_line(strategy, host, capsys):
    host.answer(get_base_units=lambda *args: [])
    with pytest.raises(ValueError, match="max\\(\\) iterable argument is empty") as error:
        strategy.Trio_Tempo_Optimal_Base_Unit("c", "t", "EUR", 100, 4, 50, "user")
    assert capsys.readouterr().out == WAIT_SEARCH
    assert traceback.extract_tb(error.tb)[-1].name == "Trio_Tempo.Trio_Tempo_Optimal_Base_Unit"


@pytest.mark.parametrize("answer, error", [
    (RuntimeError("host down"), RuntimeError), (5, TypeError), ([1, "x"], TypeError),
    ({1, 2}, TypeError),  # can be walked, not indexed
])
def test_search_errors_reach_the_caller(strategy, host, monkeypatch, answer, error):
    monkeypatch.setattr(strategy, "Trio_Tempo_Percentage", FakeEstimate({1: 1.0, 2: 2.0}))
    host.answer(get_base_units=lambda *args: answer)
    with pytest.raises(error):
        strategy.Trio_Tempo_Optimal_Base_Unit("c", "t", "EUR", 100, 4, 50, "user")


def test_search_with_the_real_estimate_prints_one_line(strategy, host, capsys):
    host.answer(get_base_units=lambda *args: [1, 2, 100])
    unit, rate = strategy.Trio_Tempo_Optimal_Base_Unit("c", "t", "EUR", 100, 10, 50, "user")
    assert unit in (1, 2) and 0.0 < rate <= 100.0
    assert capsys.readouterr().out == WAIT_SEARCH


class Stop(Exception):
    pass


@pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="needs signals sent to a thread")
def test_a_signal_handler_sees_the_generator_where_the_runs_have_left_it(strategy):
    # Native runs, holding the interpreter's lock; the signal comes at their
    # third pause after their first draws, long before the last run on any
    # machine.
    # The handler must find the generator advanced by the runs played so far,
    # and what it leaves is what the caller finds.
    seen = []

    def handler(signum, frame):
        seen.append(random.getstate())
        random.random()
        seen.append(random.getstate())
        raise Stop

    random.seed(5)
    before = random.getstate()
    previous = signal.signal(signal.SIGALRM, handler)
    try:
        with pytest.raises(Stop) as stopped, \
                AtPause(lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGALRM),
                        when=lambda: random.getstate() != before):
            strategy.Trio_Tempo_Percentage(0.01, 10000, 2000, 5000, "u", True)
    finally:
        signal.signal(signal.SIGALRM, previous)
    assert [entry.name for entry in stopped.traceback][-2:] == ["Trio_Tempo.Trio_Tempo_Percentage", "handler"]
    assert seen[0] != before and random.getstate() == seen[1]


# --- what the commands know of the estimate and the search ---------------------------

def test_the_success_count_of_every_estimate_is_read_back(strategy, monkeypatch):
    for successes in range(RUNS_PER_ESTIMATE + 1):
        simulator = FakeSimulator(*["yes"] * successes, *["no"] * (RUNS_PER_ESTIMATE - successes), "no")
        monkeypatch.setattr(strategy, "Trio_Tempo_Simulator", simulator)
        rate = strategy.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True)
        assert len(simulator.calls) == RUNS_PER_ESTIMATE
        assert estimate_successes(rate) == successes


@pytest.mark.parametrize("rate", [0.05, 100.1, -0.1, 12.34])
def test_a_rate_no_estimate_gives_is_refused(rate):
    with pytest.raises(ValueError, match="not a share of 1000 runs"):
        estimate_successes(rate)


@pytest.mark.parametrize("candidates, bounds", [
    ([0.5, 1, 2, 5, 60], (100, 4, 50)),
    ([5, 5.0, 5.001, 4.999], (5, 5, 5)),
    ([0.004, 0.005, 0.006, 0, -1, 0.01], (100, 4, 50)),
    ([1, 2, 3], (2, 100, 100)), ([1, 2, 3], (100, 100, 2)), ([1, 2, 3], (-1, -1, -1)),
    ([float("nan"), float("inf"), 1], (100, 4, 50)),
])
def test_the_commands_eligibility_is_the_searchs(strategy, host, monkeypatch, candidates, bounds):
    initial_balance, goal, max_loss = bounds
    _, estimated = search(strategy, host, monkeypatch, candidates, collections.defaultdict(float), initial_balance,
                          goal, max_loss)
    eligible = [unit for unit in candidates if is_eligible_base_unit(unit, initial_balance, goal, max_loss)]
    assert [id(unit) for unit in estimated] == [id(unit) for unit in eligible]
