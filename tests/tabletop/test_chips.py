import pytest
from tabletop import ChipBreakdownError, to_cents


@pytest.mark.parametrize(
    "amount, breakdown",
    [
        (1, {1.0: 1}),
        (3.7, {2.0: 1, 1.0: 1, 0.5: 1, 0.1: 2}),
        (0.3, {0.1: 3}),
        (2.4, {2.0: 1, 0.1: 4}),
        (1337.9, {500.0: 2, 100.0: 3, 25.0: 1, 10.0: 1, 2.0: 1, 0.5: 1, 0.1: 4}),
        (0, {}),
    ],
)
def test_greedy_breakdown_is_exact_in_cents(make_table, amount, breakdown):
    table = make_table()
    answer = table.find_best_combination(amount)
    assert answer == breakdown
    assert list(answer) == sorted(answer, reverse=True)  # descending chip order
    assert all(isinstance(chip, float) and isinstance(count, int) for chip, count in answer.items())
    assert sum(to_cents(chip) * count for chip, count in answer.items()) == to_cents(amount)


def test_an_amount_the_chips_cannot_build_raises_by_default(make_table):
    table = make_table(chips=[1, 5])
    with pytest.raises(ChipBreakdownError, match="0.50 left over"):
        table.find_best_combination(7.5)


def test_greedy_is_greedy_even_where_another_breakdown_exists(make_table):
    table = make_table(chips=[25, 10])
    with pytest.raises(ChipBreakdownError):
        table.find_best_combination(30)


def test_a_lenient_table_builds_what_it_can(make_table):
    table = make_table(chips=[1, 5], strict_chips=False)
    assert table.find_best_combination(7.5) == {5.0: 1, 1.0: 2}


def test_a_fraction_of_a_cent_is_refused(make_table):
    with pytest.raises(ValueError):
        make_table().find_best_combination(0.005)


def test_chips_are_settable(make_table):
    table = make_table()
    table.chips = [0.25, 1, 0.05]
    assert table.chips == [1.0, 0.25, 0.05]
    assert table.find_best_combination(1.35) == {1.0: 1, 0.25: 1, 0.05: 2}


def replay(table, n_streets, plan):
    """Click a plan as the live run's placement by bets and doubles does, on streets 1..n of an empty table."""
    bets, doubles = plan
    assert len(bets) == len(doubles)
    for chip, presses in zip(bets, doubles):
        if chip != 0:
            table.select_chip(chip)
            for street in range(1, n_streets + 1):
                table.place_on_street(street)
        for _ in range(presses):
            table.double()
    return table.layout


@pytest.mark.parametrize("units", [1, 2, 3, 5, 8, 13, 21, 34, 55, 89])
@pytest.mark.parametrize("base_unit", [0.1, 0.5, 1, 2.5, 10])
@pytest.mark.parametrize("chips", [None, [1], [0.1, 1, 5, 25]])
def test_placement_plans_build_the_stake_when_replayed(make_table, units, base_unit, chips):
    options = {} if chips is None else {"chips": chips}
    table = make_table(100000, max_bets=[10**6] * 7, **options)  # limits have tests of their own
    stake = round(units * 6 * base_unit, 2)
    answer = table.optimize_bet_placement(6, stake)
    if answer == "Old way":
        return
    layout = replay(table, 6, answer)
    assert layout == {street: round(stake / 6, 2) for street in range(1, 7)}
    assert table.staked_cents == to_cents(stake)
    assert all(isinstance(count, int) for count in answer[1])


def test_the_example_of_one_chip_three_units(make_table):
    table = make_table(chips=[1])
    assert table.optimize_bet_placement(6, 18.0) == ([1.0, 1.0], [1, 0])


@pytest.mark.parametrize(
    "stake, answer",
    [
        (18.0, "Old way"),  # 3 a street: chips 2 + 1 are as cheap as any plan
        (48.0, ([2.0], [2])),  # 8 a street: 2, double, double
        (6.0, "Old way"),  # one chip a street
        (10.0, "Old way"),  # 10/6 is not a whole number of cents
        (0, "Old way"),
    ],
)
def test_placement_plan_or_old_way(make_table, stake, answer):
    assert make_table().optimize_bet_placement(6, stake) == answer


def test_a_plan_is_answered_only_when_it_needs_fewer_presses(make_table):
    table = make_table(10000)  # enough for every replayed stake
    for units in range(1, 200):
        stake = units * 6 / 10  # 0.1 .. 19.9 a street
        answer = table.optimize_bet_placement(6, round(stake, 2))
        before = dict(table.presses)
        per_street = round(stake / 6, 2)
        old_way = table.find_best_combination(per_street)
        old_presses = len(old_way) + 6 * sum(old_way.values())
        if answer == "Old way":
            continue
        table.can_i_bet()
        replay(table, 6, answer)
        presses = sum(table.presses.values()) - sum(before.values())
        assert presses < old_presses
        table.spin_now()
