"""A classic system's profile: its runs followed spin by spin against the same written out in plain Python
from the fraction model's rules, and its figures against its exact odds."""

import math

import pytest
import systems_model
from tabletop import odds
from tabletop.systems import SYSTEMS
from test_systems import TINY


def followed(name, unit, balance, goal, max_loss, table_limit):
    """(final balances, survival, fan, largest stakes) of the runs followed spin by spin, amounts in cents."""
    chance, paid, start, units, after_hit, after_miss = systems_model.rules(name)
    initial, goal, max_loss = round(balance, 2), round(goal, 2), round(max_loss, 2)

    def plays(balance, state):
        stake = round(units(state) * unit, 2)
        return (balance < initial + goal and balance >= (initial - max_loss) + stake
                and (table_limit is None or stake <= table_limit))

    going, ended, survival, fan = {}, {}, [], []
    if plays(initial, start):
        going[(initial, start, 0.0)] = 1.0
    else:
        ended[(initial, 0.0)] = 1.0
    while True:
        mass = math.fsum(going.values())
        survival.append(mass)
        balances = sorted([(b, p) for (b, _, _), p in going.items()] + [(b, p) for (b, _), p in ended.items()])
        total = math.fsum(p for _, p in balances)
        line, reached, at = [], 0.0, 0
        for q in odds.FAN_QUANTILES:
            while reached < q * total and at < len(balances):
                reached += balances[at][1]
                at += 1
            line.append(round(100 * balances[max(0, at - 1)][0]))
        fan.append(tuple(line))
        if mass < 1e-9:
            break
        after = {}
        for (balance, state, largest), p in going.items():
            stake = round(units(state) * unit, 2)
            lost = round(balance - stake, 2)
            for there, q in (((round(lost + paid * stake, 2), after_hit(state)), p * float(chance)),
                             ((lost, after_miss(state)), p * float(1 - chance))):
                key = (*there, max(largest, stake))
                if plays(*there):
                    after[key] = after.get(key, 0.0) + q
                else:
                    ended[(there[0], key[2])] = ended.get((there[0], key[2]), 0.0) + q
        going = after
    finals, stakes = {}, {}
    for (balance, largest), p in ended.items():
        finals[round(100 * balance)] = finals.get(round(100 * balance), 0.0) + p
        stakes[round(100 * largest)] = stakes.get(round(100 * largest), 0.0) + p
    return sorted(finals.items()), survival, fan, sorted(stakes.items())


@pytest.mark.parametrize("setting", TINY, ids=str)
@pytest.mark.parametrize("name", list(SYSTEMS))
def test_every_distribution_agrees_with_the_runs_followed_in_plain_python(name, setting):
    unit, balance, goal, max_loss, table_limit = setting
    finals, survival, fan, stakes = followed(name, *setting)
    found = odds.system_profile(name, unit, balance, goal, max_loss, table_limit=table_limit)
    start = round(100 * balance)
    assert [(round(100 * net) + start, p) for net, p in found.net] == \
        [(cents, pytest.approx(p, rel=1e-12, abs=1e-15)) for cents, p in finals]
    assert [(round(100 * stake), p) for stake, p in found.max_stake] == \
        [(cents, pytest.approx(p, rel=1e-12, abs=1e-15)) for cents, p in stakes]
    assert found.survival == pytest.approx(survival, rel=1e-12, abs=1e-15)
    assert [tuple(round(100 * line[t]) for line in found.fan) for t in range(len(found.survival))] == fan
    assert found.truncated == found.survival[-1] < 1e-9


@pytest.mark.parametrize("name", list(SYSTEMS))
def test_the_profile_holds_the_exact_odds_and_agrees_with_them_within_what_it_leaves_out(name):
    setting = (1, 60, 10, 40)
    found = odds.rule_set_profile(next(rules for rules in odds_rules() if rules.system == name), *setting,
                                  street_limit=30)
    exact = odds.rule_set_odds(next(rules for rules in odds_rules() if rules.system == name), *setting,
                               street_limit=30)
    assert found.odds == exact
    # The runs left out weigh `truncated`, and each ends within the goal and the loss limit, a stake beyond.
    bound = found.truncated + 1e-12
    assert math.fsum(p for net, p in found.net if net >= setting[2]) == pytest.approx(exact.probability, abs=bound)
    assert math.fsum(net * p for net, p in found.net) == pytest.approx(
        exact.expected_net, abs=bound * (setting[2] + setting[3] + found.largest_stake))
    assert math.fsum(found.survival[:-1]) == pytest.approx(exact.expected_spins, rel=1e-8)
    assert found.settings["system"] == name


def odds_rules():
    from tabletop.rules import SYSTEMS as RULES

    return RULES


def test_a_time_limit_stops_the_profile_with_the_callers_limit_in_its_message():
    with pytest.raises(TimeoutError, match=r"^stopped at the time limit of 0 s"):
        odds.system_profile("oscars-grind", 0.01, 1000, 50, 200, time_limit=0)


def test_the_native_profile_keeps_no_references():
    from leak_check import assert_no_leak
    from tabletop import _odds

    labouchere, flat = SYSTEMS["labouchere"].index, SYSTEMS["flat-red"].index

    def stopped():
        with pytest.raises(TimeoutError):
            _odds.profile_system(flat, 1.0, 1000.0, 50.0, 200.0, math.inf, (1, 2, 3, 4), 0.0, None,
                                 lambda done: None)

    assert_no_leak(lambda: _odds.profile_system(labouchere, 1.0, 20.0, 5.0, 15.0, 4.0, (1, 2, 3, 4), 5.0, 2**30,
                                                lambda done: None))
    assert_no_leak(stopped)
