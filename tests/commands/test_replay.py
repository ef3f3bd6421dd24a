"""Replays of recorded numbers (play --spins, backtest) and many runs at once (play --runs)."""
import csv
import json
import os
import random
import re
import subprocess
import sys
from pathlib import Path

import pytest
from messages import one_message
from terminal import run_in_terminal

RECORDINGS = Path(__file__).parent / "recordings"
SHORT = RECORDINGS / "short.txt"
SMALL_RUN = ["--balance", "100", "--goal", "10", "--max-loss", "50"]


def trio_tempo(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tabletop", *map(str, args)], capture_output=True, text=True,
                          cwd=cwd, timeout=300)


def test_the_short_recording_replays_as_worked_out_by_hand(tmp_path):
    # History: position 1 is 20 (street 7), position 3 is 5 (street 2).
    # Spin 1, street 7, stake 1: 0, a miss: 99. Spin 2 adds street 2 (the
    # latest, 0, is passed over; position 3 is 5), stake 2: 4 hits street 2,
    # 99 - 2 + 12 = 109, a new high. Spin 3, level 1, street 2 (the latest, 4):
    # 6 hits, 109 - 1 + 12 = 120, the goal of 110 is met.
    played = trio_tempo("play", "--spins", SHORT, *SMALL_RUN, "--no-chart", cwd=tmp_path)
    assert played.returncode == 0, played.stderr
    assert played.stdout.splitlines()[1] == "Won after 3 spins: net +20.00, balance 120.00"
    with (tmp_path / "out" / "run-0001" / "spins.csv").open(newline="") as stream:
        rows = [(row["number"], row["streets"], row["stake"], row["balance"]) for row in csv.DictReader(stream)]
    assert rows == [("0", "7", "1.00", "99.00"), ("4", "2 7", "2.00", "109.00"), ("6", "2", "1.00", "120.00")]
    summary = json.loads((tmp_path / "out" / "run-0001" / "summary.json").read_text())
    assert (summary["seed"], summary["recording"]) == (None, str(SHORT))

    # The backtest's second run starts on the fourth spin, and the two zeros
    # left (stakes 1 and 2) end the recording in the middle of it.
    backtest = trio_tempo("backtest", SHORT, *SMALL_RUN, "--json", cwd=tmp_path)
    assert backtest.returncode == 0, backtest.stderr
    document = json.loads(backtest.stdout)
    assert [(run["end"], run["outcome"], run["stop"], run["spins"], run["first_number"], run["net"],
             run["worst_drawdown"], run["largest_stake"]) for run in document["runs"]] == [
        ("won", "Won", "goal met", 3, 14, 20.0, 1.0, 2.0),
        ("unfinished", "Unfinished", "the recording ran out after 2 spins", 2, 17, -3.0, 3.0, 2.0)]
    assert document["overall"] == {"runs": 2, "won": 1, "lost": 0, "street_maximum": 0, "unfinished": 1,
                                   "total_net": 17.0, "longest_losing_streak": 0, "even_chance_maximum": 0}
    folder = Path(tmp_path / document["files"]["folder"])
    with (folder / "runs.csv").open(newline="") as stream:
        assert [row["outcome"] for row in csv.DictReader(stream)] == ["Won", "Unfinished"]
    assert (folder / "running_net.png").stat().st_size > 0


@pytest.mark.parametrize("log", ["new", "earlier"])
def test_the_summary_log_names_a_replay_s_recording_and_an_earlier_log_keeps_its_columns(tmp_path, log):
    from tabletop.run_records import EARLIER_LOG_FIELDS, LOG_FIELDS

    out = tmp_path / "out"
    out.mkdir()
    earlier_row = ["01/01/2026", "tabletop", "Trio Tempo", "1", "100", "10", "110", "Won", "00:01:00", "run-0001",
                   "1", "50", "recording old.txt", "3", "goal met"]
    if log == "earlier":
        (out / "summary.csv").write_text(",".join(EARLIER_LOG_FIELDS) + "\n" + ",".join(earlier_row) + "\n")
    for args in (["--spins", SHORT], ["--seed", 7]):
        played = trio_tempo("play", *args, *SMALL_RUN, "--no-chart", cwd=tmp_path)
        assert played.returncode == 0, played.stderr
    with (out / "summary.csv").open(newline="") as stream:
        rows = list(csv.reader(stream))
    columns = LOG_FIELDS if log == "new" else EARLIER_LOG_FIELDS
    assert rows[0] == list(columns) and all(len(row) == len(columns) for row in rows)
    written = [dict(zip(columns, row)) for row in rows[1 + (log == "earlier"):]]
    if log == "new":
        assert [(row["seed"], row["recording"]) for row in written] == [("", str(SHORT)), ("7", "")]
    else:
        assert rows[1] == earlier_row
        assert [row["seed"] for row in written] == [f"recording {SHORT}", "7"]
    assert [row["outcome"] for row in written] == ["Won", json.loads(
        (out / "run-0002" / "summary.json").read_text())["outcome"]]


def seeded_recording(seed, count):
    """The numbers a seeded table spins, oldest first: its 13 history draws come latest first."""
    wheel = random.Random(seed)
    draws = [wheel.randrange(37) for _ in range(count)]
    return list(reversed(draws[:13])) + draws[13:]


@pytest.mark.parametrize("progression", ["Martingale", "Fibonacci"])
def test_a_recording_of_a_seeded_wheel_replays_into_the_run_that_wheel_gave(tmp_path, progression):
    recording = tmp_path / "seeded.csv"
    recording.write_text("time,number\n" + "".join(f"{i},{n}\n" for i, n in enumerate(seeded_recording(4, 400))))
    seeded = trio_tempo("play", "--seed", 4, "--rules", progression, "--no-chart", "--output", "a",
                        cwd=tmp_path)
    replayed = trio_tempo("play", "--spins", recording, "--column", "number", "--rules", progression,
                          "--no-chart", "--output", "b", cwd=tmp_path)
    assert seeded.returncode == replayed.returncode == 0, replayed.stderr
    assert seeded.stdout.splitlines()[1] == replayed.stdout.splitlines()[1]
    assert (tmp_path / "a/run-0001/spins.csv").read_text() == (tmp_path / "b/run-0001/spins.csv").read_text()


def test_the_simulator_replays_the_draws_of_its_seeded_generator(tmp_path, strategy):
    settings = dict(base_unit=1, initial_balance=100, goal=10, max_loss=50)
    random.seed(8)
    draws = [random.randint(0, 36) for _ in range(3000)]
    random.seed(8)
    answers = [strategy.Trio_Tempo_Simulator(**settings) for _ in range(30)]
    recording = tmp_path / "draws.txt"
    recording.write_text(" ".join(map(str, draws)) + "\n")
    result = trio_tempo("backtest", recording, "--rules", "simulated", *SMALL_RUN, "--json", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    runs = json.loads(result.stdout)["runs"]
    assert runs[-1]["outcome"] == "Unfinished" and sum(run["spins"] for run in runs) == len(draws)
    assert [run["outcome"] for run in runs[:30]] == ["Won" if answer == "yes" else "Lost" for answer in answers]


@pytest.mark.parametrize("content, fault", [
    (b"1\n2\n37\n", "line 3: 37 is outside 0 to 36"),
    (b"# American\n5 00 7\n", "line 2: 00 is a pocket of an American wheel; the strategy is for a single-zero wheel"),
    (b"1, 2, 3.5\n", "line 1: '3.5' is not a whole number 0 to 36"),
    (b"1 2 x\n", "line 1: 'x' is not a whole number 0 to 36"),
    (b"1\n1_0\n", "line 2: '1_0' is not a whole number 0 to 36"),
    ("1\n\u0663\n".encode(), "line 2: '\u0663' is not a whole number 0 to 36"),
    (b"", "no numbers in the file"),
    (b"\n# only comments\n\n", "no numbers in the file"),
    (b"number\n", "no numbers in the file, only a header"),
    (b"1\n2\n\xff\n", "line 3: not UTF-8 text"),
    (b"time,number\n1,5\n", "the header names 2 columns (time, number): choose one with --column"),
    (b"number\n5\n\n7\n40\n", "line 5: 40 is outside 0 to 36"),
    (b"1 2 3\n", "3 numbers recorded; a replay needs at least 14"),
    # What one line may hold, and what a message quotes of it, are bounded.
    (b"1\n" + b"7" * 10_000 + b"\n", "line 2: '" + "7" * 40 + "'... (10000 characters) is outside 0 to 36"),
    (b"1\n2 " + b"x" * 10_000 + b"\n", "line 2: '" + "x" * 40 + "'... (10000 characters) is not a whole number"),
    (b"1\n" + b"x" * 10_000_000 + b"\n", "line 2: longer than 65536 bytes"),
    (b"number\n5\n\"" + b"1" * 140_000 + b"\"\n", "line 3: longer than 65536 bytes"),
    ("folder", "cannot read"),
    ("fifo", "not a regular file"),
    ("device", "not a regular file"),
])
@pytest.mark.parametrize("command", [["play", "--spins"], ["backtest"]])
def test_a_bad_recording_is_one_line_naming_the_file_and_line(tmp_path, content, fault, command):
    recording = tmp_path / "spins.txt"
    if content == "folder":
        recording.mkdir()  # a folder where the file should be
    elif content == "fifo":
        if not hasattr(os, "mkfifo"):
            pytest.skip("needs FIFOs")
        os.mkfifo(recording)  # nobody writes it: a read would wait for ever
    elif content == "device":
        recording.symlink_to("/dev/zero")  # a read would never end
    else:
        recording.write_bytes(content)
    result = trio_tempo(*command, recording, cwd=tmp_path)
    assert result.returncode == 2 and result.stdout == ""
    said = one_message(result.stderr)
    assert str(recording) in said and fault in said and len(said) < 250 + len(str(recording))
    assert [path.name for path in tmp_path.iterdir()] == ["spins.txt"]


def test_a_recording_is_read_as_it_is_played_never_held_whole(tmp_path):
    import tracemalloc

    from tabletop.recording import Recording
    from tabletop.runs import RecordedWheel

    numbers = seeded_recording(5, 400_000)
    recording = tmp_path / "long.txt"
    recording.write_text("\n".join(map(str, numbers)) + "\n")  # about 1.1 MB, 400 000 numbers
    tracemalloc.start()
    try:
        read = Recording(recording)
        wheel = RecordedWheel(read)
        assert sum(1 for _ in wheel) == len(read) - 13 and wheel.position == len(numbers)
        assert list(wheel.latest) == numbers[-13:]
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    assert peak < 200_000  # a list of the numbers alone would take 3.2 MB


def test_a_backtest_shows_how_far_it_is_on_a_terminal(tmp_path):
    from terminal import run_in_terminal

    recording = tmp_path / "long.txt"
    recording.write_text("\n".join(map(str, seeded_recording(3, 3000))) + "\n")
    status, shown = run_in_terminal(["backtest", str(recording)], tmp_path, columns=40, result_shown=False)
    assert status == 0, shown
    states = [state for state in shown.split("\r") if state.strip()]
    assert states[0].startswith("backtest  13 of 3000 numbers (0 %)")
    assert all(len(state) < 40 for state in states)
    assert shown.endswith("\r" + " " * 39 + "\r")  # wiped at the end


def test_a_column_that_the_csv_header_does_not_name(tmp_path):
    recording = tmp_path / "spins.csv"
    recording.write_text("time,number\n1,5\n")
    result = trio_tempo("backtest", recording, "--column", "pocket", cwd=tmp_path)
    assert result.returncode == 2
    assert "line 1: no column 'pocket' in the header (time, number)" in one_message(result.stderr)


def test_many_runs_beside_the_exact_probability(tmp_path):
    from tabletop.odds import exact_odds, wilson_interval

    runs = 400
    result = trio_tempo("play", "--runs", runs, "--seed", 100, "--balance", 60, "--goal", 6, "--max-loss", 40,
                        "--json", "--quiet", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    won = document["overall"]["won"]
    assert document["overall"]["runs"] == len(document["runs"]) == runs
    assert document["observed"]["interval"] == list(wilson_interval(won, runs))
    exact = exact_odds(1, 60, 6, 40, progression="Martingale", street_limit=300.0).probability
    assert document["exact"]["probability"] == exact
    # 400 independent runs: the observed rate's standard deviation is at most
    # 2.5 points; 4 of them is a false alarm for about one seed in 16000.
    assert abs(won / runs - exact) < 4 * (exact * (1 - exact) / runs) ** 0.5
    assert document["overall"]["total_net"] == pytest.approx(sum(run["net"] for run in document["runs"]))


@pytest.mark.parametrize("failure, status, reason", [
    (KeyboardInterrupt(), 130, "interrupted"),
    (MemoryError("the exact solve would need 3 GiB"), 1, "the exact solve would need 3 GiB"),
])
def test_many_runs_keep_their_report_when_the_exact_figure_fails(tmp_path, monkeypatch, capsys, strategy, failure,
                                                                  status, reason):
    import tabletop.odds
    from tabletop.commands import main

    for name in ("Spin_Pilot", "Zuze_Rerar"):
        monkeypatch.setitem(sys.modules, name, sys.modules.get(name))
    for name in ("Spin_Pilot", "Zuze_Rerar", "time"):
        monkeypatch.setattr(strategy, name, getattr(strategy, name))

    def failing(*args, **keywords):
        raise failure

    monkeypatch.setattr(tabletop.odds, "exact_odds", failing)
    monkeypatch.chdir(tmp_path)
    assert main(["play", "--runs", "3", "--json", "--quiet"]) == status
    captured = capsys.readouterr()
    document = json.loads(captured.out)
    assert len(document["runs"]) == 3 and document["exact"]["reason"] == reason
    assert json.loads((tmp_path / "out" / "runs-0001" / "summary.json").read_text())["exact"]["probability"] is None
    assert captured.err == ("trio-tempo play: interrupted before the exact figure\n" if status == 130 else "")


@pytest.mark.parametrize("progression", ["Martingale", "Fibonacci"])
def test_the_table_follows_the_strategys_balance_on_a_replay(on_table_replay, progression):
    numbers = seeded_recording(11, 2000)
    start = 13
    while start < len(numbers) - 50:
        table, balances = on_table_replay(numbers, start, progression)
        played = [spin for spin in table.settled if spin.staked_cents]
        assert [round(b * 100) for b in balances[1:]] == [spin.bankroll_cents for spin in played]
        start += table.spin_number


@pytest.fixture
def on_table_replay(strategy, monkeypatch, tmp_path):
    from tabletop import LiveGraph, VirtualClock, binding_of, install
    from tabletop.runs import recorded_table

    monkeypatch.setattr(LiveGraph, "run", lambda chart: None)

    def play(numbers, start, progression):
        clock = VirtualClock()
        table = recorded_table(numbers, start, initial_balance=500, clock=clock, output_dir=tmp_path)
        spin_pilot, zuze_rerar = install(table, record=True)
        monkeypatch.setattr(strategy, "Spin_Pilot", spin_pilot)
        monkeypatch.setattr(strategy, "Zuze_Rerar", zuze_rerar)
        monkeypatch.setattr(strategy, "time", clock)
        strategy.Trio_Tempo_Strategy("tabletop", "table-1", "EUR", 1, 500, 40, 150, progression,
                                     "player@localhost", "test", True)
        updates = [args for name, args, _ in binding_of(spin_pilot).calls if name == "update_graph"]
        return table, updates[-1][2]

    yield play
    for name in ("Spin_Pilot", "Zuze_Rerar"):
        sys.modules.pop(name, None)


# The command in a child whose third live run, once it has ended, sends the
# process Ctrl-C: the key comes after three runs and in the middle of the
# recording whatever the machine's speed.
CTRL_C_AFTER_THREE_RUNS = """
import os, signal, sys
import tabletop.cli
from recording_host import install_placeholders
install_placeholders(sys.modules)
import Trio_Tempo

played, runs = Trio_Tempo.Trio_Tempo_Strategy, []

def run_then_count(*args, **kwargs):
    try:
        return played(*args, **kwargs)
    finally:
        runs.append(1)
        if len(runs) == 3:
            os.kill(os.getpid(), signal.SIGINT)

Trio_Tempo.Trio_Tempo_Strategy = run_then_count
sys.argv = ["trio-tempo", *sys.argv[1:]]
sys.exit(tabletop.cli.main())
"""


def test_an_interrupted_backtest_reports_the_runs_it_finished(tmp_path):
    recording = tmp_path / "long.txt"
    recording.write_text("\n".join(map(str, seeded_recording(3, 60000))) + "\n")
    child = subprocess.run([sys.executable, "-c", CTRL_C_AFTER_THREE_RUNS, "backtest", str(recording), "--quiet"],
                           cwd=tmp_path, capture_output=True, text=True, timeout=300,
                           env={**os.environ, "PYTHONPATH": str(Path(__file__).parents[1])})
    stderr = child.stderr
    assert child.returncode == 130, stderr
    finished = int(re.fullmatch(r"trio-tempo backtest: interrupted after (\d+) runs?\n", stderr)[1])
    summary = json.loads((tmp_path / "out" / "backtest-0001" / "summary.json").read_text())
    assert summary["interrupted"] is True and len(summary["runs"]) == finished > 0
    assert all(run["outcome"] != "Unfinished" for run in summary["runs"])
    assert len((tmp_path / "out" / "backtest-0001" / "runs.csv").read_text().splitlines()) == finished + 1


def test_many_runs_show_their_progress_on_a_terminal_and_only_the_result_when_quiet(tmp_path):
    status, shown = run_in_terminal(["play", "--runs", "30", "--seed", "5"], tmp_path, columns=80,
                                    result_shown=False)
    assert status == 0
    states = [state for state in shown.replace("\r\n", "\n").split("\r") if state.strip()]
    assert [re.match(r"run (\d+) of 30: \d+ won, net [+-][\d,]+\.\d\d *$", state)[1]
            for state in states] == [str(n) for n in range(1, 31)]
    assert all(len(state) < 80 for state in states)
    quiet = trio_tempo("play", "--runs", "30", "--seed", "5", "--quiet", cwd=tmp_path)
    assert quiet.returncode == 0 and quiet.stderr == ""
    assert quiet.stdout.startswith("runs      30: ") and "run  outcome" not in quiet.stdout
    status, shown = run_in_terminal(["play", "--runs", "3", "--quiet"], tmp_path, columns=80, result_shown=False)
    assert status == 0 and shown == ""


def test_many_runs_take_no_more_memory_than_a_few(tmp_path, monkeypatch, capsys, in_process):
    import gc
    import tracemalloc

    monkeypatch.chdir(tmp_path)

    def peak(runs: int) -> int:
        gc.collect()  # the interpreter's free lists emptied: what they keep is bounded, but not small
        tracemalloc.start()
        try:
            assert in_process(["play", "--runs", str(runs), "--goal", "1", "--max-loss", "20", "--no-chart",
                               "--quiet"]) == 0
            return tracemalloc.get_traced_memory()[1]
        finally:
            tracemalloc.stop()

    peak(10)  # what is loaded once
    few, many = peak(500), peak(5000)
    # Each run kept in a list (its figures, its balances, its entry of the document) would add over 1 kB a run
    # even of this tiny setting: 4.5 MB here.
    assert many - few < 1_000_000, (few, many)
    summary = json.loads((tmp_path / "out" / "runs-0003" / "summary.json").read_text())
    assert len(summary["runs"]) == summary["overall"]["runs"] == 5000
    capsys.readouterr()


@pytest.mark.parametrize("count", [0, 1, 3])
def test_the_runs_written_one_by_one_read_as_the_whole_document_would(tmp_path, count):
    import dataclasses

    from tabletop.commands.batch import RunsLog, json_with_runs, runs_document
    from tabletop.runs import RunFigures

    runs = [RunFigures(number, "Won" if number % 2 else "Unfinished", "goal met, \"quoted\", 2", number * 7,
                       "goal met", first_number=None if number % 2 else 14, numbers_used=number * 9,
                       net=None if number == 3 else 0.1 * number, worst_drawdown=1e-5 * number,
                       largest_stake=12.34, balances=(99.5, 100.1), end="won" if number % 2 else "unfinished")
            for number in range(1, count + 1)]
    log = RunsLog(tmp_path, 100)
    for run in runs:
        log.add(run)
    assert list(log) == [dataclasses.replace(run, balances=()) for run in runs]  # every figure read back as it was
    document = {"before": 1, **runs_document(log.tally.overall()), "after": {"files": ["a"]}}
    whole = {**document, "runs": [{name: value for name, value in dataclasses.asdict(run).items()
                                   if name != "balances"} for run in runs]}
    assert "".join(json_with_runs(document, log)) == json.dumps(whole, indent=2)


def test_the_running_net_of_many_spins_keeps_its_envelope_in_bounded_points():
    from tabletop.live_chart import RUNNING_NET_SPANS, RunningNet

    draws = random.Random(7)
    net, nets, carried = RunningNet(100), [], 0.0
    for _ in range(400):
        balances = [round(100 + draws.uniform(-50, 50), 2) for _ in range(draws.randrange(0, 120))]
        net.add(balances)
        nets += [round(carried + balance - 100, 2) for balance in balances]
        if balances:
            carried = round(carried + balances[-1] - 100, 2)
    xs, ys = net.points()
    assert len(nets) > 4 * RUNNING_NET_SPANS and len(xs) <= 4 * RUNNING_NET_SPANS + 1
    assert xs == sorted(set(xs)) and xs[0] == 0 and xs[-1] == len(nets)
    assert all(ys[index] == nets[x - 1] for index, x in enumerate(xs) if x)  # each point a spin's own net
    assert (min(ys[1:]), max(ys[1:])) == (min(nets), max(nets))
    assert net.runs == 400 and len(net.starts) == 101


def test_the_chart_of_many_runs_is_their_running_net_each_from_a_fresh_balance(tmp_path):
    from tabletop.live_chart import running_net

    assert running_net(100, [[101, 99.5], [], [98]]) == ([0, 1, 2, 3], [0.0, 1.0, -0.5, -2.5], [0, 2, 2])
    assert trio_tempo("play", "--runs", "2", "--no-chart", "--quiet", cwd=tmp_path).returncode == 0
    assert list((tmp_path / "out" / "runs-0001").glob("*.png")) == []
