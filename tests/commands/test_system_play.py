"""The classic systems played on the simulated table: play, play --runs and backtest with --rules SYSTEM."""
import csv
import json
import math
import random
import subprocess
import sys

import pytest
from messages import one_message
from odds.systems_model import covers, units_staked
from tabletop.odds import system_odds
from tabletop.rules import SYSTEMS as SYSTEM_RULES
from tabletop.systems import GOAL, LOSS_LIMIT, NUMBERS_ENDED, SYSTEMS, TABLE_LIMIT, SystemPlayer

# A small bankroll, and table maximums low enough that the table ends runs too: 3 on a street, 8 on red.
SMALL = ["--balance", "40", "--goal", "10", "--max-loss", "30", "--max-bets", "100", "200", "3", "400", "600",
         "1500", "8"]
STREET_MAXIMUM, EVEN_CHANCE_MAXIMUM = 3, 8
LINE = (1, 2)
NAMES = [rules.name for rules in SYSTEM_RULES]
OUTCOMES = {GOAL: "Won", LOSS_LIMIT: "Lost", TABLE_LIMIT: "Table Limit"}


def trio_tempo(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tabletop", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=300)


def player(name):
    system = SYSTEMS[name]
    limit = STREET_MAXIMUM if system.bet == "street" else EVEN_CHANCE_MAXIMUM
    return SystemPlayer(system, 1, 40, 10, 30, limit, LINE)


def seeded_wheel(seed, count):
    """What a table seeded ``seed`` spins: its generator draws the 13 numbers of its history first."""
    wheel = random.Random(seed)
    return [wheel.randrange(37) for _ in range(13 + count)][13:]


@pytest.mark.parametrize("name", NAMES)
def test_a_seeded_run_of_a_system_is_its_players_run_on_the_live_runs_wheel(tmp_path, name):
    numbers = seeded_wheel(5, 5000)
    expected = player(name).play(iter(numbers))
    assert expected.end != NUMBERS_ENDED
    played = trio_tempo("play", "--rules", name.upper(), "--seed", 5, *SMALL, "--line", *LINE, "--json",
                        cwd=tmp_path)
    assert played.returncode == 0, played.stderr
    document = json.loads(played.stdout)
    assert (document["rules"], document["spins"], document["balance"]) == (name, expected.spins,
                                                                          expected.final_balance)
    run = tmp_path / "out" / "run-0001"
    assert json.loads((run / "series_balances.json").read_text()) == [40, *expected.balances]
    assert json.loads((run / "series_spins.json").read_text()) == list(range(expected.spins + 1))
    with (run / "spins.csv").open(newline="") as stream:
        spins = list(csv.DictReader(stream))
    assert [int(row["number"]) for row in spins] == numbers[:expected.spins]
    assert [float(row["balance"]) for row in spins] == list(expected.balances)
    # The stakes are the rules' as the model in plain Python states them, apart from the native table.
    hits = [float(row["payout"]) > 0 for row in spins]
    assert hits == [covers(name, int(row["number"])) for row in spins]
    assert [int(row["units"]) for row in spins] == units_staked(name, hits, line=LINE)
    summary = json.loads((run / "summary.json").read_text())
    assert (summary["strategy"], summary["outcome"], summary["progression"]) == (
        SYSTEMS[name].label, OUTCOMES[expected.end], name)
    assert summary["outcome"] == document["outcome"]
    with (tmp_path / "out" / "summary.csv").open(newline="") as stream:
        (row,) = csv.DictReader(stream)
    assert (row["strategy"], row["outcome"], row["spins"], row["stop"]) == (
        SYSTEMS[name].label, summary["outcome"], str(expected.spins), document["stop"])
    assert (run / "live_stats.png").stat().st_size > 0 and (run / "report.eml").exists()


@pytest.mark.parametrize("name, seed, end, stop, headline", [
    # Seed 5 spins 34, 6, 36, 15, 0, 13, 26: won 1, lost 1, won 2, lost 1, 2, 4 and 8; 16 would pass 8.
    ("martingale-red", 5, "even-chance maximum", "the next stake 16.00 would pass the table's even-chance maximum 8.00",
     "Stopped at the table's even-chance maximum after 7 spins: net -13.00, balance"),
    ("flat-street", 2, "won", "goal met", "Won after 7 spins: net +17.00, balance 57.00"),
    ("dalembert", 5, "lost", "the next stake 8.00 would pass the loss limit",
     "Lost after 10 spins: net -26.00, balance 14.00"),
])
def test_the_ends_of_a_systems_run_are_named_as_a_live_runs_are(tmp_path, name, seed, end, stop, headline):
    played = trio_tempo("play", "--rules", name, "--seed", seed, *SMALL, "--no-chart", "--json", cwd=tmp_path)
    document = json.loads(played.stdout)
    assert (document["end"], document["stop"]) == (end, stop)
    text = trio_tempo("play", "--rules", name, "--seed", seed, *SMALL, "--no-chart", cwd=tmp_path)
    lines = text.stdout.splitlines()
    assert lines[0] == headline
    assert max(map(len, lines)) <= 80


@pytest.mark.parametrize("name", NAMES)
def test_many_runs_of_a_system_reach_the_goal_as_often_as_the_solver_says(tmp_path, name):
    runs = 2000
    played = trio_tempo("play", "--rules", name, "--runs", runs, "--seed", 11, *SMALL, "--line", *LINE,
                        "--no-chart", "--json", cwd=tmp_path)
    assert played.returncode == 0, played.stderr
    document = json.loads(played.stdout)
    system = SYSTEMS[name]
    limit = STREET_MAXIMUM if system.bet == "street" else EVEN_CHANCE_MAXIMUM
    chance = system_odds(name, 1, 40, 10, 30, table_limit=limit, line=LINE).probability
    assert document["exact"]["probability"] == chance
    won = document["overall"]["won"]
    # Counts of seeded runs: the same every time; 4.5 standard deviations is the bound a fair sample keeps.
    assert abs(won - runs * chance) <= 4.5 * math.sqrt(runs * chance * (1 - chance)), (won, runs * chance)
    # Run by run, the first few are the player's on the seeded wheels.
    for figures, seed in zip(document["runs"][:5], range(11, 16)):
        expected = player(name).play(iter(seeded_wheel(seed, 5000)))
        assert (figures["spins"], figures["net"]) == (expected.spins, round(expected.final_balance - 40, 2))


@pytest.mark.parametrize("name", NAMES)
def test_a_backtest_of_a_system_plays_its_runs_one_after_another_over_the_recording(tmp_path, name):
    numbers = seeded_wheel(2, 700)
    recording = tmp_path / "spins.txt"
    recording.write_text("\n".join(map(str, numbers)) + "\n")
    done = trio_tempo("backtest", recording, "--rules", name, *SMALL, "--line", *LINE, "--json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    document = json.loads(done.stdout)
    expected, wheel, first = [], iter(numbers), 1
    while True:
        run = player(name).play(wheel)
        expected.append((OUTCOMES.get(run.end, "Unfinished"), run.spins, first))
        first += run.spins
        if run.end == NUMBERS_ENDED:
            break
    assert [(run["outcome"], run["spins"], run["first_number"]) for run in document["runs"]] == expected
    assert document["rules"] == name and document["runs"][-1]["end"] == "unfinished"


@pytest.mark.parametrize("args, message", [
    (["play", "--rules", "labouchere", "--via-settings-file"],
     "argument --via-settings-file: hands a live run its progression; --rules labouchere is a classic system"),
    (["play", "--rules", "paroli", "--runs", "2", "--via-settings-file"], "argument --runs: plays runs"),
    (["play", "--rules", "double-up"], "argument --rules: expected martingale, fibonacci, flat-red"),
    (["backtest", "spins.txt", "--rules", "labouchere", "--line", "0"], "argument --line: expected a whole number"),
])
def test_a_system_played_with_an_option_it_cannot_take_is_one_clear_line(tmp_path, args, message):
    (tmp_path / "spins.txt").write_text("1 2 3\n")
    done = trio_tempo(*args, cwd=tmp_path)
    assert done.returncode == 2 and message in one_message(done.stderr), done.stderr
    assert not (tmp_path / "out").exists()


def test_an_interrupted_system_run_keeps_the_spins_played(tmp_path, monkeypatch, capsys):
    from tabletop import system_runs
    from tabletop.commands import main

    numbers = system_runs.table_numbers

    def interrupted_after_five(table):
        for count, number in enumerate(numbers(table)):
            if count == 5:
                raise KeyboardInterrupt
            yield number

    monkeypatch.setattr(system_runs, "table_numbers", interrupted_after_five)
    status = main(["play", "--rules", "flat-red", "--seed", "3", *SMALL, "--no-chart", "--output",
                   str(tmp_path), "--json"])
    assert status == 130
    document = json.loads(capsys.readouterr().out)
    assert (document["interrupted"], document["outcome"], document["spins"]) == (True, "Interrupted", 5)
    balances = json.loads((tmp_path / "run-0001" / "series_balances.json").read_text())
    assert len(balances) == 6 and balances[-1] == document["balance"]
    with (tmp_path / "summary.csv").open(newline="") as stream:
        assert [row["outcome"] for row in csv.DictReader(stream)] == ["Interrupted"]


def test_a_recording_of_the_seeded_wheel_replays_into_the_systems_run_on_it(tmp_path):
    # A system reads no history: the recording is the wheel's spins from the first.
    recording = tmp_path / "seeded.txt"
    recording.write_text(" ".join(map(str, seeded_wheel(4, 3000))) + "\n")
    seeded = trio_tempo("play", "--rules", "oscars-grind", "--seed", 4, *SMALL, "--no-chart", "--output", "a",
                        cwd=tmp_path)
    replayed = trio_tempo("play", "--rules", "oscars-grind", "--spins", recording, *SMALL, "--no-chart",
                          "--output", "b", cwd=tmp_path)
    assert seeded.returncode == replayed.returncode == 0, replayed.stderr
    assert seeded.stdout.splitlines()[0] == replayed.stdout.splitlines()[0]
    assert (tmp_path / "a/run-0001/spins.csv").read_text() == (tmp_path / "b/run-0001/spins.csv").read_text()
    summary = json.loads((tmp_path / "b/run-0001/summary.json").read_text())
    assert (summary["seed"], summary["recording"]) == (None, str(recording))
