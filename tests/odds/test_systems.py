"""The classic systems: exact odds against a model in fractions, published closed forms and sampled runs."""

import math
import random

import pytest
import systems_model
from tabletop import odds
from tabletop.systems import GOAL, LOSS_LIMIT, SYSTEMS, TABLE_LIMIT, SystemPlayer, system_named, wheel

# Tiny settings on which every system climbs its progression several rungs:
# (base unit, balance, goal, loss limit, table limit).
TINY = [
    (1, 7, 3, 7, None),
    (1, 8, 4, 8, 4),
    (0.5, 4, 2, 4, None),
    (0.3, 3, 1.5, 2.5, 1.2),  # stakes rounded to cents: 0.3, 0.6, 0.9, 1.2 ...
]


@pytest.mark.parametrize("setting", TINY, ids=str)
@pytest.mark.parametrize("name", list(SYSTEMS))
def test_every_system_matches_the_fraction_model(name, setting):
    unit, balance, goal, max_loss, table_limit = setting
    expected = systems_model.exact_odds(name, unit, balance, goal, max_loss, table_limit)
    solved = odds.system_odds(name, unit, balance, goal, max_loss, table_limit=table_limit)
    got = (solved.ends.goal, solved.ends.loss_limit, solved.ends.street_limit, solved.expected_spins)
    for value, exact in zip(got, expected):
        assert value == pytest.approx(float(exact), rel=1e-12, abs=1e-14)


def test_a_labouchere_line_is_a_setting():
    line = (2, 1, 1)
    expected = systems_model.exact_odds("labouchere", 1, 9, 4, 9, line=line)
    solved = odds.system_odds("labouchere", 1, 9, 4, 9, line=line)
    assert solved.probability == pytest.approx(float(expected[0]), rel=1e-12)
    assert solved.probability != odds.system_odds("labouchere", 1, 9, 4, 9).probability


def ruin_closed_form(start, target, p=18 / 37):
    """P(reach `target` before 0 from `start`), one-unit even bets won with chance p.

    Feller, An Introduction to Probability Theory and Its Applications, vol. 1
    (3rd ed.), XIV.2, eq. (2.4): q_z = ((q/p)^a - (q/p)^z) / ((q/p)^a - 1),
    the chance of ruin; one minus it here.
    """
    r = (1 - p) / p
    return (r**start - 1) / (r**target - 1)


def test_twenty_units_on_red_to_double_them_is_the_published_figure():
    # Single-zero wheel, one unit on red, 20 units to 40: 0.253252, the
    # figure Feller's formula gives and tables of gambler's ruin print
    # (e.g. Epstein, The Theory of Gambling and Statistical Logic, table of ruin probabilities).
    assert odds.system_odds("flat-red", 1, 20, 20, 20).probability == pytest.approx(0.253252, abs=5e-7)


@pytest.mark.parametrize("start", range(1, 9))
@pytest.mark.parametrize("extra", range(1, 9))
def test_flat_red_is_the_gamblers_ruin_closed_form(start, extra):
    solved = odds.system_odds("flat-red", 1, start, extra, start)
    assert solved.probability == pytest.approx(ruin_closed_form(start, start + extra), rel=1e-12, abs=1e-15)
    # Wald's identity: the expected net is the edge times the expected staked.
    assert solved.expected_net == pytest.approx(-solved.expected_staked / 37, rel=1e-9)


@pytest.mark.parametrize("steps", [1, 3, 6])
def test_a_martingale_capped_at_n_doublings_wins_its_round_with_one_minus_19_37_to_the_n(steps):
    # A round of the Martingale, 1 + 2 + ... + 2^(n-1) units at risk, wins
    # one unit unless every one of the n spins misses: 1 - (19/37)^n (the
    # standard analysis of the capped Martingale, e.g. Epstein, ch. 3).
    at_risk = 2**steps - 1
    solved = odds.system_odds("martingale-red", 1, at_risk, 1, at_risk)
    assert solved.probability == pytest.approx(1 - (19 / 37) ** steps, rel=1e-12)


@pytest.mark.parametrize("name", ["flat-street", "martingale-red", "labouchere", "oscars-grind"])
def test_sampled_runs_of_the_player_agree_with_the_exact_odds(name):
    settings = (1, 20, 10, 20)
    exact = odds.system_odds(name, *settings, table_limit=16)
    draws = random.Random(24)
    runs = 4000
    goals = 0
    for _ in range(runs):
        run = SystemPlayer(system_named(name), *settings, table_limit=16).play(wheel(draws.randint))
        assert run.end in (GOAL, LOSS_LIMIT, TABLE_LIMIT)
        goals += run.end == GOAL
    sigma = math.sqrt(exact.probability * (1 - exact.probability) / runs)
    assert abs(goals / runs - exact.probability) < 5 * sigma


@pytest.mark.parametrize("name", list(SYSTEMS))
def test_the_player_stakes_what_the_model_in_plain_python_stakes(name):
    # A long sequence of spins, far from every stop, through every rung the model's rules reach.
    player = SystemPlayer(system_named(name), 1, 10**6, 10**6, 10**6, line=(1, 2, 3))
    draws = random.Random(7)
    numbers, hits, units = [], [], []
    for _ in range(400):
        numbers.append(draws.randrange(37))
        units.append(player.units)
        hits.append(player.settle(numbers[-1]))
    assert hits == [systems_model.covers(name, number) for number in numbers]
    assert units == systems_model.units_staked(name, hits, line=(1, 2, 3))


def test_the_player_stops_as_the_solver_does():
    player = SystemPlayer(system_named("martingale-red"), 1, 7, 1, 7)
    for number in (0, 0):  # two misses: 1 + 2 lost, 4 next
        player.settle(number)
    assert (player.balance, player.stake, player.stop()) == (4, 4, None)
    player.settle(0)
    assert (player.balance, player.stake, player.stop()) == (0, 8, LOSS_LIMIT)
    capped = SystemPlayer(system_named("martingale-red"), 1, 20, 5, 20, table_limit=3)
    capped.settle(2)
    capped.settle(2)
    assert capped.stop() == TABLE_LIMIT


@pytest.mark.parametrize("call, error", [
    (lambda: odds.system_odds("roulette-magic", 1, 10, 10, 10), "unknown system 'roulette-magic'"),
    (lambda: odds.system_odds("flat-red", 0.001, 10, 10, 10), "base_unit must round to 0.01 or more"),
    (lambda: odds.system_odds("labouchere", 1, 10, 10, 10, line=()), "a Labouchere line is one or more"),
    (lambda: odds.system_odds("flat-red", 1, 10, 10, 10, time_limit=-1), "time_limit must be"),
])
def test_bad_settings_are_refused_with_what_was_expected(call, error):
    with pytest.raises(ValueError, match=error):
        call()


# Bold play on an even chance, won with p = 18/37 (Dubins and Savage, How to
# Gamble If You Must, ch. 5: from a quarter, a half and three quarters of the
# goal its chance is p^2, p and p + (1 - p) p).
P = 18 / 37


@pytest.mark.parametrize("balance, goal, expected", [(25, 75, P * P), (50, 50, P), (75, 25, P + (1 - P) * P)])
def test_on_even_chances_the_ceiling_is_bold_play(balance, goal, expected):
    found = odds.ceiling(balance, goal, balance, even_chances_only=True)
    assert found.probability == pytest.approx(expected, rel=1e-12)
    assert found.improvements == 0


@pytest.mark.parametrize("setting", [(1, 10, 5, 10, None), (1, 12, 6, 12, 4), (0.5, 8, 4, 6, None),
                                     (2, 20, 10, 20, 8)], ids=str)
def test_no_system_passes_the_ceiling(setting):
    unit, balance, goal, max_loss, table_limit = setting
    top = odds.ceiling(balance, goal, max_loss, table_limit=table_limit).probability
    assert top >= odds.ceiling(balance, goal, max_loss, table_limit=table_limit, even_chances_only=True).probability
    for name in SYSTEMS:
        assert odds.system_odds(name, unit, balance, goal, max_loss, table_limit=table_limit).probability <= top


def every_stake_optimum(balance_cents, goal_cents, loss_cents, limit_cents=None):
    """The ceiling by plain value iteration over every wager and every stake (no pruning), in cents.

    A wager on k numbers pays 36/k times the stake on a hit; its stake is a
    multiple of the least whose win is whole cents.
    """
    size = goal_cents + loss_cents
    wagers = []
    for k in (1, 2, 3, 4, 6, 9, 12, 15, 18, 21, 24, 27, 30, 33):
        step = k // math.gcd(36, k)
        wagers.append((k / 37, step, step * (36 - k) // k))
    values = [0.0] * size + [1.0]
    for _ in range(10_000):
        changed = 0.0
        for i in range(size - 1, 0, -1):
            most = min(i, limit_cents if limit_cents is not None else i)
            best = values[i]
            for hit, step, gain in wagers:
                for stake in range(step, most + 1, step):
                    worth = hit * values[min(size, i + stake // step * gain)] + (1 - hit) * values[i - stake]
                    best = max(best, worth)
            changed = max(changed, best - values[i])
            values[i] = best
        if changed < 1e-17:
            break
    return values[loss_cents]


@pytest.mark.parametrize("balance, goal, max_loss, table_limit", [
    (0.20, 0.15, 0.20, None), (0.36, 0.36, 0.36, None), (0.30, 0.07, 0.30, 0.05), (0.50, 0.40, 0.25, 0.12),
], ids=str)
def test_the_ceiling_is_the_optimum_of_every_stake_on_every_bet(balance, goal, max_loss, table_limit):
    # Amounts whose sums are exact in binary, so that the goal is the cents they name.
    expected = every_stake_optimum(round(balance * 100), round(goal * 100), round(max_loss * 100),
                                   None if table_limit is None else round(table_limit * 100))
    found = odds.ceiling(balance, goal, max_loss, table_limit=table_limit).probability
    assert found == pytest.approx(expected, abs=1e-12)
