import pytest
from tabletop import Table, VirtualClock


def test_the_window_opens_and_closes_on_the_clock(make_table, clock):
    table = make_table(open_seconds=15, closed_seconds=5)
    assert table.is_open and table.next_change == 15.0
    clock.sleep(15)
    table.result_check(1)  # any operation catches up with the clock
    assert not table.is_open and table.spin_number == 1
    clock.sleep(5)
    table.result_check(1)
    assert table.is_open and table.next_change == 35.0


def test_the_live_run_sequence_blocks_on_the_virtual_clock(make_table, clock):
    table = make_table(results=[14])
    assert table.can_i_bet() is True and clock.time() == 0.0
    table.select_chip(1)
    table.place_on_street(5)
    clock.sleep(1)
    assert table.bet_time_closed() is True
    assert clock.time() == 15.0 and table.spin_number == 1 and table.bankroll == 111.0
    assert table.can_i_bet() is True
    assert clock.time() == 20.0
    assert table.result_check(1) == 14


def test_can_i_bet_waits_for_a_window_with_time_left(make_table, clock):
    table = make_table(open_seconds=15, closed_seconds=5, late_bet_margin=3)
    clock.sleep(13)
    assert table.can_i_bet() is True
    assert clock.time() == 20.0 and table.spin_number == 1


def test_a_strategy_sleeping_across_closes_sees_every_spin(make_table, clock):
    table = make_table()
    history = table.history
    clock.sleep(7 + 60)  # e.g. the spoken-message wait and more
    assert table.result_check(4) == history[0]
    assert table.spin_number == 3 and len(table.history) == 16


def test_scripted_false_answers_are_given_at_once_and_change_nothing(make_table, clock):
    table = make_table()
    table.can_i_bet_answers.extend([False, True])
    table.bet_time_closed_answers.append(False)
    assert table.can_i_bet() is False
    assert table.bet_time_closed() is False
    assert clock.time() == 0.0 and table.spin_number == 0
    assert table.can_i_bet() is True
    assert table.bet_time_closed() is True and table.spin_number == 1


def test_history_has_thirteen_positions_from_the_start(make_table):
    table = make_table(history=[0, 0, 17])
    assert [table.result_check(position) for position in (1, 2, 3)] == [0, 0, 17]
    assert len(table.history) == 13
    with pytest.raises(IndexError):
        table.result_check(14)
    with pytest.raises(ValueError):
        make_table(history=[37])


def test_the_wheel_is_seeded_and_never_touches_the_global_generator(tmp_path):
    import random

    random.seed(1)
    expected_global = random.random()
    random.seed(1)
    spins = []
    for _ in range(2):
        table = Table(100, seed=42, clock=VirtualClock(), output_dir=tmp_path)
        spins.append([table.spin_now().result for _ in range(50)] + table.history)
    assert spins[0] == spins[1]
    assert all(0 <= number <= 36 for number in spins[0])
    assert random.random() == expected_global


def test_is_light_is_scriptable(make_table):
    table = make_table()
    table.is_light_answers.extend([True, True])
    assert [table.is_light() for _ in range(3)] == [True, True, False]


def test_the_same_blocking_on_the_real_clock(tmp_path):
    # The bet must go in while the window is open: the three calls before it
    # take microseconds, and a window of a second leaves room for a machine
    # stalled by other work many times over (at 0.05 s a crowded machine
    # once missed it). The test then waits out that second on the real clock.
    from tabletop import RealClock

    table = Table(100, clock=RealClock(), open_seconds=1.0, closed_seconds=0.02, late_bet_margin=0,
                  output_dir=tmp_path, results=[2])
    assert table.can_i_bet()
    table.select_chip(1)
    table.place_on_street(1)
    assert table.bet_time_closed() and table.spin_number == 1 and table.bankroll == 111.0
    assert table.can_i_bet() and table.is_open
