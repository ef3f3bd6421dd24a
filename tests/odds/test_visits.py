"""Risk over a series of visits, against every sequence of runs written out from one run's net distribution."""

import itertools
from fractions import Fraction

import pytest
from tabletop.odds import profile
from tabletop.visits import visits

MAX_LOSS = 20


def written_out(net, runs):
    """The chance of each cushion M = max(0, -S_1, ..., -S_(runs-1)), over every sequence of runs."""
    found = {}
    for sequence in itertools.product(net, repeat=runs):
        chance, total, lowest = Fraction(1), Fraction(0), Fraction(0)
        for j, (value, p) in enumerate(sequence):
            chance *= p
            if j < runs - 1:
                total += value
                lowest = min(lowest, total)
        found[-lowest] = found.get(-lowest, 0) + chance
    return sorted(found.items())


def smallest_bankroll(cushions, chance):
    reached = Fraction(0)
    for cushion, p in cushions:
        reached += p
        if reached >= chance:
            return MAX_LOSS + cushion, reached


NETS = {
    "even": [(Fraction(-20), Fraction(1, 2)), (Fraction(5), Fraction(1, 2))],
    "skewed": [(Fraction(-20), Fraction(1, 10)), (Fraction(-7, 2), Fraction(2, 10)), (Fraction(5), Fraction(7, 10))],
    "cents": [(Fraction(-1999, 100), Fraction(3, 37)), (Fraction(-3, 100), Fraction(4, 37)),
              (Fraction(51, 100), Fraction(30, 37))],
    "all gains": [(Fraction(1), Fraction(1, 3)), (Fraction(2), Fraction(2, 3))],
}


@pytest.mark.parametrize("name", NETS)
@pytest.mark.parametrize("runs", [1, 2, 3, 5])
@pytest.mark.parametrize("chance", [Fraction(1, 2), Fraction(95, 100), Fraction(99, 100)])
def test_the_bankroll_of_a_series_is_the_one_every_sequence_of_runs_gives(name, runs, chance):
    net = NETS[name]
    at_loss_limit = sum(p for value, p in net if value == -MAX_LOSS)
    found = visits(float(at_loss_limit), [(float(v), float(p)) for v, p in net],
                   float(sum(v * p for v, p in net)), MAX_LOSS, runs, float(chance))
    bankroll, reached = smallest_bankroll(written_out(net, runs), chance)
    assert found.bankroll == float(bankroll)
    assert found.bankroll_chance == pytest.approx(float(reached), abs=1e-12)
    assert found.in_a_row == tuple((n, pytest.approx(float(at_loss_limit ** n), abs=1e-15)) for n in (2, 3, 5))
    assert found.any_at_loss_limit == pytest.approx(float(1 - (1 - at_loss_limit) ** runs), abs=1e-15)
    assert found.expected_net == pytest.approx(runs * float(sum(v * p for v, p in net)))


def test_the_series_of_a_solved_setting_follows_its_net_distribution():
    solved = profile(1, 100, 5, 20, progression="Martingale", street_limit=300)
    net = [(Fraction(round(value * 100), 100), Fraction(p)) for value, p in solved.net]
    for runs in (2, 3):
        found = visits(solved.odds.ends.loss_limit, solved.net, solved.odds.expected_net, 20, runs, 0.95)
        bankroll, reached = smallest_bankroll(written_out(net, runs), Fraction(95, 100))
        assert (found.bankroll, found.bankroll_chance) == (float(bankroll), pytest.approx(float(reached)))


@pytest.mark.parametrize("runs, chance, error", [(0, 0.95, "at least one run"), (3, 1.0, "below 1"),
                                                 (3, 0.0, "above 0")])
def test_refuses_a_series_it_cannot_answer(runs, chance, error):
    with pytest.raises(ValueError, match=error):
        visits(0.1, [(-20.0, 0.1), (5.0, 0.9)], 2.5, 20, runs, chance)
