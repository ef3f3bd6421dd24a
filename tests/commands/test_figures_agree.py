"""The same setting gives the same figure in every command, and every line fits the terminal."""
import json
import subprocess
import sys
from pathlib import Path

import pytest
from messages import messages

RECORDINGS = Path(__file__).parent / "recordings"


def trio_tempo(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tabletop", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=300)


def test_one_seed_one_setting_one_estimate_in_odds_best_unit_and_the_report(tmp_path, monkeypatch, strategy):
    from tabletop.report import data

    # the report binds its table into the strategy's namespace: put it back afterwards
    for name in ("Spin_Pilot", "Zuze_Rerar"):
        monkeypatch.setitem(sys.modules, name, sys.modules.get(name))
    for name in ("Spin_Pilot", "Zuze_Rerar", "time"):
        monkeypatch.setattr(strategy, name, getattr(strategy, name))

    settings = ("--balance", "100", "--goal", "20", "--max-loss", "50", "--seed", "5")
    odds = json.loads(trio_tempo("odds", "--base-unit", "1", *settings, "--json", cwd=tmp_path).stdout)
    best = json.loads(trio_tempo("best-unit", "--candidates", "0.5", "1", "2", *settings, "--json",
                                 cwd=tmp_path).stdout)
    by_unit = {entry["base_unit"]: entry for entry in best["estimate"]["candidates"]}
    assert by_unit[1]["chance"] == odds["estimate"]["chance"]
    assert by_unit[1]["interval"] == odds["estimate"]["interval"]
    report = data.estimates(data.Settings(1, 100, 20, 50, candidates=(0.5, 1, 2), seed=5))
    assert [estimate.chance for estimate in report] == [by_unit[unit]["chance"] for unit in (0.5, 1, 2)]
    # the search's own answer is the best of these, first of equals
    chances = [by_unit[unit]["chance"] for unit in (0.5, 1, 2)]
    assert best["estimate"]["best_base_unit"] == (0.5, 1, 2)[chances.index(max(chances))]


def test_best_unit_says_when_the_best_is_within_noise_of_the_next(tmp_path):
    done = trio_tempo("best-unit", "--candidates", "1", "1.1", "--seed", "2", "--json", cwd=tmp_path)
    estimate = json.loads(done.stdout)["estimate"]
    best, other = sorted(estimate["candidates"], key=lambda entry: entry["base_unit"] != estimate["best_base_unit"])
    assert estimate["within_noise"] == (other["chance"] >= best["interval"][0])
    text = trio_tempo("best-unit", "--candidates", "1", "1.1", "--seed", "2", cwd=tmp_path).stdout
    assert ("within noise: the next best" in text) == estimate["within_noise"]
    far = json.loads(trio_tempo("best-unit", "--candidates", "1", "40", "--balance", "100", "--goal", "50",
                                "--max-loss", "50", "--json", cwd=tmp_path).stdout)["estimate"]
    assert far["within_noise"] is False and far["next_best"] == 40


def test_a_run_the_street_maximum_stops_is_called_so_not_tied(tmp_path):
    # Street maximum 1.50: level 5 would stake 10.00, 2.00 on each of five streets.
    played = trio_tempo("play", "--street-limit", "1.5", "--seed", "0", "--no-chart", "--json", cwd=tmp_path)
    document = json.loads(played.stdout)
    assert played.returncode == 0
    assert (document["end"], document["outcome"]) == ("street maximum", "Tied")  # the host's record keeps its word
    assert document["stop"] == "the next stake 10.00 (2.00 a street) would pass the table's street maximum 1.50"
    text = trio_tempo("play", "--street-limit", "1.5", "--seed", "0", "--no-chart", cwd=tmp_path).stdout
    assert text.splitlines()[1] == "Stopped at the table's street maximum after 8 spins: net -8.00, balance 992.00"

    backtest = trio_tempo("backtest", RECORDINGS / "short.txt", "--street-limit", "1.5", "--balance", "100",
                          "--goal", "100", "--max-loss", "50", "--json", cwd=tmp_path)
    overall = json.loads(backtest.stdout)["overall"]
    assert set(overall) == {"runs", "won", "lost", "street_maximum", "unfinished", "total_net",
                            "longest_losing_streak", "even_chance_maximum"}


def test_the_runs_table_widens_to_its_widest_entry():
    from tabletop.commands.batch import runs_table
    from tabletop.runs import RunFigures

    runs = [RunFigures(number, "Won", "goal met", 12, "goal met", net=50.0, worst_drawdown=3.0, largest_stake=8.0,
                       end="won") for number in (9999, 10000, 123456)]
    lines = list(runs_table(runs))
    assert lines[0].split() == ["run", "end", "spins", "net", "drawdown", "largest", "why"]
    assert [line.split()[0] for line in lines[1:]] == ["9999", "10000", "123456"]
    assert len({line.index("won") for line in lines[1:]}) == 1 and max(map(len, lines)) <= 80


def test_the_street_limit_is_one_option_and_options_that_did_nothing_say_so(tmp_path):
    clash = trio_tempo("play", "--street-limit", "5", "--max-bets", "1", "1", "4", "1", "1", "1", "1", cwd=tmp_path)
    assert clash.returncode == 2
    assert "argument --street-limit: 5 is the street maximum, the third of --max-bets, which gives 4" in (
        messages(clash.stderr)[-1])
    for command in (["compare", "--candidates", "1"], ["plan", "--chance", "50"]):
        done = trio_tempo(*command, "--seed", "3", "--quiet", cwd=tmp_path)
        assert done.returncode == 0 and done.stderr == ""
        noted = trio_tempo(*command, "--seed", "3", cwd=tmp_path)
        assert messages(noted.stderr) == [f"trio-tempo {command[0]}: note: --seed changes nothing here (exact "
                                          f"figures draw nothing) and goes in a later release"]


def test_live_figures_are_refused_where_the_table_would_refuse_the_stake(tmp_path):
    for command in ("odds", "report"):
        done = trio_tempo(command, "--base-unit", "0.01", cwd=tmp_path)
        assert done.returncode == 2 and done.stdout == ""
        assert "cannot build 0.01, which base unit 0.01 asks for at level 1" in messages(done.stderr)[-1]
    simulated = trio_tempo("odds", "--base-unit", "0.01", "--rules", "simulated", "--quiet", cwd=tmp_path)
    assert simulated.returncode == 0  # the simulated run is not played at a table


# Every command, in a few ways a player runs it: each line it prints fits 80 columns.
EVERY_COMMAND = [
    ["play", "--seed", "3", "--no-chart", "--output", "out"],
    ["play", "--runs", "3", "--output", "out"],
    ["play", "--base-unit", "0.05", "--chips", "5", "1", "--max-loss", "1000"],
    ["backtest", RECORDINGS / "short.txt", "--balance", "100", "--goal", "10", "--max-loss", "50",
     "--output", "out"],
    ["backtest", RECORDINGS / "short.txt", "--rules", "simulated", "--output", "out"],
    ["odds", "--rules", "martingale", "--street-limit", "2"],
    ["odds", "--base-unit", "0.1", "--goal", "40", "--max-loss", "1000", "--memory-limit", "1"],
    ["best-unit", "--candidates", "0.5", "1", "2", "5", "60", "--balance", "100", "--goal", "20", "--max-loss",
     "50", "--exact"],
    ["compare", "--candidates", "0.01", "1"],
    ["plan", "--chance", "80", "--rules", "fibonacci"],
    ["report", "--balance", "100", "--goal", "2000", "--max-loss", "50", "-o", "page.html", "--png", "charts"],
    ["report", "-o", "/proc/no/page.html"],
    ["odds", "--rules", "paroli"],
    ["compare", "--progression", "simulator", "--candidates", "1"],
]


@pytest.mark.parametrize("args", EVERY_COMMAND, ids=lambda args: " ".join(map(str, args[:3])))
def test_every_line_a_command_prints_fits_80_columns(tmp_path, args):
    done = trio_tempo(*args, cwd=tmp_path)
    assert "Traceback" not in done.stderr and "internal error" not in done.stderr, done.stderr
    messages(done.stderr)  # each message folded to 80 columns
    for line in done.stdout.splitlines():
        words = line.split()
        # a line that names a file may run past: the path is copied whole
        assert len(line) <= 80 or any("/" in word for word in words), line


@pytest.mark.threaded
def test_the_threads_a_command_is_given_change_none_of_its_figures(tmp_path):
    # Fibonacci on (2000, 400, 1000): some hundred thousand positions a spin, shared out over the threads.
    setting = ("--rules", "fibonacci", "--balance", "2000", "--goal", "400", "--max-loss", "1000", "--json")
    answers = [(json.loads(trio_tempo("compare", "--candidates", "1", *setting, "--threads", threads,
                                      cwd=tmp_path).stdout),
                json.loads(trio_tempo("odds", *setting, "--threads", threads, cwd=tmp_path).stdout))
               for threads in (1, 3)]
    assert answers[0] == answers[1]
