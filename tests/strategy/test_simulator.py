"""The simulated run, the estimate over 1000 runs and the base-unit search."""
import contextlib
import math
import random
import sys
import traceback
from decimal import Decimal

import pytest
from native.reference import Trio_Tempo_Simulator as transcribed_run
from random_draws import CountingDraws, random_amount
from traced import Traced, traced_log


class ScriptedRandom:
    """Stands in for `random`: answers randint with scripted draws."""

    def __init__(self, draws):
        self.draws, self.calls = list(draws), []

    def randint(self, a, b):
        self.calls.append((a, b))
        return self.draws.pop(0)


class Delegating:
    """A `random` that is not the standard module: forces the interpreted run
    while drawing from the standard generator."""

    @staticmethod
    def randint(a, b):
        return random.randint(a, b)


def play(strategy, monkeypatch, draws, base_unit, initial_balance, goal, max_loss):
    scripted = ScriptedRandom(draws)
    monkeypatch.setattr(strategy, "random", scripted)
    return strategy.Trio_Tempo_Simulator(base_unit, initial_balance, goal, max_loss), len(scripted.calls)


MISS = 0


@pytest.mark.parametrize("draws, settings, answer, spins", [
    pytest.param([], (1, 100, 0, 50), "yes", 0, id="goal-zero"),
    pytest.param([], (1, 100, -3, 50), "yes", 0, id="goal-negative"),
    pytest.param([], (1, 100, 10, 0.5), "no", 0, id="max-loss-below-unit"),
    pytest.param([MISS], (1, 100, 10, 1), "no", 1, id="max-loss-equal-unit-one-miss"),
    pytest.param([2], (1, 100, 10, 50), "yes", 1, id="first-draw-hits-goal"),
    pytest.param([37 - 1, 0, 8], (1, 100, 6, 50), "yes", 3, id="two-misses-then-street-3"),
    pytest.param([4, 2], (1, 100, 9, 50), "yes", 2, id="street-2-is-a-miss-at-level-1"),
    pytest.param([MISS] * 5 + [16, 0, 2], (1, 1000, 10, 500), "yes", 8, id="level-6-hit-no-recovery"),
    pytest.param([2], (1, 100, 10.004, 50), "yes", 1, id="goal-rounds-to-10"),
    pytest.param([2, 2], (1, 100, 11.005, 50), "yes", 2, id="goal-11.005-rounds-up-to-11.01"),
    pytest.param([2], (1, 100, 10.995, 50), "yes", 1, id="goal-10.995-rounds-down-to-10.99"),
])
def test_run_plays_the_ladder(strategy, monkeypatch, draws, settings, answer, spins):
    assert play(strategy, monkeypatch, draws, *settings) == (answer, spins)


@pytest.mark.parametrize("max_loss, spins", [
    # Losses in a row cost 1, 2, 3, 4, 10, 24, 48, 96: cumulative 1, 3, 6, 10, 20, 44, 92, 188.
    (1, 1), (2, 1), (3, 2), (6, 3), (10, 4), (19, 4), (20, 5), (44, 6), (91, 6), (92, 7), (188, 8),
])
def test_misses_climb_the_stakes(strategy, monkeypatch, max_loss, spins):
    assert play(strategy, monkeypatch, [MISS] * 20, 1, 1000, 10, max_loss) == ("no", spins)


def test_every_draw_is_randint_0_36(strategy, monkeypatch):
    scripted = ScriptedRandom([MISS, MISS, 7])
    monkeypatch.setattr(strategy, "random", scripted)
    strategy.Trio_Tempo_Simulator(1, 100, 6, 50)
    assert scripted.calls == [(0, 36)] * 3


def test_recovery_resets_to_one_unit(strategy, monkeypatch):
    # 100 - 1 - 2 - 3 + 12 = 106 recovers; the ladder starts again from 1:
    # misses of 1, 2, 3, 4 leave 96, short of the 100 - 6 + 10 the stake of 10 needs.
    assert play(strategy, monkeypatch, [MISS, MISS, 8] + [MISS] * 9, 1, 100, 7, 6) == ("no", 7)


def test_half_cent_unit_hit_at_level_3_adds_nothing(strategy, monkeypatch):
    # Stakes 0.01, 0.01, round(0.015, 2) == 0.01; per street round(0.01 / 3, 2) == 0.0.
    # The hit at level 3 is no recovery and keeps level 3 and its stake: the
    # fourth spin stakes 0.01 again (0.96 left), and its miss calls for 0.02, which no longer fits.
    answer, spins = play(strategy, monkeypatch, [MISS, MISS, 7] + [MISS] * 10, 0.005, 1, 1, 0.05)
    assert (answer, spins) == ("no", 4)


@pytest.mark.parametrize("draws", [[0], [4], [19], [36], [37 - 18]])
def test_zero_and_uncovered_numbers_miss(strategy, monkeypatch, draws):
    assert play(strategy, monkeypatch, draws + [MISS], 1, 100, 10, 1) == ("no", 1)


def test_seeded_generator_repeats_the_answer(strategy):
    answers = []
    for _ in range(2):
        random.seed(7)
        answers.append([strategy.Trio_Tempo_Simulator(1, 100, 10, 50) for _ in range(50)])
    assert answers[0] == answers[1] and set(answers[0]) == {"yes", "no"}


@pytest.mark.parametrize("base_unit", [0, 0.0, 0.004, -1, -0.5, 0.0049999])
def test_a_base_unit_that_rounds_to_no_stake_is_refused(strategy, base_unit):
    with pytest.raises(ValueError, match=r"^base_unit must be an amount that rounds to 0\.01 or more") as error:
        strategy.Trio_Tempo_Simulator(base_unit, 100, 10, 50)
    assert repr(base_unit) in str(error.value)


@pytest.mark.parametrize("settings", [("1", 100, 10, 50), (1, None, 10, 50), (1, 100, "10", 50), (1, 100, 10, [])])
def test_arguments_of_the_wrong_type_raise_type_error(strategy, settings):
    with pytest.raises(TypeError) as error:
        strategy.Trio_Tempo_Simulator(*settings)
    assert traceback.extract_tb(error.tb)[-1].name == "Trio_Tempo.Trio_Tempo_Simulator"


def test_a_random_without_randint_fails_the_draw(strategy, monkeypatch):
    monkeypatch.setattr(strategy, "random", object())
    with pytest.raises(AttributeError, match="randint"):
        strategy.Trio_Tempo_Simulator(1, 100, 10, 50)
    assert strategy.Trio_Tempo_Simulator(1, 100, 0, 50) == "yes"  # no draw, no failure


# --- the native run against the interpreted one ---------------------------

DIFFERENTIAL_SETTINGS = [
    (1, 100, 10, 50), (1, 1000, 200, 500), (0.5, 500, 100, 200), (1, 10000, 2000, 5000),
    (2, 100.0, 10.0, 50.0), (1.5, 100, 10, 50.25), (2.675, 500, 100, 300), (0.005, 10, 1, 5),
    (0.015, 20, 2, 10), (1.005, 100.004, 10.004, 50.006), (0.125, 10.125, 2.375, 5.625),
    (0.01, 5, 1, 4), (0.333, 33.333, 3.337, 20.001), (3, 1000, 300, 900), (1, 100, 0, 50),
    (1, 100, -5, 50), (1, 100, 10, 0.5), (1, 100, 10, 1), (1000.0, 1e6, 1e5, 5e5),
    (2**20, 2**36, 2**30, 2**35), (1, -50.0, 10, 100), (1, 2**40, 10, 50), (0.1, 0.3, 0.7, 0.2),
]


def native_and_interpreted(strategy, monkeypatch, function, seed, runs=3):
    """Answers and generator states of `runs` calls, natively and interpreted."""
    outcomes = []
    for bound in (random, Delegating):
        monkeypatch.setattr(strategy, "random", bound)
        random.seed(seed)
        answers = [function() for _ in range(runs)]
        outcomes.append((answers, random.getstate()))
    return outcomes


@pytest.mark.parametrize("settings", DIFFERENTIAL_SETTINGS, ids=str)
def test_native_run_matches_interpreted_run(strategy, monkeypatch, settings):
    for seed in (0, 1, 2024, 10**12 + 39):
        native, interpreted = native_and_interpreted(
            strategy, monkeypatch, lambda: strategy.Trio_Tempo_Simulator(*settings), seed)
        assert native == interpreted, f"seed {seed}"


@pytest.mark.parametrize("settings", DIFFERENTIAL_SETTINGS[:12], ids=str)
def test_native_estimate_matches_interpreted_estimate(strategy, monkeypatch, settings):
    native, interpreted = native_and_interpreted(
        strategy, monkeypatch, lambda: strategy.Trio_Tempo_Percentage(*settings, "user", True), 99, runs=1)
    assert native == interpreted


def test_random_settings_match(strategy, monkeypatch):
    chooser = random.Random(5)

    def amount(scale):
        return random_amount(chooser, scale)

    for case in range(150):
        settings = (max(amount(20), 0.01), amount(3000), amount(300) - chooser.choice([0, 0, 50]), amount(2000))
        native, interpreted = native_and_interpreted(
            strategy, monkeypatch, lambda: strategy.Trio_Tempo_Simulator(*settings), case)
        assert native == interpreted, settings


class CountingBits(random.Random):
    """A generator whose getrandbits is observed; the draw must go through it."""

    def __init__(self, seed, seen):
        self.seen = seen
        super().__init__(seed)

    def getrandbits(self, k):
        self.seen.append(k)
        return super().getrandbits(k)


def tamper(kind, monkeypatch, seen):
    if kind == "randint of the module":
        monkeypatch.setattr(random, "randint", lambda a, b: seen.append((a, b)) or 2)
    elif kind == "randrange of the class":
        monkeypatch.setattr(random.Random, "randrange", lambda self, a, b: seen.append((a, b)) or 2)
    elif kind == "_randbelow of the instance":
        monkeypatch.setattr(random._inst, "_randbelow", lambda n: seen.append(n) or 1, raising=False)
    elif kind == "subclass overriding getrandbits":
        monkeypatch.setattr(random, "randint", CountingBits(3, seen).randint)


@pytest.mark.parametrize("kind, first_call", [
    ("randint of the module", (0, 36)), ("randrange of the class", (0, 37)),
    ("_randbelow of the instance", 37), ("subclass overriding getrandbits", 6),
])
def test_a_rebound_draw_is_called_as_it_is(strategy, kind, first_call, monkeypatch):
    seen = []
    tamper(kind, monkeypatch, seen)
    state = random.getstate()
    strategy.Trio_Tempo_Simulator(1, 100, 10, 50)
    assert seen and seen[0] == first_call
    if kind != "_randbelow of the instance":
        assert random.getstate() == state  # the standard generator was not touched


# --- the interpreter's calls, in the interpreter's order --------------------

@pytest.mark.parametrize("settings, draws", [
    pytest.param((Traced(1), Traced(100), Traced(10), Traced(50)), [MISS, MISS, 8, MISS, 2, 5], id="cycles"),
    pytest.param((Traced(1), Traced(1000), Traced(10), Traced(500)), [MISS] * 5 + [16, MISS, MISS, 17] + [2] * 9,
                 id="six-streets"),
    pytest.param((Traced(0.5), 100, 10, 50), [MISS, 4, 2, 2], id="traced-unit"),
    pytest.param((1, Traced(100), 10.25, Traced(50)), [MISS, MISS, 7, 3] * 4, id="traced-balance"),
    # The credit is added in place: a Decimal balance takes no float credit.
    pytest.param((1, Decimal(100), Decimal(10), Decimal(50)), [2], id="decimal-balance"),
])
def test_the_interpreted_run_makes_the_interpreters_calls_in_its_order(strategy, monkeypatch, settings, draws):
    def module_run():
        monkeypatch.setattr(strategy, "random", ScriptedRandom(draws))
        return strategy.Trio_Tempo_Simulator(*settings)

    transcribed = traced_log(lambda: transcribed_run(*settings, rng=ScriptedRandom(draws)))
    base_unit = settings[0]
    if isinstance(base_unit, Traced):
        # The module refuses a base unit that moves nothing, right after the set-up's roundings.
        roundings = sum(isinstance(amount, Traced) for amount in settings)
        transcribed[1].insert(roundings, (">", round(float(base_unit), 2), 0.0))
    assert traced_log(module_run) == transcribed
    assert transcribed[1] or transcribed[0][0] is TypeError  # something was traced, or the credit refused


@pytest.mark.parametrize("base_unit", [math.nan, Traced(math.nan)])
def test_a_nan_base_unit_is_no_stake(strategy, base_unit):
    for call in (lambda: strategy.Trio_Tempo_Simulator(base_unit, 100, 10, 50),
                 lambda: strategy.Trio_Tempo_Percentage(base_unit, 100, 10, 50, "user", True)):
        with pytest.raises(ValueError, match=r"^base_unit must be an amount that rounds to 0\.01 or more.*nan"):
            call()


# --- what the native run must prove before it draws ----------------------------

def _randint_without_its_last_number(self, a, b):
    return self.randrange(a, b)


OTHER_RANDINT = _randint_without_its_last_number.__code__.replace(co_name="randint", co_qualname="Random.randint")


def _lookup_with_other_bits(self, name):
    value = object.__getattribute__(self, name)
    return (lambda k: value(k) ^ 1) if name == "getrandbits" else value


CHAIN_CHANGES = {
    "randrange's defaults": lambda patch: patch.setattr(random.Random.randrange, "__defaults__", (None, 2)),
    "randint's code, same names": lambda patch: patch.setattr(random.Random.randint, "__code__", OTHER_RANDINT),
    "attribute lookup of the class": lambda patch: patch.setattr(random.Random, "__getattribute__",
                                                                 _lookup_with_other_bits, raising=False),
    "the module's _index": lambda patch: patch.setattr(random, "_index", lambda x: 19 if x == 37 else x),
}


@pytest.mark.parametrize("change", CHAIN_CHANGES)
def test_a_changed_draw_chain_plays_as_the_interpreter_plays_it(strategy, monkeypatch, change):
    CHAIN_CHANGES[change](monkeypatch)
    native, interpreted = native_and_interpreted(
        strategy, monkeypatch, lambda: strategy.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True), 11, runs=1)
    assert native == interpreted


class TraceObserver:
    def __init__(self):
        self.draws = 0

    def __call__(self, frame, event, arg):
        if event == "call" and frame.f_code is random.Random.randint.__code__:
            self.draws += 1

    @contextlib.contextmanager
    def watching(self, kind):
        if kind == "monitoring":
            tool = sys.monitoring.PROFILER_ID
            sys.monitoring.use_tool_id(tool, "draw counter")
            sys.monitoring.register_callback(tool, sys.monitoring.events.PY_START, self.started)
            sys.monitoring.set_events(tool, sys.monitoring.events.PY_START)
            try:
                yield
            finally:
                sys.monitoring.set_events(tool, 0)
                sys.monitoring.register_callback(tool, sys.monitoring.events.PY_START, None)
                sys.monitoring.free_tool_id(tool)
            return
        install = sys.settrace if kind == "trace" else sys.setprofile
        install(self)
        try:
            yield
        finally:
            install(None)

    def started(self, code, offset):
        if code is random.Random.randint.__code__:
            self.draws += 1


@pytest.mark.parametrize("kind", ["trace", "profile", "monitoring"])
@pytest.mark.parametrize("call", [
    lambda T: T.Trio_Tempo_Simulator(1, 1000, 100, 500),
    lambda T: T.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True),
], ids=["simulator", "estimate"])
def test_a_debugger_or_profiler_sees_every_draw(strategy, monkeypatch, kind, call):
    observer = TraceObserver()
    random.seed(8)
    with observer.watching(kind):
        answer = call(strategy)
    state = random.getstate()

    counting = CountingDraws()
    monkeypatch.setattr(strategy, "random", counting)
    random.seed(8)
    assert call(strategy) == answer and random.getstate() == state
    assert observer.draws == counting.draws > 0
