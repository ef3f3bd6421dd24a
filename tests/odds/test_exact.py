"""The exact odds agree with the rules worked out independently, balance their
books, and are what the simulated run samples."""

import json
import math
import os
import random
import subprocess
import sys
from fractions import Fraction

import numpy as np
import pytest
from exact_model import FIBONACCI, MARTINGALE, SIMULATOR, Rules
from exact_model import exact_odds as model_odds
from long_solve import BACKSTOP, BEYOND_REACH
from reference import Trio_Tempo_Simulator
from tabletop.odds import exact_odds, wilson_interval

QUANTITIES = ("goal", "loss_limit", "street_limit", "spins", "staked", "net")


def as_dict(odds):
    return dict(zip(QUANTITIES, (odds.ends.goal, odds.ends.loss_limit, odds.ends.street_limit, odds.expected_spins,
                                 odds.expected_staked, odds.expected_net)))


# The bound every figure keeps to the exact value of the runs' own arithmetic:
# the ways of ending within 1e-12 absolute, the expectations within 1e-10 relative.
ENDS = ("goal", "loss_limit", "street_limit")


def assert_within_bound(got: dict, exact: dict):
    for quantity, value in got.items():
        if quantity in ENDS:
            assert abs(value - exact[quantity]) <= 1e-12, (quantity, value, exact[quantity])
        else:
            assert abs(value - exact[quantity]) <= 1e-10 * abs(exact[quantity]), (quantity, value, exact[quantity])


def reference_odds(settings, progression=None, street_limit=None):
    """The same odds with every probability summed term by term in compensated pairs."""
    from tabletop import _odds
    from tabletop.odds import _native_arguments, _odds_of

    return _odds_of(_odds.reference(*_native_arguments(*settings, progression, street_limit, None, None, None)))


# (base_unit, initial_balance, goal, max_loss), progression, street_limit
TINY = [
    pytest.param((1, 10, 5, 8), SIMULATOR, None, id="sim-ints"),
    pytest.param((1, 20, 10, 15), SIMULATOR, None, id="sim-six-streets"),
    pytest.param((0.5, 10, 3, 6), SIMULATOR, None, id="sim-halves"),
    pytest.param((1, 100, 0, 5), SIMULATOR, None, id="goal-zero"),
    pytest.param((1, 100, 10, 0.5), MARTINGALE, None, id="max-loss-below-unit"),
    pytest.param((0.005, 0.1, 0.03, 0.06), SIMULATOR, None, id="sim-half-cent-unit-new-high-equal-old"),
    pytest.param((0.005, 0.4, 0.05, 0.35), SIMULATOR, None, id="sim-half-cent-unit-deeper"),
    pytest.param((1, 40, 10, 30), MARTINGALE, None, id="martingale"),
    pytest.param((1, 60, 10, 50), MARTINGALE, 2, id="martingale-street-limit"),
    pytest.param((1, 60, 10, 50), FIBONACCI, None, id="fibonacci-win-short-of-high"),
    pytest.param((1, 60, 10, 50), FIBONACCI, 3, id="fibonacci-street-limit"),
    pytest.param((0.333, 20, 3, 15), FIBONACCI, None, id="fibonacci-odd-cents"),
    pytest.param((0.005, 0.1, 0.04, 0.08), MARTINGALE, None, id="martingale-added-streets"),
]


@pytest.mark.parametrize("settings, progression, street_limit", TINY)
def test_agrees_with_exact_enumeration_in_fractions(settings, progression, street_limit):
    expected = {quantity: float(value) for quantity, value in model_odds(Rules(*settings, progression,
                                                                              street_limit)).items()}
    odds = exact_odds(*settings, progression=progression, street_limit=street_limit)
    assert odds.probability == odds.ends.goal
    assert_within_bound(as_dict(odds), expected)
    # The reference the large settings are held to is itself held to the fractions.
    assert_within_bound(as_dict(reference_odds(settings, progression, street_limit)), expected)


# Settings too large for fractions, across the rule sets: cycles reused over
# thousands of highs, re-solved at every few, grown in place with the high
# (stops beyond the street limit among them) while the cycle starts gather
# what reaches them, gains past 2**20 cents, loops.
LARGE = [
    pytest.param((0.01, 10000, 2000, 5000), SIMULATOR, None, id="sim-cents"),
    pytest.param((1000.0, 1e6, 1e5, 5e5), SIMULATOR, None, id="sim-wide-gains"),
    pytest.param((0.01, 10000, 2000, 5000), MARTINGALE, 300, id="martingale-cents"),
    pytest.param((0.333, 1000, 200, 500), MARTINGALE, 30, id="martingale-street-limit"),
    pytest.param((0.1, 10000, 2000, 5000), FIBONACCI, 300, id="fibonacci-one-cycle-gathered"),
    pytest.param((0.2, 1000, 200, 500), FIBONACCI, 10**6, id="fibonacci-re-solved"),
    pytest.param((0.05, 1000, 200, 500), FIBONACCI, 10**6, id="fibonacci-grown-gathered"),
    pytest.param((0.2, 1000, 200, 500), FIBONACCI, 50, id="fibonacci-grown-street-stops"),
    pytest.param((0.5, 500, 100, 400), FIBONACCI, 20, id="fibonacci-street-limit"),
    pytest.param((0.005, 0.5, 0.1, 0.5), FIBONACCI, None, id="fibonacci-loops"),
]


@pytest.mark.parametrize("settings, progression, street_limit", LARGE)
def test_agrees_with_the_compensated_reference(settings, progression, street_limit):
    odds = exact_odds(*settings, progression=progression, street_limit=street_limit)
    assert_within_bound(as_dict(odds), as_dict(reference_odds(settings, progression, street_limit)))


def test_loops_of_states_solved_directly():
    # Half-cent units pay nothing back on six streets: the states of a cycle
    # lead back to one another. The same elimination in floating point.
    settings = (0.005, 0.5, 0.1, 0.5)
    expected = model_odds(Rules(*settings, FIBONACCI), float)
    odds = exact_odds(*settings, progression=FIBONACCI)
    for quantity, value in as_dict(odds).items():
        assert value == pytest.approx(expected[quantity], rel=1e-10, abs=1e-12), quantity


# Whole-cent amounts: every street's share is exact, so each spin returns
# 36/37 of its stake on average and the expected net is -1/37 of the stakes.
WALD = [
    ((1, 10000, 2000, 5000), SIMULATOR, None),
    ((0.07, 12.34, 1.11, 9.99), SIMULATOR, None),
    ((2, 1000, 300, 900), MARTINGALE, 40),
    ((1, 1000, 200, 500), FIBONACCI, None),
    ((0.5, 500, 100, 400), FIBONACCI, 20),
]


@pytest.mark.parametrize("settings, progression, street_limit", WALD)
def test_expected_net_is_house_edge_times_staked(settings, progression, street_limit):
    odds = exact_odds(*settings, progression=progression, street_limit=street_limit)
    assert odds.expected_staked > 0
    assert odds.expected_net == pytest.approx(-odds.expected_staked / 37, rel=1e-9)
    assert odds.ends.total() == pytest.approx(1, abs=1e-12)


@pytest.mark.parametrize("progression, street_limit", [(SIMULATOR, None), (MARTINGALE, 30), (FIBONACCI, 30)])
def test_breakdown_sums_to_one(progression, street_limit):
    for settings in [(1, 10000, 2000, 5000), (0.333, 1000, 200, 500), (2.675, 200, 40, 100)]:
        odds = exact_odds(*settings, progression=progression, street_limit=street_limit)
        assert abs(odds.ends.total() - 1) <= 1e-12
        assert min(odds.ends.goal, odds.ends.loss_limit, odds.ends.street_limit) >= 0


def test_street_limit_is_a_third_way_to_end():
    free = exact_odds(1, 1000, 200, 500, progression=MARTINGALE)
    limited = exact_odds(1, 1000, 200, 500, progression=MARTINGALE, street_limit=8)
    assert free.ends.street_limit == 0
    assert limited.ends.street_limit > 0.01
    # A limit at least the largest stake per street ever played changes nothing.
    assert exact_odds(1, 1000, 200, 500, progression=MARTINGALE, street_limit=10**6) == free


def test_estimates_cover_the_exact_value():
    """Over 200 seeds, the Wilson 95% interval of a 1000-run estimate holds the exact value.

    Each interval covers with probability close to 0.95, so the number that
    do is about Binomial(200, 0.95): mean 190, standard deviation
    sqrt(200 * 0.95 * 0.05) = 3.08. Allowing 4 standard deviations either way
    (178 to 200) fails a correct solver with odds below 1 in 10 000, while an
    exact value off by one percentage point (0.6 standard errors of one
    estimate) brings the expected count down to about 181. The pooled
    200 000 runs pin the value far closer: within 4 standard errors (0.4
    points).
    """
    settings = (1, 100, 10, 50)
    exact = exact_odds(*settings).probability
    covered, total = 0, 0
    for seed in range(200):
        rng = random.Random(seed)
        successes = sum(Trio_Tempo_Simulator(*settings, rng) == "yes" for _ in range(1000))
        low, high = wilson_interval(successes, 1000)
        covered += low <= exact <= high
        total += successes
    assert 178 <= covered <= 200
    pooled_error = math.sqrt(exact * (1 - exact) / 200_000)
    assert abs(total / 200_000 - exact) <= 4 * pooled_error


@pytest.mark.parametrize("successes, runs, expected", [
    (0, 1000, (0.0, 0.003827)),
    (537, 1000, (0.50601, 0.56771)),
    (1000, 1000, (0.996173, 1.0)),
])
def test_wilson_interval(successes, runs, expected):
    low, high = wilson_interval(successes, runs)
    assert low == pytest.approx(expected[0], abs=1e-4) and high == pytest.approx(expected[1], abs=1e-4)
    assert low <= successes / runs <= high  # at 0 and at all of the runs, the end is the rate itself


@pytest.mark.parametrize("call, message", [
    (lambda: exact_odds(0.004, 100, 10, 50), "at least one cent"),
    (lambda: exact_odds(1, 2**37, 10, 50), "at most 2\\*\\*36"),
    (lambda: exact_odds(1, 100, 10, 50, progression="martingale"), "progression"),
    (lambda: exact_odds(1, 100, 10, 50, street_limit=5), "no street limit"),
    (lambda: exact_odds(1, math.nan, 10, 50), "finite"),
    (lambda: exact_odds(1, 100, 10**400, 50), "at most 2\\*\\*36"),
])
def test_refuses_settings_it_cannot_solve(call, message):
    with pytest.raises(ValueError, match=message):
        call()


def test_refuses_non_numbers():
    with pytest.raises(TypeError, match="goal must be a number"):
        exact_odds(1, 100, "10", 50)
    with pytest.raises(TypeError):
        exact_odds(1, 100, 10, 50, progression=MARTINGALE, street_limit="5")


@pytest.mark.parametrize("base_unit", [np.float32(0.015), np.float64(0.015), Fraction(3, 200), True],
                         ids=["float32", "float64", "Fraction", "bool"])
def test_takes_only_the_numbers_it_rounds_as_the_runs_do(base_unit):
    # The runs round a float32 of 0.015 to 0.02, the float nearest it to 0.01.
    expected = f"^base_unit must be a number \\(an int or a float\\), not {type(base_unit).__name__}$"
    with pytest.raises(TypeError, match=expected):
        exact_odds(base_unit, 100, 10, 50)
    with pytest.raises(TypeError, match="^street_limit must be a number"):
        exact_odds(1, 100, 10, 50, progression=MARTINGALE, street_limit=base_unit)


@pytest.mark.parametrize("street_limit, no_stake_fits", [(10**400, False), (-10**400, True)],
                         ids=["10**400", "-10**400"])
def test_a_street_limit_beyond_any_float(street_limit, no_stake_fits):
    odds = exact_odds(1, 1000, 200, 500, progression=MARTINGALE, street_limit=street_limit)
    beyond = -math.inf if no_stake_fits else None
    assert odds == exact_odds(1, 1000, 200, 500, progression=MARTINGALE, street_limit=beyond)
    assert (odds.ends.street_limit == 1.0) is no_stake_fits


def test_a_single_spin_run_is_exact_to_the_last_bit():
    # One spin from 100 with max loss 1: only a hit on street 1 (3 of 37) reaches the goal 10.
    assert exact_odds(1, 100, 10, 1).probability == pytest.approx(float(Fraction(3, 37)), rel=1e-15)


def test_native_solve_keeps_no_references():
    from leak_check import assert_no_leak
    from tabletop import _odds

    def failing():
        with pytest.raises(ValueError):
            _odds.solve(0.001, 100.0, 10.0, 50.0, 0, math.inf)

    def stopped():
        with pytest.raises(TimeoutError):
            _odds.profile(1.0, 1000.0, 200.0, 500.0, 2, 30.0, 0.0, None, lambda done: None)

    assert_no_leak(lambda: _odds.solve(1.0, 100.0, 10.0, 50.0, 2, 30.0))
    assert_no_leak(lambda: _odds.profile(1.0, 100.0, 10.0, 50.0, 2, 30.0, 5.0, 2**30, lambda done: None))
    assert_no_leak(lambda: _odds.summary(1.0, 100.0, 10.0, 50.0, 2, 30.0, 5.0, 2**30, lambda done: None))
    assert_no_leak(failing)
    assert_no_leak(stopped)


def test_a_long_solve_gives_way_to_an_interrupt():
    # Minutes of work: Ctrl-C, pressed once the solve has made its first
    # progress report, must end it from inside, not once it is done. The
    # report is a plain list's append, so no code of the interpreter runs in
    # the solve but its own check of signals; on any machine the key comes
    # during the solve.
    import _thread
    import threading
    import time

    reports = []

    def press_ctrl_c():
        while not reports:
            time.sleep(0.001)
        if reports[0] != "ended":
            _thread.interrupt_main()

    presser = threading.Thread(target=press_ctrl_c)
    presser.start()
    try:
        with pytest.raises(KeyboardInterrupt) as interrupted:
            exact_odds(*BEYOND_REACH, time_limit=BACKSTOP, progress=reports.append)
    finally:
        reports.append("ended")
        presser.join()
    assert interrupted.traceback[-1].name == "tabletop._odds.solve"
    assert exact_odds(1, 100, 10, 1).probability == pytest.approx(3 / 37, rel=1e-15)


def test_the_interpreter_ends_as_asked_while_a_daemon_thread_solves():
    # A solve on a daemon thread (the explorer's warm-up) still running when
    # the program ends: the process exits with the program's status, the solve
    # never comes back into the ending interpreter (it aborted the process).
    # The interpreter lingers as it ends (a builtin object that sleeps as it
    # goes), its lock free, so that the solve asks for the lock then.
    script = ("import builtins, sys, threading, time; from tabletop.odds import exact_odds\n"
              "class Linger:\n"
              "    def __del__(self, sleep=time.sleep): sleep(0.3)\n"
              "builtins.linger = Linger()\n"
              "*settings, limit = map(float, sys.argv[1:])\n"
              "started = threading.Event()\n"
              "def solve():\n"
              "    try: exact_odds(*settings, time_limit=limit, progress=lambda done: started.set())\n"
              "    finally: started.set()\n"
              "threading.Thread(target=solve, daemon=True).start()\n"
              "started.wait()\n"
              "sys.exit(3)\n")
    done = subprocess.run([sys.executable, "-c", script, *map(str, BEYOND_REACH), str(BACKSTOP)],
                          capture_output=True, text=True, timeout=BACKSTOP)
    assert (done.returncode, done.stderr) == (3, "")


# The answers of the solver that summed every stop and gain in a fixed order,
# each checked against fractions or the compensated reference: exact to the
# bound the odds are held to.
EARLIER_ANSWERS = [
    ((1, 10000, 2000, 5000), None, None, ('0x1.092e35cd5d9f2p-1', '0x1.eda3946544a60p-2', '0x0.0p+0', '0x1.10e9a967ae2dbp+10', '0x1.d0ccf77e89ee4p+13', '-0x1.91fd606d70765p+8')),
    ((1, 100, 10, 50), None, None, ('0x1.7d7d6c87a01a2p-1', '0x1.050526f0bfcb7p-2', '0x0.0p+0', '0x1.089a5c7c06169p+3', '0x1.20f5f4ecd8ecfp+5', '-0x1.f3d2f3c33207cp-1')),
    ((2.675, 500, 100, 300), None, None, ('0x1.3d147f85a376fp-1', '0x1.85d700f4b9132p-2', '0x0.0p+0', '0x1.8ca72fa97e514p+4', '0x1.78278cc2418a4p+8', '-0x1.4acdbbf420c7dp+3')),
    ((0.07, 12.34, 1.11, 9.99), None, None, ('0x1.99a7e9aa1e02bp-1', '0x1.9960595787f50p-3', '0x0.0p+0', '0x1.a087f090e8526p+3', '0x1.4ad194d58fd98p+2', '-0x1.1e1d0b1991296p-3')),
    ((0.005, 0.5, 0.1, 0.5), 'Fibonacci', None, ('0x1.6661e383494f0p-1', '0x1.333c38f96d610p-2', '0x0.0p+0', '0x1.63b2d178e8a8ap+3', '0x1.9a809148b9c65p-2', '-0x1.b8655621f9953p-7')),
    ((0.333, 1000, 200, 500), 'Martingale', 30, ('0x1.8b2d9df9268acp-2', '0x1.a52aad6de85d5p-5', '0x1.2016862c8e34ap-1', '0x1.2f5e53c3e139fp+8', '0x1.f63efa4147c08p+9', '-0x1.b2b2622fe2789p+4')),
    ((0.333, 1000, 200, 500), 'Fibonacci', 30, ('0x1.16da31f020413p-1', '0x1.b77ab63a4be60p-2', '0x1.ad0e5e573a7fap-6', '0x1.0ad35c18b93e5p+8', '0x1.7085f1174556ep+10', '-0x1.38b39f421d3a6p+5')),
    ((1, 1000, 200, 500), 'Fibonacci', None, ('0x1.2b490fa189107p-1', '0x1.a96de0bcedddap-2', '0x0.0p+0', '0x1.987b305a9b50dp+6', '0x1.38494d7b74e66p+10', '-0x1.0e15e22595890p+5')),
    ((0.5, 500, 100, 400), 'Fibonacci', 20, ('0x1.30607592e2c3ap-1', '0x1.0bf32593bae54p-4', '0x1.5c424b754bbdcp-2', '0x1.9e614038dc518p+6', '0x1.4095fe050733ep+9', '-0x1.154373e8ac46fp+4')),
    ((2, 1000, 300, 900), 'Martingale', 40, ('0x1.99a2c63c08fdfp-2', '0x0.0p+0', '0x1.332e9ce1fb806p-1', '0x1.34ffc3cdaf99ep+6', '0x1.0fe305833d280p+10', '-0x1.d64a6a66779f1p+4')),
    ((1, 10000, 2000, 5000), 'Fibonacci', 300, ('0x1.ce107d0bbbd32p-2', '0x1.a62566e18151cp-3', '0x1.5edccf8383773p-2', '0x1.6e40d2b86f4e7p+9', '0x1.ec879e347e293p+13', '-0x1.a9f8c02d66397p+8')),
    ((0.01, 50, 5, 40), 'Fibonacci', 300, ('0x1.9f49628f88fe6p-1', '0x1.82da75c1dbfb9p-3', '0x0.0p+0', '0x1.f8478a4a92a3fp+7', '0x1.b20335bf5edfdp+5', '-0x1.775cb8dcdc763p+0')),
    ((0.03, 12.34, 5.55, 9.99), 'Martingale', 1, ('0x1.f10281d6aef27p-2', '0x1.077ebf14a8857p-1', '0x0.0p+0', '0x1.880c922e898e4p+6', '0x1.7774b96fbcda6p+4', '-0x1.44b7fa52ccd9dp-1')),
    # Gains of more than 2**20 cents: the cycle starts kept in a hash table.
    ((1000.0, 1e6, 1e5, 5e5), None, None, ('0x1.7546b07da0c26p-1', '0x1.15729f04be791p-2', '0x0.0p+0', '0x1.11dadcfb6e6bap+6', '0x1.1af7c4478856dp+19', '-0x1.e97537d5ad91bp+13')),
    # One cycle of some 13 000 and 21 000 states serving every high, with
    # thousands of gains: the starts gather what reaches them.
    ((0.1, 10000, 2000, 5000), 'Fibonacci', 300, ('0x1.da70a2ce9cf2bp-2', '0x1.7167d21992e1dp-2', '0x1.684f162f9f839p-3', '0x1.5b54de08b83e7p+12', '0x1.4663806f3bf47p+14', '-0x1.1a4837ba25568p+9')),
    ((0.05, 10000, 2000, 5000), 'Fibonacci', 300, ('0x1.88aa7a1352351p-2', '0x1.e1b6dd09b7f59p-5', '0x1.1d8f5525bb047p-1', '0x1.2c60949ede9afp+13', '0x1.382c6f2f08dd8p+14', '-0x1.0dfcea898afe4p+9')),
]


def answers_of(settings, progression, street_limit):
    odds = exact_odds(*settings, progression=progression, street_limit=street_limit)
    return [value.hex() for value in as_dict(odds).values()]


@pytest.mark.parametrize("settings, progression, street_limit, answers", EARLIER_ANSWERS)
def test_answers_keep_to_the_bound_of_the_exact_references(settings, progression, street_limit, answers):
    exact = {quantity: float.fromhex(value) for quantity, value in zip(QUANTITIES, answers)}
    assert_within_bound(as_dict(exact_odds(*settings, progression=progression, street_limit=street_limit)), exact)


def test_the_answers_are_the_same_to_the_bit_in_the_eight_high_lanes_too():
    """Where the machine has AVX2 the cycle starts gather sixteen at a time; the eight-start lanes,
    which other machines use, must give the same bits (asked for through the environment)."""
    script = ("import json, sys; from tabletop.odds import exact_odds; print(json.dumps(["
              "[v.hex() for v in (o.ends.goal, o.ends.loss_limit, o.ends.street_limit, o.expected_spins, "
              "o.expected_staked, o.expected_net)] for o in (exact_odds(*s, progression=p, street_limit=l) "
              "for s, p, l in json.loads(sys.argv[1]))]))")
    cases = [(settings, progression, limit) for settings, progression, limit, _ in EARLIER_ANSWERS]
    done = subprocess.run([sys.executable, "-c", script, json.dumps(cases)], capture_output=True, text=True,
                          env={**os.environ, "TRIO_TEMPO_EIGHT_LANES": "1"}, timeout=300)
    assert done.returncode == 0, done.stderr
    here = [answers_of(*case) for case in cases]
    assert json.loads(done.stdout) == here


def test_loops_beyond_dense_elimination_are_solved_sparsely():
    # Half-cent units make loops of some 5000 states, past what dense
    # elimination takes: solved by sparse elimination, where the earlier
    # solver refused them. The runs followed spin by spin (an independent
    # sum) give the same expected length.
    from tabletop.odds import profile

    odds = exact_odds(0.005, 5, 0.01, 3, progression=FIBONACCI)
    assert odds.ends.total() == pytest.approx(1, abs=1e-12)
    followed = profile(0.005, 5, 0.01, 3, progression=FIBONACCI)
    assert followed.odds == odds
    assert math.fsum(followed.survival) == pytest.approx(odds.expected_spins, rel=1e-7)


@pytest.mark.threaded
def test_solves_on_eight_threads_at_once_agree_to_the_bit_with_one_alone():
    # The solver lets the interpreter go while it works: eight threads, let go
    # together by a barrier, each solving the same settings and a setting of
    # its own. Each answer is the one that thread gets alone.
    import threading

    from tabletop.odds import profile

    settings = [((1, 200, 40, 150), MARTINGALE, 30), ((0.5, 100, 20, 80), FIBONACCI, 10),
                ((1, 60, 10, 50), SIMULATOR, None), ((2, 300, 50, 200), MARTINGALE, None)]
    alone = {index: (exact_odds(*amounts, progression=rules, street_limit=limit),
                     profile(*amounts, progression=rules, street_limit=limit).net)
             for index, (amounts, rules, limit) in enumerate(settings)}
    start = threading.Barrier(8)
    answers: dict[int, list] = {}

    def solve(thread: int) -> None:
        start.wait()
        for index in (thread % len(settings), 0):
            amounts, rules, limit = settings[index]
            answers.setdefault(thread, []).append(
                (index, exact_odds(*amounts, progression=rules, street_limit=limit),
                 profile(*amounts, progression=rules, street_limit=limit).net))

    threads = [threading.Thread(target=solve, args=(thread,)) for thread in range(8)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert sorted(answers) == list(range(8))
    for solved in answers.values():
        for index, odds, net in solved:
            assert (odds, net) == alone[index], index
