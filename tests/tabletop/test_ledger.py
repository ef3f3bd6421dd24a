import pytest
from tabletop import BettingClosedError, StakeRefusedError, TableError


def bet(table, chip, *streets):
    table.select_chip(chip)
    for street in streets:
        table.place_on_street(street)


def test_a_winning_street_pays_eleven_to_one_and_returns_its_stake(make_table):
    table = make_table(100, results=[20])  # 20 is on street 7
    bet(table, 1, 7, 3)
    assert table.staked == 2.0 and table.bankroll == 98.0
    spin = table.spin_now()
    assert (spin.result, spin.street, spin.staked, spin.payout) == (20, 7, 2.0, 12.0)
    assert table.bankroll == 110.0
    assert table.staked == 0 and table.layout == {}


@pytest.mark.parametrize("result", [0, 1, 36])
def test_chips_off_the_winning_street_are_lost(make_table, result):
    table = make_table(100, results=[result])
    bet(table, 5, 7)
    table.spin_now()
    assert table.bankroll == 95.0


def test_repeat_places_the_chips_of_the_last_settled_spin(make_table):
    table = make_table(100, results=[0, 0])
    bet(table, 1, 2)
    bet(table, 0.5, 5, 5)
    table.spin_now()
    assert table.last_layout == {2: 1.0, 5: 1.0}
    table.can_i_bet()
    table.repeat()
    assert table.layout == {2: 1.0, 5: 1.0}
    assert table.bankroll == 96.0


def test_repeat_before_any_spin_places_nothing(make_table):
    table = make_table(100)
    table.repeat()
    assert table.layout == {} and table.bankroll == 100.0


def test_double_doubles_every_chip_and_debits_it(make_table):
    table = make_table(100)
    bet(table, 1, 1, 2)
    bet(table, 0.1, 3)
    table.double()
    assert table.layout == {1: 2.0, 2: 2.0, 3: 0.2}
    assert table.staked_cents == 420 and table.bankroll_cents == 10000 - 420


def test_the_table_is_cleared_after_each_spin_and_repeat_remembers_only_the_last(make_table):
    table = make_table(100, results=[0, 0, 0])
    bet(table, 2, 4)
    table.spin_now()
    table.spin_now()  # nothing placed on this spin
    assert table.last_layout == {}
    table.can_i_bet()
    table.repeat()
    assert table.layout == {}


def test_settlement_is_exact_in_cents(make_table):
    table = make_table(10, chips=[0.01, 0.1], results=[4])
    for _ in range(3):
        bet(table, 0.1, 2)
    bet(table, 0.01, 2)  # 0.31 on street 2
    table.spin_now()
    assert table.bankroll_cents == 1000 - 31 + 12 * 31
    assert table.bankroll == 13.41


def test_clicks_that_a_table_refuses(make_table):
    table = make_table(100)
    with pytest.raises(TableError):
        table.place_on_street(1)  # no chip selected
    with pytest.raises(TableError):
        table.select_chip(3)  # no such chip
    table.select_chip(1)
    for street in (0, 13, 1.0, "1"):
        with pytest.raises(ValueError):
            table.place_on_street(street)
    table.clock.sleep_until(table.next_change)  # the window closes
    with pytest.raises(BettingClosedError):
        table.place_on_street(1)
    with pytest.raises(BettingClosedError):
        table.double()
    with pytest.raises(BettingClosedError):
        table.repeat()


def test_observers_follow_every_settled_spin(make_table):
    table = make_table(100, results=[5, 0])
    seen = []
    table.add_observer(seen.append)
    bet(table, 1, 2)
    table.spin_now()
    table.spin_now()
    assert [(s.number, s.result, s.staked, s.payout, s.bankroll) for s in seen] == [
        (1, 5, 1.0, 12.0, 111.0),
        (2, 0, 0.0, 0.0, 111.0),
    ]
    assert seen == table.settled
    assert "bankroll" in seen[0].progress_line()
    table.remove_observer(seen.append)


@pytest.mark.parametrize("press, message", [
    (lambda table: bet(table, 2, 4, 4, 4), "the table refuses 6.00 on street 4: its street maximum is 5.00"),
    (lambda table: (bet(table, 2, 4, 4), table.double()), "the table refuses 8.00 on street 4"),
    (lambda table: bet(table, 5, 1, 2), "the table refuses 5.00 more on street 2: 4.00 left in the bankroll, "
                                        "and it gives no credit"),
])
def test_the_table_refuses_chips_past_its_street_maximum_or_the_bankroll(make_table, press, message):
    table = make_table(9, max_bets=[10, 10, 5, 10, 10, 10, 10], chips=[1, 2, 5])
    with pytest.raises(StakeRefusedError, match="^" + message):
        press(table)
    # What was refused is not on the table, and the ledger still adds up.
    assert table.bankroll_cents + table.staked_cents == 900
    assert max(table.layout.values()) <= 5
