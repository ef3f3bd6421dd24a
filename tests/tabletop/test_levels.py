"""Hand-made click sequences of the strategy's levels 1 to 6 and above.

``play`` clicks each stage the way the live run does, charges and settles the
strategy's balance with its own float arithmetic (``round(x, 2)`` where the
strategy rounds), and checks the table against it: before the spin the chips on the
table are the stake charged, after it the bankroll is the strategy's balance.
Streets come from a hand-made list instead of the history search.
"""

import pytest
from tabletop import Table, VirtualClock, build_modules

C, T, CUR, V = "casino", "table", "EUR", "v"
STREETS = [7, 2, 11, 4, 9, 1]
WIN_NUMBER = {street: 3 * street - 1 for street in range(1, 13)}  # middle number of each street


def fibo(n):
    a = b = 1
    for _ in range(n - 2):
        a, b = b, a + b
    return b if n > 1 else a


def place_chips(sp, amount, streets, balance, initial_balance):
    for chip, count in sp.find_best_combination(C, T, CUR, amount, V).items():
        sp.click_at_base_unit(C, T, CUR, chip, balance, initial_balance, V)
        for street in streets:
            for _ in range(count):
                sp.click_on_triple(C, T, street)


def place_stage(sp, s, progression, level, bet_amount, streets, balance, initial_balance):
    if level == 1:
        streets.append(STREETS[0])
        place_chips(sp, round(bet_amount, 2), streets, balance, initial_balance)
    elif 2 <= level <= 5:
        streets.append(STREETS[level - 1])
        sp.click_at_repeat(C, T, initial_balance, V)
        divisor = {2: 2, 3: 3, 4: 4, 5: 10}[level]
        place_chips(sp, round(bet_amount / divisor, 2), streets[-1:], balance, initial_balance)
        if level == 5:
            sp.click_at_double(C, T, initial_balance, V)
    elif level == 6 and progression == "Martingale":
        if s["add_sixth_street"]:
            streets.append(STREETS[5])
        sp.click_at_repeat(C, T, initial_balance, V)
        place_chips(sp, round(bet_amount / 12, 2), streets[-1:], balance, initial_balance)
        sp.click_at_double(C, T, initial_balance, V)
    elif level > 6 and progression == "Martingale":
        sp.click_at_repeat(C, T, initial_balance, V)
        sp.click_at_double(C, T, initial_balance, V)
    else:  # Fibonacci, level 6 and above
        if level == 6 and s["add_sixth_street"]:
            streets.append(STREETS[5])
        answer = sp.optimize_bet_placement(C, T, CUR, 6, round(bet_amount, 2), V)
        if answer == "Old way":
            place_chips(sp, round(bet_amount / 6, 2), streets, balance, initial_balance)
            return
        bets, doubles = answer
        for chip, presses in zip(bets, doubles):
            if chip != 0:
                sp.click_at_base_unit(C, T, CUR, chip, balance, initial_balance, V)
                for street in streets:
                    sp.click_on_triple(C, T, street)
            for _ in range(presses):
                sp.click_at_double(C, T, initial_balance, V)


def play(outcomes, *, base_unit=1.0, progression="Martingale", initial_balance=1000.0, chips=None):
    """Play one spin per outcome ("W" wins on the newest street, "L" loses on 0); answer the trace."""
    clock = VirtualClock()
    options = {} if chips is None else {"chips": chips}
    table = Table(initial_balance, clock=clock, **options)
    sp, _ = build_modules(table)
    balance = last_balance = initial_balance
    bet_amount, level, fibo_index, streets = round(base_unit, 2), 1, 4, []
    s = {"add_sixth_street": True}
    trace = []
    for outcome in outcomes:
        assert sp.can_I_bet(C, T)
        place_stage(sp, s, progression, level, bet_amount, streets, balance, initial_balance)
        winning_numbers = [n for street in streets for n in range(3 * street - 2, 3 * street + 1)]
        balance = round(balance - round(bet_amount, 2), 2)
        assert table.staked == round(bet_amount, 2)  # the chips are the stake charged
        assert table.bankroll == balance
        table.schedule_result(WIN_NUMBER[streets[-1]] if outcome == "W" else 0)
        clock.sleep(1)
        assert sp.bet_time_closed(C, T) and sp.can_I_bet(C, T)
        result = sp.result_check(C, T, 1)
        trace.append((level, round(bet_amount, 2)))
        if result in winning_numbers:
            balance += 12 * round(bet_amount / min(level, 6), 2)
            if level >= 6:
                if progression == "Martingale":
                    bet_amount = round(base_unit, 2)
                else:
                    fibo_index -= 1
                    bet_amount = round(fibo(fibo_index) * 6 * base_unit, 2)
                    if level == 6:
                        s["add_sixth_street"] = False
            balance = round(balance, 2)
            if balance >= round(last_balance, 2):
                last_balance = round(balance, 2)
                bet_amount, level, streets, fibo_index = round(base_unit, 2), 1, [], 4
                s["add_sixth_street"] = True
        else:
            level += 1
            if level <= 4:
                bet_amount = round(level * base_unit, 2)
            elif level == 5:
                bet_amount = round(10 * base_unit, 2)
            elif level == 6:
                fibo_index = 4
                bet_amount = round((24 if progression == "Martingale" else fibo(fibo_index) * 6) * base_unit, 2)
            if level > 6:
                if progression == "Martingale":
                    bet_amount = round(2 * bet_amount, 2)
                else:
                    fibo_index += 1
                    bet_amount = round(fibo(fibo_index) * 6 * base_unit, 2)
        assert table.bankroll == balance  # after every settled spin
        assert table.staked == 0
    return table, balance, trace


@pytest.mark.parametrize("base_unit", [1.0, 0.1, 2.5])
def test_martingale_levels_one_to_six_then_a_win(base_unit):
    table, balance, trace = play("LLLLLW", base_unit=base_unit)
    units = [stake / base_unit for _, stake in trace]
    assert [level for level, _ in trace] == [1, 2, 3, 4, 5, 6]
    assert units == pytest.approx([1, 2, 3, 4, 10, 24])
    # -44 units charged, 12 x 4 units paid back: 4 units above the start
    assert table.bankroll_cents == round((1000 + 4 * base_unit) * 100)
    assert [spin.layout for spin in table.settled][4] == {street: 2 * base_unit for street in STREETS[:5]}


@pytest.mark.parametrize(
    "outcomes, gain_units",
    [("W", 11), ("LW", 9), ("LLW", 6), ("LLLW", 2), ("LLLLW", 4), ("LLLLLLW", 4), ("LLLLLLLW", 4)],
)
def test_every_martingale_win_is_a_new_high(outcomes, gain_units):
    table, _, _ = play(outcomes)
    assert table.bankroll == 1000 + gain_units


def test_martingale_above_six_repeats_and_doubles():
    table, _, trace = play("LLLLLLL")
    assert trace[-2:] == [(6, 24.0), (7, 48.0)]
    assert table.settled[-1].layout == {street: 8.0 for street in STREETS}
    assert table.bankroll == 1000 - (1 + 2 + 3 + 4 + 10 + 24 + 48)


def test_fibonacci_levels_six_and_above():
    table, balance, trace = play("LLLLLLWW", progression="Fibonacci")
    assert trace == [(1, 1.0), (2, 2.0), (3, 3.0), (4, 4.0), (5, 10.0), (6, 18.0), (7, 30.0), (7, 18.0)]
    assert table.settled[6].layout == {street: 5.0 for street in STREETS}
    # 7 spins lost and won: -72 units, +60, then -18 +36
    assert table.bankroll == balance == 1000 - 1 - 2 - 3 - 4 - 10 - 18 - 30 + 60 - 18 + 36


def test_fibonacci_win_at_six_keeps_the_six_streets():
    table, _, trace = play("LLLLLWW", progression="Fibonacci")
    assert trace[-2:] == [(6, 18.0), (6, 12.0)]
    assert table.settled[-1].layout == {street: 2.0 for street in STREETS}


def test_fibonacci_with_a_single_chip_uses_the_double_plan():
    table, balance, _ = play("LLLLLL", progression="Fibonacci", chips=[1])
    assert table.presses["double"] > 1  # level 5 and the plans of levels 6 and 7
    assert table.bankroll == balance
