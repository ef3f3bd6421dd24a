"""trio-tempo compare, plan and the solver's limits on odds, run as a user runs them."""

import json
import re
import subprocess
import sys
import types

import pytest
from tabletop.odds import exact_odds, profile


def trio_tempo(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tabletop", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=300)


SETTINGS = ("--balance", "1000", "--goal", "200", "--max-loss", "500", "--street-limit", "30")


def test_compare_gives_the_profile_of_every_rule_set_and_unit(tmp_path):
    done = trio_tempo("compare", *SETTINGS, "--candidates", "1", "2.5", "--json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    rows = json.loads(done.stdout)["rows"]
    assert [(row["rules"], row["base_unit"]) for row in rows] == [
        (rules, unit) for rules in ("simulated", "martingale", "fibonacci") for unit in (1, 2.5)]
    for row in rows:
        progression = {"simulated": None, "martingale": "Martingale", "fibonacci": "Fibonacci"}[row["rules"]]
        expected = profile(row["base_unit"], 1000, 200, 500, progression=progression,
                           street_limit=None if progression is None else 30)
        assert row["probability"] == expected.odds.probability
        assert row["ends"]["street_limit"] == expected.odds.ends.street_limit
        assert (row["expected_spins"], row["expected_net"]) == (expected.odds.expected_spins,
                                                               expected.odds.expected_net)
        assert (row["length_median"], row["loss_95"]) == (expected.length_median, expected.loss_95)

    text = trio_tempo("compare", *SETTINGS, "--range", "1", "2", "0.5", "--rules", "fibonacci", cwd=tmp_path)
    assert text.returncode == 0, text.stderr
    lines = text.stdout.splitlines()
    assert [line.split()[:2] for line in lines[-3:]] == [["fibonacci", "1.00"], ["fibonacci", "1.50"],
                                                        ["fibonacci", "2.00"]]
    assert max(map(len, lines)) <= 80


@pytest.mark.parametrize("rules, progression", [("simulated", None), ("fibonacci", "Fibonacci")])
def test_plan_answers_are_the_last_cents_that_keep_the_chance(tmp_path, rules, progression):
    done = trio_tempo("plan", "--chance", "80", "--rules", rules, "--balance", "1000", "--goal", "50",
                      "--max-loss", "500", "--base-unit", "1", "--candidates", "0.5", "1", "2", "5",
                      "--street-limit", "30", "--json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    plan = json.loads(done.stdout)
    limit = None if progression is None else 30

    def chance(base_unit=1, goal=50, max_loss=500):
        return exact_odds(base_unit, 1000, goal, max_loss, progression=progression, street_limit=limit).probability

    goal = plan["largest_goal"]["value"]
    assert chance(goal=goal) >= 0.8 > chance(goal=round(goal + 0.01, 2))
    loss = plan["smallest_loss_limit"]["value"]
    assert chance(max_loss=loss) >= 0.8 > chance(max_loss=round(loss - 0.01, 2))
    scores = {unit: chance(base_unit=unit) for unit in (0.5, 1, 2, 5)}
    assert plan["best_base_unit"]["value"] == max(scores, key=scores.get)
    assert plan["best_base_unit"]["probability"] == max(scores.values())
    assert plan["best_base_unit"]["meets_chance"] == (max(scores.values()) >= 0.8)
    assert all(plan[name]["how"] for name in ("largest_goal", "smallest_loss_limit", "best_base_unit"))


def test_plan_says_when_no_setting_gives_the_chance(tmp_path):
    done = trio_tempo("plan", "--chance", "100", "--balance", "100", "--goal", "10", "--max-loss", "50",
                      cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "largest goal:        none gives that chance" in done.stdout
    assert "% asked" in next(line for line in done.stdout.splitlines() if line.startswith("best base unit:"))
    assert max(map(len, done.stdout.splitlines())) <= 80
    assert "smallest loss limit: none gives that chance" in done.stdout


def unfolded(text):
    """A result's lines as one line of words, however they were folded to fit the terminal."""
    return " ".join(text.split())


def test_a_figure_that_could_not_be_worked_out_exits_1_with_the_rest_shown_and_the_reason(tmp_path):
    settings = ("--base-unit", "0.1", "--balance", "1000", "--goal", "40", "--max-loss", "1000", "--memory-limit", "1")
    reason = (r"these settings need more than the memory limit of 1 MiB: one cycle of states passed the \d+ "
              r"that fit in it \(about \d+ bytes each\); raise the memory limit or use a larger base unit")
    refused = trio_tempo("odds", *settings, "--rules", "fibonacci", cwd=tmp_path)
    assert refused.returncode == 1, refused.stderr
    assert re.search("exact not available: " + reason, unfolded(refused.stdout))
    assert "estimate" in refused.stdout and max(map(len, refused.stdout.splitlines())) <= 80
    document = json.loads(trio_tempo("odds", *settings, "--rules", "fibonacci", "--json", cwd=tmp_path).stdout)
    assert not document["exact"]["available"] and re.fullmatch(reason, document["exact"]["reason"])

    compared = trio_tempo("compare", *settings[2:], "--candidates", "0.1", "1", "--json", cwd=tmp_path)
    assert compared.returncode == 1
    rows = json.loads(compared.stdout)["rows"]
    assert [row["available"] for row in rows] == [True, True, True, True, False, True]
    # a stake the table would refuse is an answer, not a figure missing
    refused_row = trio_tempo("compare", "--candidates", "0.01", "1", cwd=tmp_path)
    assert refused_row.returncode == 0
    assert re.search(r"^martingale +0.01 the table would refuse a stake: the table's chips", refused_row.stdout, re.M)

    # Far beyond the settings solved in a second ((goal + loss limit) / base unit is 7 * 10**6): minutes of
    # work on any machine, so the limit is what stops it (the simulated run: no table to refuse 0.01).
    beyond_reach = ("--base-unit", "0.01", "--balance", "100000", "--goal", "20000", "--max-loss", "50000",
                    "--rules", "simulated")
    stopped = trio_tempo("odds", *beyond_reach, "--time-limit", "0.2", cwd=tmp_path)
    assert stopped.returncode == 1
    assert "exact not available: stopped at the time limit of 0.2 s" in unfolded(stopped.stdout)

    planned = trio_tempo("plan", "--chance", "50", *settings, "--rules", "fibonacci", "--candidates", "0.1",
                         "--json", cwd=tmp_path)
    assert planned.returncode == 1 and "reason" in json.loads(planned.stdout)["best_base_unit"]


@pytest.mark.parametrize("command", [
    ("odds", "--base-unit", "0.1", "--rules", "fibonacci"),
    ("compare", "--candidates", "0.1", "1", "--rules", "fibonacci"),
    ("plan", "--chance", "50", "--base-unit", "0.1", "--rules", "fibonacci", "--candidates", "0.1"),
])
def test_a_refusal_is_folded_between_words_to_80_columns_and_kept_whole(tmp_path, command):
    done = trio_tempo(*command, "--balance", "1000", "--goal", "40", "--max-loss", "1000", "--memory-limit", "1",
                      cwd=tmp_path)
    assert done.returncode == 1, done.stderr
    assert max(map(len, done.stdout.splitlines())) <= 80
    reason = (r"these settings need more than the memory limit of 1 MiB: one cycle of states passed the \d+ "
              r"that fit in it \(about \d+ bytes each\); raise the memory limit or use a larger base unit")
    assert re.search(reason, unfolded(done.stdout))


@pytest.mark.parametrize("args, message", [
    (("compare", "--range", "5", "1", "1"), "argument --range: LAST 1 is below FIRST 5"),
    (("compare", "--range", "0.01", "100", "0.01"), "at most 200 fit"),
    (("plan", "--chance", "0"), "argument --chance: expected a percentage above 0"),
    (("plan",), "the following arguments are required: --chance"),
    (("odds", "--memory-limit", "0"), "argument --memory-limit: expected at least 1 MiB"),
])
def test_bad_input_is_one_line_and_exit_2(tmp_path, args, message):
    done = trio_tempo(*args, cwd=tmp_path)
    assert done.returncode == 2 and message in done.stderr and done.stdout == ""


@pytest.mark.parametrize("solve", ["solve", "profile", "summary"])
def test_running_out_of_memory_is_said_in_words(monkeypatch, solve):
    import types

    from tabletop import odds

    def exhausted(*arguments):
        raise MemoryError  # what the machine running out of memory raises: no words

    monkeypatch.setattr(odds, "_odds", types.SimpleNamespace(**{**vars(odds._odds), solve: exhausted}))
    call = {"solve": odds.exact_odds, "profile": odds.profile, "summary": odds.summary}[solve]
    with pytest.raises(MemoryError) as raised:
        call(1, 1000, 50, 200, memory_limit=64 * 2**20)
    assert str(raised.value) == ("the machine ran out of memory during the solve, within the memory limit of "
                                 "64 MiB: less is free than that limit allows")


def test_the_estimate_shares_the_time_limit_of_odds(monkeypatch, capsys):
    import types

    from tabletop.commands import main
    from tabletop.commands import odds as odds_command

    def never_done(*arguments):  # runs that would take for ever: only the time limit ends them
        while True:
            pass

    monkeypatch.setattr(odds_command, "load_strategy",
                        lambda table: types.SimpleNamespace(Trio_Tempo_Percentage=never_done))
    assert main(["odds", "--time-limit", "0.05", "--json"]) == 1  # a figure asked for is missing
    estimate = json.loads(capsys.readouterr().out)["estimate"]
    assert estimate["chance"] is None and estimate["reason"] == "stopped at the time limit of 0.05 s"


SMALL = ["--balance", "100", "--goal", "10", "--max-loss", "20"]  # a ceiling worked out unasked


@pytest.mark.parametrize("command, broken, status", [
    (["odds"], None, 0),  # the ceiling of 25000 balances left out, as odds says: nothing missing
    (["odds"], "profile", 1),  # what a run risks
    (["odds", *SMALL], "ceiling", 1),
    (["compare", *SMALL, "--candidates", "1"], "ceiling", 1),
])
def test_a_figure_set_out_for_and_not_worked_out_exits_1(monkeypatch, capsys, command, broken, status):
    from tabletop.commands import main, solving
    from tabletop.commands import odds as odds_command

    def refused(*arguments, **keywords):
        raise ValueError("no room for it")

    # The estimate of a stand-in: the strategy module's namespace stays as the other tests find it.
    monkeypatch.setattr(odds_command, "load_strategy",
                        lambda table: types.SimpleNamespace(Trio_Tempo_Percentage=lambda *arguments: 70.3))
    if broken:
        monkeypatch.setattr(odds_command if broken == "profile" else solving, broken, refused)
    assert main([*command, "--json"]) == status
    document = json.loads(capsys.readouterr().out)
    if broken:
        figure = document["risk" if broken == "profile" else "ceiling"]
        assert figure["available"] is False and "no room for it" in figure["reason"]


@pytest.mark.serial
def test_where_there_is_no_alarm_signal_a_timer_ends_the_work_and_ctrl_c_stays_ctrl_c(monkeypatch):
    import argparse
    import os
    import signal

    from tabletop.commands.solving import Limits

    monkeypatch.delattr(signal, "setitimer")  # as on Windows

    def limits(seconds):
        return Limits(argparse.Namespace(time_limit=seconds, memory_limit=None, quiet=True))

    with pytest.raises(TimeoutError, match=r"^stopped at the time limit of 0.05 s$"), limits(0.05).bounded():
        while True:  # work that would go on for ever: only the time limit ends it
            pass
    with pytest.raises(KeyboardInterrupt), limits(60).bounded():
        os.kill(os.getpid(), signal.SIGINT)
        while True:
            pass
    with limits(60).bounded():
        pass  # done well within the limit: nothing raised, then or later
    assert signal.getsignal(signal.SIGINT) is signal.default_int_handler


def test_no_solve_starts_once_the_time_limit_is_up(monkeypatch, capsys):
    import itertools
    import types

    from tabletop.commands import main, solving

    # A clock that passes the deadline as soon as the first solve has started.
    readings = itertools.chain([0.0, 0.0], itertools.repeat(100.0))
    monkeypatch.setattr(solving, "time", types.SimpleNamespace(monotonic=lambda: next(readings)))
    assert main(["plan", "--chance", "50", "--rules", "simulated", "--time-limit", "10", "--json"]) in (0, 1)
    answered = json.loads(capsys.readouterr().out)
    assert answered["solves"] == 4  # the first, then one refused at the start of each search
    for name in ("largest_goal", "smallest_loss_limit", "best_base_unit"):
        assert answered[name]["reason"] == "stopped at the time limit of 10 s", name


def test_without_a_time_limit_the_default_one_bounds_the_work_and_is_said_in_the_help(monkeypatch, capsys):
    import itertools
    import types

    from tabletop.commands import main, parser, solving

    readings = itertools.chain([0.0, 0.0], itertools.repeat(1000.0))  # past any default once a solve started
    monkeypatch.setattr(solving, "time", types.SimpleNamespace(monotonic=lambda: next(readings)))
    assert main(["plan", "--chance", "50", "--rules", "simulated", "--json"]) == 1
    answered = json.loads(capsys.readouterr().out)
    assert answered["solves"] == 4
    for name in ("largest_goal", "smallest_loss_limit", "best_base_unit"):
        assert answered[name]["reason"] == ("stopped at the time limit of 60 s (the default; --time-limit sets "
                                            "another)"), name
    commands = parser()._subparsers._group_actions[0].choices
    for command in ("odds", "compare", "plan", "report", "best-unit"):
        assert "(default: 60)" in " ".join(commands[command].format_help().split()), command


def test_the_plan_progress_says_how_many_solves_are_left_at_most(monkeypatch, capsys):
    import types

    from tabletop.commands import main, plan

    def exact_odds(base_unit, balance, goal, max_loss, *, progress=None, **limits):
        if progress is not None:
            progress(0.5)
        return types.SimpleNamespace(probability=min(1.0, 100 / goal) * min(1.0, max_loss / 300) / base_unit)

    class OnATerminal(plan.Limits):
        def __init__(self, options):
            super().__init__(options)
            self.show_progress = True

    monkeypatch.setattr(plan, "exact_odds", exact_odds)
    monkeypatch.setattr(plan, "Limits", OnATerminal)
    assert main(["plan", "--chance", "50", "--rules", "simulated", "--quiet"]) == 0
    shown = [line.strip() for line in capsys.readouterr().err.split("\r") if line.strip()]
    said = [re.fullmatch(r"solve (\d+), at most (\d+) more: (goal|loss limit|base unit) [\d.]+: +50 %", line)
            for line in shown]
    assert all(said), shown
    solves = [int(match[1]) for match in said]
    assert solves == list(range(1, len(solves) + 1))
    for match in said:  # each bound holds: no more solves came after it than it said
        assert len(solves) - int(match[1]) <= int(match[2]), match[0]
    assert [match[3] for match in said][-4:] == ["base unit"] * 4 and int(said[-1][2]) == 0


@pytest.mark.parametrize("rules, progression", [("simulated", None), ("fibonacci", "Fibonacci")])
def test_odds_states_what_a_run_and_a_series_of_visits_risk_as_the_library_works_them_out(tmp_path, rules,
                                                                                         progression):
    from tabletop.visits import of_profile

    args = ("odds", "--rules", rules, "--street-limit", "30", "--visits", "4", "--bankroll-chance", "90",
            "--seconds-per-spin", "45")
    document = json.loads(trio_tempo(*args, "--json", cwd=tmp_path).stdout)
    solved = profile(1, 1000, 50, 200, progression=progression, street_limit=None if progression is None else 30,
                     seconds_per_spin=45)
    series = of_profile(solved, 4, 0.9)
    assert document["risk"] == {
        "largest_stake": solved.largest_stake, "largest_stake_chance": solved.largest_stake_chance,
        "stake_95": solved.stake_95, "expected_largest_stake": solved.expected_max_stake,
        "losing_chance": solved.p_net_negative, "mean_loss": solved.mean_loss, "worst_net": solved.worst_net,
        "worst_net_chance": solved.worst_net_chance, "loss_per_hour": solved.loss_per_hour, "seconds_per_spin": 45}
    assert (document["visits"]["bankroll"], document["visits"]["runs"]) == (series.bankroll, 4)
    lines = trio_tempo(*args, cwd=tmp_path).stdout.splitlines()
    assert max(map(len, lines)) <= 80
    assert f"largest   stake {solved.largest_stake:,.2f} in " in "\n".join(lines)
    assert f"          a bankroll of {series.bankroll:,.2f} covers all 4 loss limits with " in "\n".join(lines)


@pytest.mark.parametrize("rules, street_bet", [("simulated", False), ("paroli", False), ("martingale", True),
                                               ("flat-street", True)])
def test_odds_tells_a_street_limit_end_only_for_rules_that_bet_streets_at_a_table(tmp_path, rules, street_bet):
    done = trio_tempo("odds", "--rules", rules, cwd=tmp_path)
    ends = next(line for line in done.stdout.splitlines() if line.startswith("ends "))
    assert ("street limit" in ends) is street_bet, ends
