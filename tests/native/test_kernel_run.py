"""The native simulated run gives the interpreter's answer and leaves the
interpreter's generator exactly where the interpreter's run leaves it."""

import ctypes
import random

import pytest
from random_draws import random_amount
from reference import Trio_Tempo_Percentage, Trio_Tempo_Simulator

# (base_unit, initial_balance, goal, max_loss)
SETTINGS = [
    pytest.param((1, 10000, 2000, 5000), id="ints-standard"),
    pytest.param((1, 100, 10, 50), id="ints-small"),
    pytest.param((1, 100, 10, 1), id="max-loss-equal-unit"),
    pytest.param((1, 100, 10, 0.5), id="max-loss-below-unit"),
    pytest.param((1, 100, 0, 50), id="goal-zero"),
    pytest.param((1, 100, -5, 50), id="goal-negative"),
    pytest.param((0.5, 100.0, 10.0, 50.0), id="floats"),
    pytest.param((1, 100.5, 10, 50.25), id="mixed-int-float"),
    pytest.param((2.675, 500, 100, 300), id="tie-2.675"),
    pytest.param((0.005, 10, 1, 5), id="tie-0.005"),
    pytest.param((0.015, 20, 2, 10), id="tie-0.015"),
    pytest.param((1.005, 100, 10.004, 50), id="tie-1.005-goal-10.004"),
    pytest.param((1, 100, 0.004, 50), id="goal-rounds-to-zero"),
    pytest.param((1, 100, 10, 2.996), id="max-loss-rounds-up"),
    pytest.param((0.125, 10.125, 2.375, 5.625), id="binary-ties"),
    pytest.param((0.1, 0.3, 0.7, 0.2), id="inexact-tenths"),
    pytest.param((0.333, 33.333, 3.337, 20.001), id="three-decimals"),
    pytest.param((0.01, 5, 1, 4), id="one-cent-unit"),
    pytest.param((0.07, 12.34, 1.11, 9.99), id="cents"),
    pytest.param((3, 1000, 300, 900), id="ints-deep-ladder"),
    pytest.param((1000.0, 1e6, 1e5, 5e5), id="large-floats"),
    pytest.param((12345.678, 1e9, 1e8, 5e8), id="very-large-floats"),
    pytest.param((2**20, 2**36, 2**30, 2**35), id="ints-near-bound"),
    pytest.param((123456.789, 6.8e10, 1.1e9, 6.0e10), id="floats-near-bound"),
    pytest.param((1, -50.0, 10, 100), id="negative-balance"),
    pytest.param((0.25, -0.001, 1, 10), id="negative-zero-balance"),
]

SEEDS = [0, 1, 2, 3, 17, 2024, 31337, 10**12 + 39]


def run_native(kernels, generator_state, rng, settings):
    state = generator_state(rng.getstate())
    spins = ctypes.c_longlong()
    answer = kernels.tt_simulate_run(state.words, ctypes.byref(state.index), *settings,
                                     ctypes.byref(spins))
    assert answer in (0, 1)
    return ("yes" if answer else "no"), state.as_state()


@pytest.mark.parametrize("settings", SETTINGS)
def test_run_matches_interpreter(kernels, generator_state, settings):
    assert kernels.tt_supported(*settings)
    for seed in SEEDS:
        rng = random.Random(seed)
        for _ in range(seed % 5):  # start part-way through a block as well
            rng.getrandbits(32)
        # Several runs in a row on one generator, as the estimate plays them.
        for _ in range(3):
            answer, state_after = run_native(kernels, generator_state, rng, settings)
            assert answer == Trio_Tempo_Simulator(*settings, rng=rng), f"seed {seed}"
            assert state_after == rng.getstate(), f"seed {seed}"


def random_settings(rng):
    def amount(scale):
        return random_amount(rng, scale)

    base_unit = max(amount(20), 0.01)
    return (base_unit, amount(5000), amount(500) - rng.choice([0, 0, 0, 50]),
            amount(3000))


def test_random_settings_match_interpreter(kernels, generator_state):
    rng_settings = random.Random(5)
    for case in range(400):
        settings = random_settings(rng_settings)
        assert kernels.tt_supported(*settings), settings
        rng = random.Random(case)
        answer, state_after = run_native(kernels, generator_state, rng, settings)
        assert answer == Trio_Tempo_Simulator(*settings, rng=rng), (case, settings)
        assert state_after == rng.getstate(), (case, settings)


def edge_settings():
    # Limits that land exactly on a cent the balance can reach, where only the
    # interpreter's unrounded float sums decide: max_loss equal to the stake
    # (is the first spin played?), and a goal equal to a first-spin win at
    # level 1 (is a hit the goal?).
    cases = []
    for start in range(1, 2400, 13):
        for unit in (1, 3, 7, 10, 29, 35, 41, 57, 70):
            u, i = unit / 100, start / 100
            cases.append((u, i, 0.01, u))
            cases.append((u, i, 11 * unit / 100, (unit + 3) / 100))
            cases.append((u, i + 0.1, 0.2, 0.1))
    return cases


def test_limits_on_exact_cent_edges(kernels, generator_state):
    for case, settings in enumerate(edge_settings()):
        rng = random.Random(case % 6)
        answer, state_after = run_native(kernels, generator_state, rng, settings)
        assert answer == Trio_Tempo_Simulator(*settings, rng=rng), settings
        assert state_after == rng.getstate(), settings


def test_goal_reached_before_any_draw(kernels, generator_state):
    rng = random.Random(8)
    before = rng.getstate()
    assert run_native(kernels, generator_state, rng, (1, 100, 0, 50)) == ("yes", before)
    assert run_native(kernels, generator_state, rng, (1, 100, 10, 0.5)) == ("no", before)


def test_first_hit_reaches_goal_after_one_spin(kernels, generator_state):
    # Find a seed whose first draw is 2: 100 - 1 + 12 = 111 >= 110.
    seed = next(s for s in range(1000) if random.Random(s).randint(0, 36) == 2)
    rng = random.Random(seed)
    state = generator_state(rng.getstate())
    spins = ctypes.c_longlong()
    answer = kernels.tt_simulate_run(state.words, ctypes.byref(state.index),
                                     1, 100, 10, 50, ctypes.byref(spins))
    assert (answer, spins.value) == (1, 1)


@pytest.mark.parametrize("settings", [(1, 10000, 2000, 5000), (0.5, 1000.0, 100.0, 400.0),
                                      (0.005, 10, 1, 5)])
def test_thousand_runs_match_the_estimate(kernels, generator_state, settings):
    rng = random.Random(77)
    state = generator_state(rng.getstate())
    successes = kernels.tt_count_successes(state.words, ctypes.byref(state.index),
                                           *settings, 1000)
    assert round(successes * 100 / 1000, 2) == Trio_Tempo_Percentage(*settings, rng=rng)
    assert state.as_state() == rng.getstate()


def test_module_generator_round_trip(kernels, generator_state):
    # The path the module takes: random.getstate(), the native runs, random.setstate().
    random.seed(4321)
    saved = random.getstate()
    state = generator_state(saved)
    successes = kernels.tt_count_successes(state.words, ctypes.byref(state.index),
                                           1, 100, 10, 50, 50)
    native_after = state.as_state()
    random.setstate(saved)
    expected = sum(Trio_Tempo_Simulator(1, 100, 10, 50) == "yes" for _ in range(50))
    assert successes == expected
    assert native_after == random.getstate()
    random.setstate(native_after)
    assert random.getstate() == native_after


@pytest.mark.parametrize("settings, supported", [
    ((1, 100, 10, 50), True),
    ((0.005, 100, 10, 50), True),       # rounds up to one cent
    ((0.004999, 100, 10, 50), False),   # rounds to 0.0
    ((0.0, 100, 10, 50), False),
    ((-1, 100, 10, 50), False),
    ((1, float("nan"), 10, 50), False),
    ((1, float("inf"), 10, 50), False),
    ((1, 2.0**36 + 1, 10, 50), False),
    ((1, 100, 10, -(2.0**36)), True),
])
def test_supported_arguments(kernels, settings, supported):
    assert bool(kernels.tt_supported(*settings)) is supported
