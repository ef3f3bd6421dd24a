"""The live run against the recording host: set-up, stages, settling, report."""
import datetime
import types

import pytest
from live_table import (
    RESTRICTED_CASINO_KEY,
    SENDER_ADDRESS,
    Halt,
    ScriptedTable,
    balance_series,
    bets,
    iterations,
    number_in,
    play,
    settled,
    streets_clicked,
)
from traced import Traced, traced_log

SP = "Spin_Pilot."
TABLE = ("casino", "table 7")


@pytest.fixture
def today(strategy, monkeypatch):
    """Binds a `datetime` whose today is 7 March 2025."""
    class FixedDatetime:
        @staticmethod
        def now():
            return datetime.datetime(2025, 3, 7, 23, 59)

    monkeypatch.setattr(strategy, "datetime", FixedDatetime)


def op(name, *args):
    return (SP + name, *TABLE, *args)


def reads(host):
    return [call[3] for call in host.log.simple() if call[0] == SP + "result_check"]


# --- set-up -------------------------------------------------------------------

def test_run_without_spins_reports_at_once(strategy, host, today, capsys):
    ScriptedTable(host)
    assert play(strategy, goal=0) is None
    assert capsys.readouterr().out == "Loading ...\n"
    assert host.log.simple() == [
        op("max_bets"),
        op("is_light"),
        (SP + "format_time", 0),
        (SP + "save_balance", [0]),
        (SP + "save_balance", [100]),
        (SP + "save_data", ["07/03/2025", "casino", "Trio Tempo", 1, 100, 0, 100, "Won", "0 s"]),
        (SP + "send_email", "casino", "table 7", "player@example.com", "Won", "EUR", 1, 100, 100, 0, "0 s",
         "Trio Tempo"),
    ]
    assert host.log[-1].kwargs == {"from_addr": SENDER_ADDRESS}


def test_live_chart_opens_after_the_light_wait_and_runs_last(strategy, host, today):
    ScriptedTable(host)
    play(strategy, initial_balance=100.005, goal=0, liveStats=1)
    names = host.log.names()
    assert names[:5] == [SP + "max_bets", SP + "is_light", "Zuze_Rerar.LiveGraph", "chart.update_graph",
                         "chart.keep_alive"]
    assert host.log[2].simple == ("Zuze_Rerar.LiveGraph", "Live Stats", "Trio Tempo", "assets/Spin_Pilot_logo.ico",
                                  100.0)
    assert host.log[3].simple == ("chart.update_graph", "Trio Tempo", [0], [100.0], 0)
    final_drawing = host.log.of("chart.update_graph")[-1]
    assert final_drawing.simple == ("chart.update_graph", "Trio Tempo", [0], [100.0], 0)
    assert final_drawing.args[1] is host.log.of(SP + "save_balance")[0].args[0]
    assert names[-2:] == [SP + "send_email", "chart.run"]
    assert names.count("chart.keep_alive") == 2


def test_amounts_are_rounded_as_the_interpreter_rounds(strategy, host, today):
    ScriptedTable(host)
    play(strategy, base_unit=2.675, initial_balance=250, goal=0.004, max_loss=20.555)
    record = host.log.of(SP + "save_data")[0].args[0]
    assert record[3:7] == [2.675, 250, 0.0, 250]
    assert type(record[4]) is int and type(record[5]) is float


def test_light_wait_mutes_and_speaks_once(strategy, host, today):
    ScriptedTable(host)
    host.answer(is_light=[True, True, True, False])
    play(strategy, goal=0)
    assert host.log.simple()[1:9] == [
        op("is_light"), op("mute"), (SP + "speak_message",), ("sleep", 7), (SP + "speak_message",),
        op("is_light"), op("is_light"), op("is_light"),
    ]
    assert type(host.log[4].args[0]) is int


# --- stop test ------------------------------------------------------------------

@pytest.mark.parametrize("changes, iterations_run", [
    (dict(initial_balance=100, goal=11), 1),     # 111 after a first-spin win: exactly the goal
    (dict(max_loss=0.99), 0),                    # the first stake does not fit above the loss limit
    (dict(street_max=0.17), 1),                  # round(1/6, 2) == 0.17: still allowed
    (dict(street_max=0.16), 0),
])
def test_stop_test(strategy, host, today, changes, iterations_run):
    street_max = changes.pop("street_max", 100)
    ScriptedTable(host, results=[17, 17], street_max=street_max)
    play(strategy, **changes)
    assert host.log.names().count(SP + "can_I_bet") == 2 * iterations_run
    if "max_loss" in changes:
        assert host.log.names().count(SP + "max_bets") == 1


# --- stages 1 to 5 ----------------------------------------------------------------

def test_stage_one_reads_up_to_the_first_non_zero_number(strategy, host, today):
    ScriptedTable(host, results=[17])
    host.answer(result_check=[0, 0, 17, 17],
                find_best_combination=[{5.0: 1, 1.0: 2}])
    play(strategy, base_unit=7, initial_balance=100, goal=1)
    first = iterations(host)[0]
    assert bets(first) == [
        op("result_check", 1), op("result_check", 2), op("result_check", 3),
        op("find_best_combination", "EUR", 7, "v7"),
        op("click_at_base_unit", "EUR", 5.0, 100, 100, "v7"),
        op("click_on_triple", 6), ("sleep", 0.01),
        op("click_at_base_unit", "EUR", 1.0, 100, 100, "v7"),
        op("click_on_triple", 6), ("sleep", 0.01), op("click_on_triple", 6), ("sleep", 0.01),
    ]


def losing_stages(*streets):
    """result_check answers that choose `streets` at stages 1, 2, ... (each
    read at position 1), each spin lost on 0."""
    answers = []
    for street in streets:
        answers += [number_in(street), 0]
    return answers


# (streets chosen before, the stage's history answers, positions read, street appended)
STAGE_CASES = {
    "stage 2 skips a taken street and zeros": ([6], [16, 0, 25], [1, 3, 4], 9),
    "stage 3 ends on a taken street and moves on": ([6, 9], [16] + [27] * 10, [1] + list(range(4, 14)), 11),
    "stage 4 wraps past a taken street": ([11, 1, 5], [31] * 10, [1] + list(range(5, 14)), 3),
    "stage 5 reads position 1 then 6 to 13": ([1, 2, 3, 4], [0, 0, 0, 0, 0, 0, 0, 0, 29], [1] + list(range(6, 14)),
                                              10),
}


@pytest.mark.parametrize("before, answers, positions, appended", STAGE_CASES.values(), ids=STAGE_CASES.keys())
def test_street_choice(strategy, host, today, before, answers, positions, appended):
    ScriptedTable(host)
    host.answer(result_check=losing_stages(*before) + answers, bet_time_closed=settled(len(before)))
    with pytest.raises(Halt):
        play(strategy, initial_balance=1000)
    placed = bets(iterations(host)[len(before)])
    assert [call[3] for call in placed if call[0] == SP + "result_check"] == positions
    assert streets_clicked(placed) == [appended]


def test_stages_two_to_five_repeat_then_add_one_unit_on_the_newest_street(strategy, host, today):
    ScriptedTable(host, results=[0, 0, 0, 0, 0])
    play(strategy, base_unit=1, initial_balance=1000, max_loss=20)
    stages = [bets(iteration) for iteration in iterations(host)[:5]]
    for stage, amount in zip(stages[1:4], [1.0, 1.0, 1.0]):
        assert stage[-6:] == [op("click_at_repeat", 1000, "v7"), ("sleep", 0.2),
                              op("find_best_combination", "EUR", amount, "v7"),
                              stage[-3], stage[-2], ("sleep", 0.01)]
        assert type(stage[-4][4]) is float
    assert stages[4][-9:] == [
        op("click_at_repeat", 1000, "v7"), ("sleep", 0.2),
        op("find_best_combination", "EUR", 1.0, "v7"),
        op("click_at_base_unit", "EUR", 1.0, 990, 1000, "v7"),
        op("click_on_triple", 11), ("sleep", 0.01),
        ("sleep", 0.2), op("click_at_double", 1000, "v7"), ("sleep", 0.2),
    ]
    assert [streets_clicked(stage) for stage in stages] == [[6], [2], [3], [7], [11]]


# --- levels 6 and above ---------------------------------------------------------------

@pytest.mark.parametrize("before, answers, positions, appended", [
    ([2, 5, 7, 9, 11], [14, 0, 35], [1, 7, 8], 12),
    ([1, 3, 5, 7, 9], [0] + [27] * 7, [1] + list(range(7, 14)), 11),
    ([3, 5, 7, 9, 11], [32] * 8, [1] + list(range(7, 14)), 1),
    ([1, 3, 5, 9, 11], [2] * 8, [1] + list(range(7, 14)), 7),
], ids=["free at position 8", "ends on 9", "11 wraps to 1", "1 walks to 7"])
def test_sixth_street_choice(strategy, host, today, before, answers, positions, appended):
    ScriptedTable(host)
    host.answer(result_check=losing_stages(*before) + answers, bet_time_closed=settled(5))
    with pytest.raises(Halt):
        play(strategy, base_unit=1.0, initial_balance=1000)
    sixth = bets(iterations(host)[5])
    assert [call[3] for call in sixth if call[0] == SP + "result_check"] == positions
    assert streets_clicked(sixth) == [appended]


def run_to_level(strategy, host, level, number, **answers):
    """Loses the stages before `level` on the streets 2, 5, 7, 9, 11 and 12
    (the last losses on 0), then halts the run at the settling of `level`."""
    ScriptedTable(host)
    script = losing_stages(2, 5, 7, 9, 11, 12) + [0] * max(level - 7, 0)
    host.answer(result_check=script, bet_time_closed=settled(level - 1), **answers)
    with pytest.raises(Halt):
        play(strategy, base_unit=1.0, initial_balance=10_000, number=number, max_loss=9_000)


def placed_at(host, level):
    return bets(iterations(host)[level - 1])


def test_level_six_martingale_adds_two_units_on_the_sixth_street_and_doubles(strategy, host, today):
    run_to_level(strategy, host, 6, "Martingale", find_best_combination=[{1.0: 1}] * 5 + [{1.0: 2}])
    assert placed_at(host, 6)[1:] == [
        op("click_at_repeat", 10_000, "v7"), ("sleep", 0.2),
        op("find_best_combination", "EUR", 2.0, "v7"),
        op("click_at_base_unit", "EUR", 1.0, 9980.0, 10_000, "v7"),
        op("click_on_triple", 12), ("sleep", 0.01), op("click_on_triple", 12), ("sleep", 0.01),
        op("click_at_double", 10_000, "v7"), ("sleep", 0.5),
    ]


def test_above_level_six_martingale_repeats_and_doubles(strategy, host, today):
    run_to_level(strategy, host, 8, "Martingale")
    assert placed_at(host, 7) == placed_at(host, 8) == [
        op("click_at_repeat", 10_000, "v7"), ("sleep", 0.5), op("click_at_double", 10_000, "v7")]
    assert [call[-2] for call in host.log.simple() if call[0] == SP + "find_best_combination"][-1] == 2.0


def test_fibonacci_old_way_builds_a_sixth_of_the_stake_on_every_street(strategy, host, today):
    run_to_level(strategy, host, 6, "Fibonacci", find_best_combination=[{1.0: 1}] * 5 + [{1.0: 3}])
    placed = placed_at(host, 6)
    assert placed[1] == op("optimize_bet_placement", "EUR", 6, 18.0, "v7")
    assert placed[2:4] == [op("find_best_combination", "EUR", 3.0, "v7"),
                           op("click_at_base_unit", "EUR", 1.0, 9980.0, 10_000, "v7")]
    assert streets_clicked(placed) == [street for street in [2, 5, 7, 9, 11, 12] for _ in range(3)]
    assert placed[4:] == [call for street in [2, 5, 7, 9, 11, 12]
                          for call in [op("click_on_triple", street), ("sleep", 0.01)] * 3]


@pytest.mark.parametrize("level", [6, 7])
def test_fibonacci_placement_by_bets_and_doubles(strategy, host, today, level):
    run_to_level(strategy, host, level, "Fibonacci", optimize_bet_placement=([1.0, 0], [0, 2]))
    placed = placed_at(host, level)
    stake = {6: 18.0, 7: 30.0}[level]
    start = 1 if level == 6 else 0
    assert placed[start:] == [
        op("optimize_bet_placement", "EUR", 6, stake, "v7"),
        op("optimize_bet_placement", "EUR", 6, stake, "v7"),
        op("click_at_base_unit", "EUR", 1.0, placed[start + 2][5], 10_000, "v7"),
        *[call for street in [2, 5, 7, 9, 11, 12] for call in [op("click_on_triple", street), ("sleep", 0.01)]],
        ("sleep", 0.2), op("click_at_double", 10_000, "v7"),
        ("sleep", 0.2), op("click_at_double", 10_000, "v7"),
    ]


def test_fibonacci_win_at_level_six_keeps_the_six_streets(strategy, host, today):
    # 18 units lost on 12 to win back 12 x 3: 2 units short of the mark.
    ScriptedTable(host)
    host.answer(result_check=losing_stages(2, 5, 7, 9, 11) + [number_in(12), number_in(12)],
                bet_time_closed=settled(6))
    with pytest.raises(Halt):
        play(strategy, base_unit=1.0, initial_balance=10_000, number="Fibonacci", max_loss=9_000)
    again = placed_at(host, 7)
    assert not [call for call in again if call[0] == SP + "result_check"]
    assert again[0] == op("optimize_bet_placement", "EUR", 6, 12.0, "v7")
    assert set(streets_clicked(again)) == {2, 5, 7, 9, 11, 12}


# --- settling ------------------------------------------------------------------------

def test_a_refused_betting_check_bets_charges_and_settles_nothing(strategy, host, today):
    ScriptedTable(host, results=[17])
    host.answer(can_I_bet=[False, True])
    play(strategy, goal=1, liveStats=True)
    first, second = iterations(host)[:2]
    assert first == [op("max_bets"), op("can_I_bet"), ("sleep", 1)]
    assert second[:4] == [op("max_bets"), op("can_I_bet"),
                          ("chart.update_graph", "Trio Tempo", [0], [100], 1), ("chart.keep_alive",)]
    assert balance_series(host) == [100, 111]


def test_an_unsettled_spin_keeps_the_stake_charged_and_bets_the_stage_again(strategy, host, today):
    ScriptedTable(host, results=[17])
    host.answer(bet_time_closed=[False, True])
    play(strategy, goal=1)
    first, second = iterations(host)[:2]
    assert first[-2:] == [("sleep", 1), op("bet_time_closed")]
    # Stage 1 makes no test against the streets it already has.
    assert streets_clicked(bets(second)) == [6, 6]
    assert host.log.of(SP + "save_data")[0].args[0][6] == 100 - 1 - 1 + 12
    assert host.log.of(SP + "save_balance")[0].args[0] == [0, 0, 1]


def test_the_bet_window_must_reopen_before_the_result_is_read(strategy, host, today):
    ScriptedTable(host, results=[17, 17])
    host.answer(can_I_bet=[True, False, True])
    play(strategy, goal=1)
    first = iterations(host)[0]
    assert first[-3:] == [("sleep", 1), op("bet_time_closed"), op("can_I_bet")]
    assert balance_series(host) == [100, 99, 110]


# --- the mends -------------------------------------------------------------------------

@pytest.mark.parametrize("number", ["Labouchere", "martingale", None, 1])
def test_an_unknown_progression_is_refused_before_the_table_is_touched(strategy, host, number):
    ScriptedTable(host)
    with pytest.raises(ValueError, match="'Martingale' or 'Fibonacci'") as error:
        play(strategy, number=number)
    assert repr(number) in str(error.value)
    assert host.log == []


@pytest.mark.parametrize("base_unit", [0.004, 0, -1, 0.0])
def test_a_stake_that_rounds_to_nothing_is_refused(strategy, host, base_unit):
    ScriptedTable(host)
    with pytest.raises(ValueError, match="base_unit"):
        play(strategy, base_unit=base_unit)
    assert host.log == []


def test_only_zeros_in_the_history_take_the_lowest_free_street(strategy, host, today):
    ScriptedTable(host)
    host.answer(result_check=[0] * 13 + [0] + [0] * 12 + [0], bet_time_closed=[True, False])
    play(strategy, max_loss=3.5, initial_balance=1000)
    first, second = [bets(iteration) for iteration in iterations(host)[:2]]
    assert streets_clicked(first) == [1]
    assert streets_clicked(second) == [2]


def test_only_zeros_later_take_the_street_of_an_earlier_cycle(strategy, host, today):
    ScriptedTable(host)
    host.answer(result_check=[number_in(8), number_in(8)] + [0] * 13, bet_time_closed=settled(1))
    with pytest.raises(Halt):
        play(strategy, goal=20, initial_balance=1000)
    first, second = [bets(iteration) for iteration in iterations(host)[:2]]
    assert streets_clicked(first) == streets_clicked(second) == [8]


def test_the_free_street_walk_is_bounded(strategy, host, today):
    # Stage 2 is bet again and again without a result, always on street 1's
    # number: the odd streets fill up first, then the lowest free ones, then
    # nothing is added and the newest street is bet again.
    ScriptedTable(host)
    host.answer(result_check=[1, 0] + [1], bet_time_closed=[True] + [False] * 12 + [Halt()])
    with pytest.raises(Halt):
        play(strategy, initial_balance=1000)
    newest = [streets_clicked(bets(iteration)) for iteration in iterations(host)[1:14]]
    assert newest == [[3], [5], [7], [9], [11], [2], [4], [6], [8], [10], [12], [12], [12]]


# --- complete runs -------------------------------------------------------------------------

def test_complete_martingale_run_wins_at_level_seven(strategy, host, today):
    # Six losses on 0 (stakes 1, 2, 3, 4, 10, 24), a win on street 6 at level
    # 7 (stake 48, 12 x 8.0 back), a new high, and a first-street win to the goal.
    ScriptedTable(host, results=[0, 0, 0, 0, 0, 0, 17, 17])
    play(strategy, base_unit=1, initial_balance=1000, goal=5, max_loss=500, liveStats=True)
    assert balance_series(host) == [1000, 999, 997, 994, 990, 980, 956, 1004.0, 1015.0]
    assert [type(balance) for balance in balance_series(host)] == [int] * 7 + [float] * 2
    assert [streets_clicked(bets(iteration)) for iteration in iterations(host)] == [
        [6], [2], [3], [7], [11], [1], [], [6]]
    assert host.log.of(SP + "save_balance")[0].args[0] == list(range(9))
    assert host.log.of(SP + "save_data")[0].args[0][6:8] == [1015.0, "Won"]


@pytest.mark.parametrize("base_unit, initial_balance, goal, expected", [
    # Seven losses on 0 (stakes 0.1, 0.2, 0.3, 0.4, 1.0, 1.8, 3.0), a win at
    # level 8 (stake 4.8) short of the mark, then 3.0 at level 8 to a new high.
    (0.1, 50.0, 1.0, [50.0, 49.9, 49.7, 49.4, 49.0, 48.0, 46.2, 43.2, 48.0, 51.0]),
    # Stakes 1, 2, 3, 4, 10, 18, 30, 48 (integers); the same wins at level 8:
    # 12 x 8.0 back on 48, then 12 x 5.0 back on 30.
    (1, 1000, 10, [1000, 999, 997, 994, 990, 980, 962, 932, 980.0, 1010.0]),
])
def test_complete_fibonacci_run_wins_at_level_eight(strategy, host, today, base_unit, initial_balance, goal,
                                                    expected):
    ScriptedTable(host, results=[0, 0, 0, 0, 0, 0, 0, 17, 17])
    play(strategy, base_unit=base_unit, initial_balance=initial_balance, goal=goal, max_loss=initial_balance * 0.8,
         number="Fibonacci")
    assert balance_series(host) == expected
    stakes = [call[-2] for call in host.log.simple() if call[0] == SP + "optimize_bet_placement"]
    assert len(stakes) == 4
    assert host.log.of(SP + "save_data")[0].args[0][7] == "Won"


# --- the report ---------------------------------------------------------------------------

@pytest.mark.parametrize("changes, word", [
    (dict(goal=0), "Won"),
    (dict(results=[0] * 5, initial_balance=100.0, max_loss=20.0), "Lost"),
    (dict(base_unit=10, max_loss=5, dozen_max=4), "Table Limit"),
    (dict(base_unit=10, max_loss=5, dozen_max=5), "Tied"),
    (dict(street_max=0.1), "Tied"),
])
def test_outcome_word(strategy, host, today, changes, word):
    table = {key: changes.pop(key) for key in ("results", "street_max", "dozen_max") if key in changes}
    ScriptedTable(host, **table)
    play(strategy, **changes)
    assert host.log.of(SP + "save_data")[0].args[0][7] == word
    assert host.log.of(SP + "send_email")[0].args[3] == word


def test_lost_run_reports_its_balance(strategy, host, today):
    ScriptedTable(host, results=[0] * 5)
    play(strategy, initial_balance=100.0, max_loss=20.0)
    assert balance_series(host) == [100.0, 99.0, 97.0, 94.0, 90.0, 80.0]


def test_elapsed_time_is_cut_to_whole_seconds(strategy, host, today, monkeypatch):
    ScriptedTable(host)
    readings = iter([1000.0, 1125.9])
    monkeypatch.setattr(host.clock, "time", lambda: next(readings))
    play(strategy, goal=0)
    assert host.log.of(SP + "format_time")[0].snapshot == (125,)


# --- failures ------------------------------------------------------------------------------

def test_a_host_failure_ends_the_run_with_its_traceback_entry(strategy, host, today):
    ScriptedTable(host)
    host.answer(click_on_triple=RuntimeError("screen lost"))
    with pytest.raises(RuntimeError, match="screen lost") as error:
        play(strategy)
    assert "Trio_Tempo.Trio_Tempo_Strategy" in [entry.name for entry in error.traceback]
    assert host.log.names()[-1] == SP + "click_on_triple"


def test_a_failing_helper_adds_its_own_entry_under_the_run(strategy, host, today):
    ScriptedTable(host)
    host.answer(result_check="17")
    with pytest.raises(TypeError) as error:
        play(strategy)
    names = [entry.name for entry in error.traceback]
    assert names[-2:] == ["Trio_Tempo.Trio_Tempo_Strategy", "Trio_Tempo.get_street_number"]


@pytest.mark.parametrize("answer, error, text", [
    (types.SimpleNamespace(items=lambda: [1.0]), TypeError, "cannot unpack non-iterable float object"),
    (types.SimpleNamespace(items=lambda: [(1.0,)]), ValueError, r"not enough values to unpack \(expected 2, got 1\)"),
    (types.SimpleNamespace(items=lambda: [(1.0, 1, 2)]), ValueError, r"too many values to unpack \(expected 2\)$"),
    ({1.0: 1.0}, TypeError, "'float' object cannot be interpreted as an integer"),
    ([1.0], AttributeError, "items"),
], ids=["not a pair", "one value", "three values", "float count", "no items"])
def test_a_breakdown_that_does_not_unpack(strategy, host, today, answer, error, text):
    ScriptedTable(host)
    host.answer(find_best_combination=[answer])
    with pytest.raises(error, match=text):
        play(strategy)
    assert host.log.names().count(SP + "click_on_triple") == 0


# --- the restricted casino -------------------------------------------------------------------

class Exited(Exception):
    pass


def test_the_restricted_casino_is_refused_and_the_process_ends(strategy, host, monkeypatch, capsys):
    from recording_host import RecordingModule
    root = RecordingModule("root", host.log, host.script)
    host.script.answers.update({"tk.Tk": root, "os._exit": Exited()})
    monkeypatch.setattr(strategy, "tk", RecordingModule("tk", host.log, host.script))
    monkeypatch.setattr(strategy, "messagebox", RecordingModule("messagebox", host.log, host.script))
    monkeypatch.setattr(strategy, "os", RecordingModule("os", host.log, host.script))
    with pytest.raises(Exited):
        play(strategy, casino=RESTRICTED_CASINO_KEY, number=0)
    assert capsys.readouterr().out == "Loading ...\n"
    assert host.log.simple() == [
        ("tk.Tk",), ("root.withdraw",), ("root.attributes", "-topmost", True),
        ("messagebox.showerror", "Trio Tempo", "This strategy doesn't work on Restricted Casino yet. "),
        ("sleep", 1), ("root.destroy",), ("os._exit", 0),
    ]
    assert host.log[3].kwargs == {"parent": root}


REFUSAL = """
    import sys, types
    from recording_host import Host, install_placeholders
    install_placeholders(sys.modules)
    import Trio_Tempo
    host = Host()
    Trio_Tempo.Spin_Pilot, Trio_Tempo.time = host.spin_pilot, host.clock

    class Root:
        def withdraw(self): print("withdraw")
        def attributes(self, *args): print("attributes", *args)
        def destroy(self): print("destroy after", host.log.simple())

    def showerror(title, text, parent):
        print("showerror", title, repr(text), type(parent).__name__)

    Trio_Tempo.tk = types.SimpleNamespace(Tk=Root)
    Trio_Tempo.messagebox = types.SimpleNamespace(showerror=showerror)
    Trio_Tempo.Trio_Tempo_Strategy("restricted_casino", "t", "EUR", 1, 100, 10, 50, 0, "a@b", "v", False)
    print("returned")
    sys.exit(3)
"""


def test_the_refusal_ends_the_real_process_with_status_0(python):
    finished = python(REFUSAL, env={"PYTHONUNBUFFERED": "1"})
    assert finished.returncode == 0, finished.stderr
    assert finished.stdout.splitlines() == [
        "Loading ...", "withdraw", "attributes -topmost True",
        "showerror Trio Tempo \"This strategy doesn't work on Restricted Casino yet. \" Root",
        "destroy after [('sleep', 1)]",
    ]


# --- the interpreter's order in the run's expressions -----------------------------

def holds_in_order(log, fragment):
    return any(log[i:i + len(fragment)] == fragment for i in range(len(log)))


@pytest.mark.parametrize("max_loss, results, fragments", [
    pytest.param(1, [0], [
        # balance >= initial_balance - max_loss + round(bet_amount, 2), before the first spin
        [("-", 100.0, 1.0), ("round", 1.0, 2), ("+", 99.0, 1.0), (">=", 100.0, 100.0)],
        # the outcome's loss test: balance < initial_balance - max_loss + round(bet_amount, 2) and balance != ...
        [("-", 100.0, 1.0), ("round", 2.0, 2), ("+", 99.0, 2.0), ("<", 99.0, 101.0), ("!=", 99.0, 100.0)],
    ], id="lost"),
    pytest.param(50, [17], [
        # balance += 12 * round(bet_amount / level, 2)
        [("/", 1.0, 1.0), ("round", 1.0, 2), ("*", 12.0, 1.0), ("+=", 99.0, 12.0), ("round", 111.0, 2)],
    ], id="won"),
])
def test_the_runs_expressions_evaluate_as_the_interpreter_does(strategy, host, today, max_loss, results, fragments):
    ScriptedTable(host, results=results)
    answer, log = traced_log(lambda: play(strategy, base_unit=Traced(1), initial_balance=Traced(100),
                                          goal=Traced(10), max_loss=Traced(max_loss)))
    assert answer is None
    for fragment in fragments:
        assert holds_in_order(log, fragment), fragment


class LookedUp:
    """Passes attribute lookups on to `target`, writing each into the traced
    log; what the `wrapping` operations answer is looked up the same way."""

    def __init__(self, target, wrapping=()):
        self._target, self._wrapping = target, wrapping

    def __getattr__(self, name):
        Traced.log.append(("lookup", name, None))
        value = getattr(self._target, name)
        if name in self._wrapping:
            return lambda *args, **kwargs: LookedUp(value(*args, **kwargs))
        return value


FIND = ("lookup", "find_best_combination", None)


@pytest.mark.parametrize("changes, answers, fragments", [
    pytest.param(dict(liveStats=True), dict(result_check=[0] * 13 + [0] * 12 + [0], bet_time_closed=settled(2)), [
        # Spin_Pilot.find_best_combination(casino, table, currency, round(bet_amount, 2), version)
        [FIND, ("round", 1.0, 2)],
        # zuze_rerar.update_graph("Trio Tempo", spins, balances, round(bet_amount, 2))
        [("lookup", "update_graph", None), ("round", 2.0, 2)],
        # ... round(bet_amount / 2, 2) at stage 2
        [FIND, ("/", 2.0, 2.0), ("round", 1.0, 2)],
    ], id="stages"),
    pytest.param(dict(number="Fibonacci"), dict(result_check=[0] * 200, bet_time_closed=settled(5)), [
        # Spin_Pilot.optimize_bet_placement(casino, table, currency, 6, round(bet_amount, 2), version)
        [("lookup", "optimize_bet_placement", None), ("round", 18.0, 2)],
    ], id="fibonacci"),
    pytest.param(dict(goal=0), {}, [
        # Spin_Pilot.format_time(int(end - start))
        [("lookup", "format_time", None), ("-", 1_000_000.0, 1_000_000.0)],
    ], id="report"),
])
def test_a_host_operation_is_looked_up_before_its_arguments_are_worked_out(strategy, host, today, monkeypatch,
                                                                          changes, answers, fragments):
    ScriptedTable(host)
    host.answer(**answers)
    monkeypatch.setattr(strategy, "Spin_Pilot", LookedUp(host.spin_pilot))
    monkeypatch.setattr(strategy, "Zuze_Rerar", LookedUp(host.zuze_rerar, wrapping={"LiveGraph"}))
    monkeypatch.setattr(host.clock, "time", lambda: Traced(host.clock.now))
    settings = dict(base_unit=Traced(1), initial_balance=10_000, max_loss=9_000, **changes)
    answer, log = traced_log(lambda: play(strategy, **settings))
    assert answer in (None, (Halt, ""))
    for fragment in fragments:
        assert holds_in_order(log, fragment), fragment
