"""The whole picture of a run: every distribution against the rules followed
spin by spin in fractions, their books balanced, and its limits."""

import json
import math
import os
import random
from fractions import Fraction
from pathlib import Path

import pytest
from exact_model import FIBONACCI, MARTINGALE, SIMULATOR, Rules, distributions
from long_solve import BACKSTOP, BEYOND_REACH
from tabletop.odds import FAN_QUANTILES, exact_odds, profile, summary

# (base_unit, initial_balance, goal, max_loss), progression, street_limit, sums in fractions
CASES = [
    pytest.param((1, 10, 5, 8), SIMULATOR, None, True, id="sim-three-streets"),
    pytest.param((1, 100, 0, 5), SIMULATOR, None, True, id="goal-met-at-start"),
    pytest.param((1, 100, 10, 0.5), MARTINGALE, None, True, id="never-starts"),
    pytest.param((1, 200, 5, 190), SIMULATOR, None, True, id="sim-ladder-to-96"),
    pytest.param((0.02, 2, 0.3, 1.9), SIMULATOR, None, True, id="sim-cents"),
    pytest.param((1, 400, 5, 390), MARTINGALE, None, True, id="martingale-ladder-to-192"),
    pytest.param((1, 200, 5, 190), MARTINGALE, 10, True, id="martingale-street-limit"),
    pytest.param((0.01, 2, 0.2, 1.9), MARTINGALE, 0.02, True, id="martingale-cent-street-limit"),
    pytest.param((1, 250, 5, 240), FIBONACCI, None, True, id="fibonacci-ladder-to-78"),
    pytest.param((1, 150, 5, 140), FIBONACCI, 6, True, id="fibonacci-street-limit"),
    pytest.param((0.333, 20, 3, 15), FIBONACCI, None, True, id="fibonacci-odd-cents"),
    # Half-cent units pay nothing back on three streets: runs loop through
    # the same states and go on until the cut-off; floats keep the sums short.
    pytest.param((0.005, 0.3, 0.01, 0.25), SIMULATOR, None, False, id="sim-loops-restarted-stake"),
    pytest.param((0.005, 0.3, 0.01, 0.3), FIBONACCI, None, False, id="fibonacci-loops"),
]


def _model(settings, progression, street_limit, in_fractions):
    return distributions(Rules(*settings, progression, street_limit), number=Fraction if in_fractions else float)


def _close(a, b):
    return a == pytest.approx(float(b), rel=1e-11, abs=1e-13)


@pytest.mark.parametrize("settings, progression, street_limit, in_fractions", CASES)
def test_every_distribution_agrees_with_the_runs_followed_in_fractions(settings, progression, street_limit,
                                                                       in_fractions):
    expected = _model(settings, progression, street_limit, in_fractions)
    got = profile(*settings, progression=progression, street_limit=street_limit)

    start = round(Fraction(repr(round(settings[1], 2))) * 100)
    assert [round(b * 100) for b, _ in got.final_balance] == sorted(expected.final_balance)
    # The solve sums every way of ending; the runs followed here stop at the
    # cut-off, short of what the runs still going would add.
    left = float(expected.survival[-1])
    for (balance, p), (_, q) in zip(got.final_balance, sorted(expected.final_balance.items())):
        assert float(q) - 1e-13 <= p <= float(q) + left + 1e-13 if left else _close(p, q), balance
    assert [(round(net * 100), p) for net, p in got.net] == [(round(b * 100) - start, p) for b, p in got.final_balance]

    assert len(got.survival) == len(expected.survival)
    assert all(_close(p, q) for p, q in zip(got.survival, expected.survival))
    assert got.truncated == pytest.approx(float(expected.survival[-1]), rel=1e-9, abs=1e-15)
    assert got.fan_quantiles == FAN_QUANTILES
    for i in range(len(FAN_QUANTILES)):
        assert [round(b * 100) for b in got.fan[i]] == [line[i] for line in expected.fan], FAN_QUANTILES[i]

    assert [round(s * 100) for s, _ in got.max_stake] == sorted(expected.max_stake)
    for (stake, p), (_, q) in zip(got.max_stake, sorted(expected.max_stake.items())):
        assert float(q) - 1e-13 <= p <= float(q) + left + 1e-13 if left else _close(p, q), stake

    # The figures drawn from them, worked out here from the fractions.
    if left:
        return
    nets = sorted((Fraction(b - start, 100), p) for b, p in expected.final_balance.items())
    total = sum(p for _, p in nets)

    def quantile(q):
        reached = 0
        for value, p in nets:
            reached += p
            if reached >= q * total:
                return value

    def tail_mean(q):
        worst, tail, weight = quantile(q), 0, 0
        for value, p in nets:
            if value >= worst:
                break
            tail, weight = tail - value * p, weight + p
        return max(0, (tail - worst * (q - weight)) / q)

    assert got.net_median == float(quantile(Fraction(1, 2)))
    assert _close(got.p_net_positive, sum(p for value, p in nets if value > 0))
    for level, loss, shortfall in [(Fraction(5, 100), got.loss_95, got.shortfall_95),
                                   (Fraction(1, 100), got.loss_99, got.shortfall_99)]:
        assert loss == float(max(0, -quantile(level)))
        assert _close(shortfall, tail_mean(level))
    for q, length in [(Fraction(1, 2), got.length_median), (Fraction(9, 10), got.length_p90),
                      (Fraction(99, 100), got.length_p99)]:
        assert length == next(t for t, going in enumerate(expected.survival) if going <= 1 - q)
    assert got.length_p90_hours == got.length_p90 * got.seconds_per_spin / 3600

    # What one run risks.
    stakes = sorted((Fraction(cents, 100), p) for cents, p in expected.max_stake.items() if p)
    assert got.largest_stake == float(stakes[-1][0]) and _close(got.largest_stake_chance, stakes[-1][1])
    assert got.stake_95 == float(next(s for s, _ in stakes if sum(p for t, p in stakes if t <= s) >= total * 0.95))
    losing = [(value, p) for value, p in nets if value < 0 and p]
    assert _close(got.p_net_negative, sum(p for _, p in losing))
    assert _close(got.mean_loss, -sum(value * p for value, p in losing) / sum(p for _, p in losing) if losing else 0)
    worst = min((value, p) for value, p in nets if p)
    assert got.worst_net == float(worst[0]) and _close(got.worst_net_chance, worst[1])
    hours = got.odds.expected_spins * got.seconds_per_spin / 3600
    assert got.loss_per_hour == (pytest.approx(-got.odds.expected_net / hours) if hours else 0)


@pytest.mark.parametrize("progression", [SIMULATOR, MARTINGALE, FIBONACCI])
def test_every_rung_of_the_ladder_is_reached_by_the_cases(progression):
    # A stake factor changed at any stage, or in the progression beyond six
    # streets, changes the largest stakes of at least one case above.
    stages = set()
    for case in CASES:
        settings, rules, street_limit, in_fractions = case.values
        if rules == progression:
            stages |= {(level, stake / 100 / settings[0]) for level, stake in
                       _model(settings, rules, street_limit, in_fractions).stages if settings[0] == 1}
    beyond = {1: 1, 2: 2, 3: 3, 4: 4, 5: 10}
    assert {level: factor for level, factor in stages if level <= 5} == beyond
    if progression == FIBONACCI:
        assert {(6, 18), (6, 12), (7, 30), (7, 48), (7, 78)} <= stages
    else:
        assert {(6, 24), (7, 48), (7, 96)} <= stages
    if progression == MARTINGALE:
        assert (7, 192) in stages


def test_a_stake_restarted_after_six_streets_is_reached():
    # Martingale from six streets: a hit short of the last high drops the stake to one unit.
    model = _model((0.005, 0.3, 0.01, 0.25), SIMULATOR, None, False)
    assert {(6, 1), (7, 1), (7, 2)} <= model.stages


WHOLE = [
    ((1, 1000, 200, 500), SIMULATOR, None),
    ((0.07, 12.34, 1.11, 9.99), SIMULATOR, None),
    ((2, 1000, 300, 900), MARTINGALE, 40),
    ((1, 1000, 200, 500), FIBONACCI, None),
    ((0.5, 500, 100, 400), FIBONACCI, 20),
    # Final balances spread over some 6 * 10**7 cents, a few hundred of them.
    ((1000.0, 1e6, 1e5, 5e5), FIBONACCI, None),
]


@pytest.mark.parametrize("settings, progression, street_limit", WHOLE)
def test_books_balance(settings, progression, street_limit):
    got = profile(*settings, progression=progression, street_limit=street_limit)
    odds = exact_odds(*settings, progression=progression, street_limit=street_limit)
    assert got.odds == odds
    assert math.fsum(p for _, p in got.net) == pytest.approx(1, abs=1e-12)
    # The mean of the final net is the expected net; with whole-cent shares
    # it is -1/37 of the stakes (Wald's identity).
    assert math.fsum(net * p for net, p in got.net) == pytest.approx(odds.expected_net, rel=1e-9)
    assert odds.expected_net == pytest.approx(-odds.expected_staked / 37, rel=1e-9)
    # The expected length is the sum of the survival function.
    assert math.fsum(got.survival) == pytest.approx(odds.expected_spins, rel=1e-7)
    assert math.fsum(p for _, p in got.max_stake) == pytest.approx(1, abs=1e-12)
    assert got.truncated < 1e-9 and got.survival[-1] == got.truncated
    assert math.fsum(p for net, p in got.net if net > 0) == pytest.approx(odds.probability, abs=1e-12)
    # A fan line never crosses the one above it.
    for low, high in zip(got.fan, got.fan[1:]):
        assert all(a <= b for a, b in zip(low, high))
    assert got.fan[2][0] == settings[1] and got.fan[2][-1] == got.net_median + settings[1]


def test_hours_at_the_tables_pace_or_the_callers():
    got = profile(1, 100, 10, 50)
    assert got.seconds_per_spin == 20.0  # a 15 s betting window and a 5 s spin
    assert got.length_median_hours == got.length_median * 20 / 3600
    assert profile(1, 100, 10, 50, seconds_per_spin=36).length_p99_hours == got.length_p99 / 100
    with pytest.raises(ValueError, match="seconds_per_spin"):
        profile(1, 100, 10, 50, seconds_per_spin=0)


class Stopped(Exception):
    pass


def stop_at_report(count):
    """A progress callback that notes each share reported and stops the work at the count-th report."""
    seen = []

    def report(done):
        seen.append(done)
        if len(seen) == count:
            raise Stopped(f"stopped at {done}")
    return report, seen


@pytest.mark.parametrize("solve", [exact_odds, profile, summary])
def test_progress_is_reported_and_can_stop_the_solve(solve):
    # Minutes of work on any machine, stopped by its own third report.
    report, seen = stop_at_report(3)
    with pytest.raises(Stopped, match="stopped at"):
        solve(*BEYOND_REACH, time_limit=BACKSTOP, progress=report)
    assert len(seen) == 3 and all(0 <= a <= b <= 1 for a, b in zip(seen, seen[1:]))


def test_a_time_limit_stops_the_solve_with_a_clear_message():
    # Minutes of work on any machine; how soon after its limit a solve stops
    # is measured in bench/responsiveness.py, not here.
    with pytest.raises(TimeoutError, match=r"time limit of 0.2 s, with about \d+ % of the work done"):
        exact_odds(*BEYOND_REACH, time_limit=0.2)
    with pytest.raises(TimeoutError):
        profile(*BEYOND_REACH, time_limit=0.1)


def test_settings_beyond_the_memory_limit_are_refused_before_the_memory_grows():
    import resource
    peak_before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss  # KiB
    with pytest.raises(MemoryError, match=r"memory limit of 64 MiB: one cycle of states passed the \d+ that fit"):
        exact_odds(0.04867, 983442, 14.4544, 983442, progression=FIBONACCI, memory_limit=64 * 2**20)
    with pytest.raises(MemoryError, match=r"memory limit of 16 MiB: the runs' positions"):
        profile(1, 10000, 2000, 5000, progression=FIBONACCI, memory_limit=16 * 2**20)
    grown = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - peak_before
    assert grown < 96 * 1024


@pytest.mark.parametrize("settings, progression, street_limit, in_fractions", CASES)
def test_the_summary_gives_the_profiles_figures_to_the_bit(settings, progression, street_limit, in_fractions):
    whole = profile(*settings, progression=progression, street_limit=street_limit)
    got = summary(*settings, progression=progression, street_limit=street_limit)
    assert (got.odds, got.loss_95, got.length_median) == (whole.odds, whole.loss_95, whole.length_median)
    assert got.settings == whole.settings


def test_the_summary_keeps_the_solvers_limits():
    with pytest.raises(TimeoutError, match="time limit of 0.1 s"):
        summary(*BEYOND_REACH, time_limit=0.1)  # minutes of work on any machine
    with pytest.raises(MemoryError, match=r"memory limit of 16 MiB: the runs' positions"):
        summary(1, 10000, 2000, 5000, progression=FIBONACCI, memory_limit=16 * 2**20)
    seen = []
    summary(1, 3000, 600, 1500, progression=FIBONACCI, progress=seen.append)  # about half a second
    assert seen and all(0 <= a <= b <= 1 for a, b in zip(seen, seen[1:]))


@pytest.mark.parametrize("keyword, value, error", [
    ("time_limit", -1, ValueError), ("time_limit", "5", ValueError), ("memory_limit", 0, ValueError),
    ("memory_limit", 1.5, ValueError), ("progress", 5, TypeError), ("threads", 0, ValueError),
    ("threads", 2.0, ValueError), ("threads", True, ValueError), ("threads", 1025, ValueError),
])
@pytest.mark.parametrize("solve", [profile, summary])
def test_refuses_bad_limits(solve, keyword, value, error):
    with pytest.raises(error, match=keyword):
        solve(1, 100, 10, 50, **{keyword: value})


# Some hundred thousand positions a spin: the spins are shared out over
# threads, and the fan's lattice is added up in several groups of places.
SHARED_OUT = ((1, 2000, 400, 1000), FIBONACCI, 300)


@pytest.mark.threaded
@pytest.mark.parametrize("solve", [profile, summary])
def test_the_same_answer_to_the_bit_on_any_number_of_threads(solve):
    settings, progression, street_limit = SHARED_OUT
    one, two, fifteen = (solve(*settings, progression=progression, street_limit=street_limit, threads=threads)
                         for threads in (1, 2, 15))
    assert one == two == fifteen


# The survival and the fan of the earlier profile, which pushed every
# position on one at a time, one high after another, on one thread.
BEFORE = json.loads((Path(__file__).parent / "profiles_before.json").read_text())


@pytest.mark.parametrize("before", BEFORE, ids=lambda case: f"{case['progression']}-{case['settings']}")
def test_the_spins_agree_with_the_earlier_profile_within_the_bound(before):
    got = profile(*before["settings"], progression=before["progression"], street_limit=before["street_limit"])
    assert len(got.survival) == len(before["survival"])
    assert max(abs(a - b) for a, b in zip(got.survival, before["survival"])) <= 1e-12
    assert got.truncated == pytest.approx(before["truncated"], abs=1e-12)
    # A balance of the fan is where a sum of the probabilities reaches a
    # quantile: the same, unless the sums sit within rounding of it.
    for line, earlier in zip(got.fan, before["fan"]):
        moved = [(t, b * 100, c) for t, (b, c) in enumerate(zip(line, earlier)) if round(b * 100) != c]
        assert len(moved) <= len(line) // 100, moved


def _threads_of_this_process():
    return len(os.listdir("/proc/self/task"))


@pytest.mark.threaded
@pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts the process's threads in /proc")
def test_a_stop_while_the_spins_are_shared_out_ends_the_threads_with_it():
    # Fibonacci at half units on the large bankroll: some ten thousand
    # positions of each high a spin, a minute of spins or more on any machine.
    # Stopped at the first report from the spins (past the solves, which
    # take the first half of the progress), or at a time limit.
    threads = _threads_of_this_process()
    seen = []

    def report(done):
        seen.append(done)
        if done > 0.5:
            raise Stopped(f"stopped at {done}")

    with pytest.raises(Stopped):
        profile(0.5, 10000, 2000, 5000, progression=FIBONACCI, street_limit=300, time_limit=BACKSTOP,
                progress=report, threads=4)
    assert _threads_of_this_process() == threads
    with pytest.raises(TimeoutError, match="time limit of 1 s"):
        summary(0.5, 10000, 2000, 5000, progression=FIBONACCI, street_limit=300, time_limit=1, threads=4)
    assert _threads_of_this_process() == threads


def test_the_length_of_the_real_simulated_runs_follows_the_survival(strategy, monkeypatch):
    """20 000 runs of Trio_Tempo_Simulator, each spin counted as a draw, against P(length = t).

    Lengths are pooled into bins of at least 50 expected runs; the chi-square
    statistic of the counts then follows a chi-square law with bins - 1
    degrees of freedom closely. The bound is its 1 - 1e-4 quantile (the
    Wilson-Hilferty form, z = 3.719): a correct profile fails once in 10 000
    runs of this test, while a survival off by a spin (every length shifted)
    gives a statistic in the thousands.
    """
    settings, runs = (1, 100, 10, 50), 20_000
    got = profile(*settings)
    generator = random.Random(2024)

    class Counting:
        draws = 0

        def randint(self, a, b):
            self.draws += 1
            return generator.randint(a, b)

    counting = Counting()
    monkeypatch.setattr(strategy, "random", counting)
    counts = {}
    for _ in range(runs):
        counting.draws = 0
        strategy.Trio_Tempo_Simulator(*settings)
        counts[counting.draws] = counts.get(counting.draws, 0) + 1

    ending_at = [got.survival[t - 1] - got.survival[t] for t in range(1, len(got.survival))]
    statistic, df = _chi_square([(p * runs, counts.pop(t, 0)) for t, p in enumerate(ending_at, start=1)])
    assert not counts  # no run longer than the survival reaches
    assert statistic <= _chi_square_bound(df), (statistic, df)


def _chi_square(cells):
    """The statistic and degrees of freedom over (expected, observed) cells in order, pooled into
    bins of at least 50 expected (a short last bin joins the one before)."""
    bins, expected, observed = [], 0.0, 0
    for e, o in cells:
        expected, observed = expected + e, observed + o
        if expected >= 50:
            bins.append((expected, observed))
            expected, observed = 0.0, 0
    if expected or observed:
        last_expected, last_observed = bins.pop()
        bins.append((last_expected + expected, last_observed + observed))
    return sum((o - e) ** 2 / e for e, o in bins), len(bins) - 1


def _chi_square_bound(df):
    """The 1 - 1e-4 quantile of a chi-square law with df degrees of freedom (Wilson-Hilferty, z = 3.719)."""
    return df * (1 - 2 / (9 * df) + 3.719 * math.sqrt(2 / (9 * df))) ** 3


def test_final_balances_of_live_runs_on_a_table_follow_the_profile(strategy, monkeypatch):
    """5000 live Fibonacci runs of Trio_Tempo_Strategy on a table that spins
    uniform random numbers, their final balances (the summary record) against
    the profile's, by chi-square over bins of at least 50 expected runs (the
    bound as for the lengths above: a correct profile fails once in 10 000)."""
    import contextlib
    import io

    from live_table import ScriptedTable, play
    from recording_host import Host

    runs, street_limit = 5000, 100
    got = profile(1, 100, 10, 50, progression=FIBONACCI, street_limit=street_limit)
    generator = random.Random(99)

    class RandomTable(ScriptedTable):
        def spin(self, casino, table):
            self.history.insert(0, generator.randint(0, 36))
            return True

    for name in ("Spin_Pilot", "Zuze_Rerar", "time"):
        monkeypatch.setattr(strategy, name, getattr(strategy, name))  # put back after the test
    counts = {}
    for _ in range(runs):
        host = Host()
        strategy.Spin_Pilot, strategy.Zuze_Rerar, strategy.time = host.spin_pilot, host.zuze_rerar, host.clock
        RandomTable(host, street_max=street_limit)
        with contextlib.redirect_stdout(io.StringIO()):
            play(strategy, number="Fibonacci")
        balance = round(host.log.of("Spin_Pilot.save_data")[0].args[0][6] * 100)
        counts[balance] = counts.get(balance, 0) + 1

    statistic, df = _chi_square([(p * runs, counts.pop(round(balance * 100), 0)) for balance, p in got.final_balance])
    assert not counts  # no run ended on a balance the profile does not have
    assert statistic <= _chi_square_bound(df), (statistic, df)
