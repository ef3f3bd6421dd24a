"""The trio-tempo command, run as a user runs it: in its own process."""
import csv
import email
import email.policy
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest
from messages import one_message
from terminal import run_in_terminal


def trio_tempo(*args, cwd, env=None):
    return subprocess.run([sys.executable, "-m", "tabletop", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=300, env=env)


def test_play_reports_the_outcome_and_writes_readable_files(tmp_path):
    result = trio_tempo("play", "--seed", "4", "--to-addr", "Player <me@example.com>", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "Loading ..."
    outcome = re.fullmatch(r"(Won|Lost|Stopped at the table's street maximum) after (\d+) spins: "
                           r"net [+-]\d+\.\d\d, balance (\d+\.\d\d)\nstopped  (.+)\n"
                           r"setting  start 1000.00, goal 50.00, loss limit 200.00",
                           "\n".join(lines[1:4]))
    assert outcome, lines[1:4]
    assert max(map(len, lines)) <= 80
    run = tmp_path / "out" / "run-0001"
    summary = json.loads((run / "summary.json").read_text())
    assert summary["outcome"] == outcome[1] and summary["balance"] == float(outcome[3])
    assert (summary["progression"], summary["seed"], summary["max_loss"]) == ("Martingale", 4, 200)
    assert summary["spins"] == int(outcome[2]) and summary["stop"] == outcome[4]
    balances = json.loads((run / "series_balances.json").read_text())
    assert len(balances) == int(outcome[2]) + 1 and balances[-1] == summary["balance"]
    with (run / "spins.csv").open(newline="") as stream:
        spins = list(csv.DictReader(stream))
    assert [float(row["balance"]) for row in spins] == balances[1:]
    assert all(row["stake"] and row["level"].isdigit() and 0 <= int(row["number"]) <= 36 for row in spins)

    import matplotlib.image
    assert matplotlib.image.imread(run / "live_stats.png").shape[2] in (3, 4)
    message = email.message_from_bytes((run / "report.eml").read_bytes(), policy=email.policy.default)
    assert message["To"] == "Player <me@example.com>" and outcome[1] in message.get_content()
    for field in ("Progression: Martingale", "Seed: 4", "Loss limit: 200", f"Spins: {outcome[2]}",
                  f"Stopped because: {outcome[4]}"):
        assert field in message.get_content()
    for name in ("run", "summary", "spins", "chart", "series", "e-mail"):
        assert any(line.startswith(name + " ") for line in lines), name


def test_each_run_has_a_folder_of_its_own_and_a_row_in_the_summary_log(tmp_path):
    for seed in ("1", "2"):
        assert trio_tempo("play", "--seed", seed, "--no-chart", cwd=tmp_path).returncode == 0
    out = tmp_path / "out"
    assert sorted(path.name for path in out.iterdir()) == ["run-0001", "run-0002", "summary.csv"]
    with (out / "summary.csv").open(newline="") as stream:
        rows = list(csv.DictReader(stream))
    assert [(row["run"], row["seed"]) for row in rows] == [("run-0001", "1"), ("run-0002", "2")]
    for row in rows:
        assert json.loads((out / row["run"] / "summary.json").read_text())["outcome"] == row["outcome"]


def test_play_hands_the_progression_over_in_the_settings_file(tmp_path):
    result = trio_tempo("play", "--rules", "fibonacci", "--via-settings-file", "--no-chart", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    run = tmp_path / "out" / "run-0001"
    assert (run / "appdata" / "Zenwheel_Roulette" / "form_data.txt").stat().st_size == 0
    assert not (run / "live_stats.png").exists()


def test_odds_is_repeatable_with_a_seed(tmp_path):
    runs = [trio_tempo("odds", "--rules", "simulated", "--seed", "11", "--base-unit", "2", cwd=tmp_path)
            for _ in range(2)]
    assert runs[0].returncode == 0 and runs[0].stdout == runs[1].stdout
    estimate, low, high = map(float, re.search(r"^estimate\s+(\S+) % .*goal\n {10}\(95% interval (\S+) % to (\S+) %",
                                               runs[0].stdout, re.M).groups())
    assert max(map(len, runs[0].stdout.splitlines())) <= 80
    assert low < estimate < high and high - low < 7
    exact = float(re.search(r"^exact\s+(\S+) % reach the goal \(simulated run\)$",
                            runs[0].stdout, re.M)[1])
    assert abs(exact - estimate) < 5
    ends = [float(share) for share in re.search(r"^ends\s+goal (\S+) %, loss limit (\S+) %$",  # no table
                                                  runs[0].stdout, re.M).groups()]
    assert ends[0] == exact and abs(sum(ends) - 100) < 0.02


def test_odds_under_live_rules_and_the_exact_pick(tmp_path):
    live = trio_tempo("odds", "--rules", "fibonacci", "--street-limit", "5", "--max-loss", "900", cwd=tmp_path)
    assert live.returncode == 0, live.stderr
    assert "(live run, Fibonacci, street limit 5.00)" in live.stdout
    street_limit_share = float(re.search(r"street limit (\S+) %$", live.stdout, re.M)[1])
    assert street_limit_share > 0
    # the host's estimate counts simulated runs: beside live rules it says so on its own line
    assert "\n          of other rules: simulated runs, not live (play --runs N plays those)\n" in live.stdout
    assert "of other rules" not in trio_tempo("odds", "--rules", "simulated", "--quiet", cwd=tmp_path).stdout
    best = trio_tempo("best-unit", "--exact", "--candidates", "0.5", "1", "60", "--balance", "100", "--goal", "20",
                      "--max-loss", "50", cwd=tmp_path)
    assert best.returncode == 0, best.stderr
    assert "exact     60.00: not eligible" in best.stdout
    assert re.search(r"^exact pick (0\.50|1\.00): \d+\.\d\d %; the estimate's pick (0\.50|1\.00): \d+\.\d\d %$",
                     best.stdout, re.M)


def test_best_unit_picks_among_the_candidates(tmp_path):
    result = trio_tempo("best-unit", "--candidates", "0.5", "1", "500", "--balance", "100", "--goal", "20",
                        "--max-loss", "50", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert re.search(r"^best base unit (0\.50|1\.00): \d+\.\d % ", result.stdout, re.M)


@pytest.mark.parametrize("args, message", [
    (["play", "--base-unit", "0"], "argument --base-unit: expected an amount of at least 0.01, got '0'"),
    (["play", "--goal", "ten"], "argument --goal: expected a number, got 'ten'"),
    (["odds", "--max-loss", "inf"], "argument --max-loss: expected a finite number, got 'inf'"),
    (["odds", "--goal", "1" + "0" * 400], "argument --goal: expected a finite number, got '1000"),
    (["play", "--rules", "Parolo"], "argument --rules: expected martingale, fibonacci, flat-red, flat-street, "
                                    "martingale-red, dalembert, fibonacci-red, labouchere, paroli or oscars-grind, "
                                    "got 'Parolo'"),
    (["play", "--rules", "simulated"], "argument --rules: expected martingale, fibonacci, flat-red, "
                                       "flat-street, martingale-red, dalembert, fibonacci-red, labouchere, paroli "
                                       "or oscars-grind, got 'simulated'"),
    (["play", "--max-bets", "1", "2"], "argument --max-bets: expected 7 arguments"),
    (["play", "--seed", "1e3"], "argument --seed: expected a whole number, got '1e3'"),
    # One rule for what a number is, in every option; a message quotes at most 40 characters of it.
    (["play", "--goal", "\u0661\u0660\u0660"], "argument --goal: expected a number, got '\u0661\u0660\u0660'"),
    (["odds", "--balance", "\uff15"], "argument --balance: expected a number, got '\uff15'"),
    (["compare", "--goal", "1_000"], "argument --goal: expected a number, got '1_000'"),
    (["plan", "--chance", " 7 "], "argument --chance: expected a percentage, got ' 7 '"),
    (["play", "--goal", "x" * 10_000], "argument --goal: expected a number, got '" + "x" * 40 + "'... (10000 char"),
    (["play", "--seed", "9" * 300], "argument --seed: expected a seed of fewer than 19 digits, got '9999"),
    (["play", "--runs", str(2**63)], "argument --runs: expected 1 to 100000 runs, got '9223372036854775808'"),
    (["odds", "--memory-limit", "1e308"], "argument --memory-limit: expected at most 1073741824 MiB (1 PiB)"),
    (["compare", "--threads", "0"], "argument --threads: expected a whole number of threads, 1 to 1024, got '0'"),
    (["report", "--threads", "2.5"], "argument --threads: expected a whole number, got '2.5'"),
    (["report", "--seconds-per-spin", "1e-320"], "argument --seconds-per-spin: expected 0.001 to 86400 seconds"),
    (["spin"], "argument command: invalid choice: 'spin'"),
    ([], "the following arguments are required: command"),
    # Settings a run cannot be played with, refused before the first spin.
    (["play", "--base-unit", "0.01"], "argument --base-unit: the chips 500 100 25 10 5 2 1 0.5 0.1 (--chips) "
                                      "cannot build 0.01, which base unit 0.01 asks for at level 1"),
    (["play", "--base-unit", "1.234"], "cannot build 1.23, which base unit 1.234 asks for at level 1"),
    (["play", "--chips", "5"], "argument --base-unit: the chips 5 (--chips) cannot build 1.00"),
    (["play", "--chips", "5", "3", "--base-unit", "3"], "cannot build 6.00, which base unit 3 asks for at level 6"),
    (["play", "--rules", "fibonacci", "--chips", "5", "1", "--base-unit", "0.5", "--max-loss", "1000"],
     "argument --base-unit: the chips 5 1 (--chips) cannot build 0.50"),
    (["play", "--goal", "0"], "argument --goal: expected an amount of at least 0.01, got 0"),
    (["play", "--goal", "-10"], "argument --goal: expected an amount of at least 0.01, got -10"),
    (["play", "--max-loss", "0"], "argument --max-loss: expected an amount of at least 0.01, got 0"),
    (["play", "--max-loss", "0.5"], "argument --base-unit: 1 is above the loss limit 0.5 (--max-loss)"),
    (["play", "--base-unit", "5", "--max-loss", "3"], "argument --base-unit: 5 is above the loss limit 3"),
    (["play", "--base-unit", "2000"], "argument --base-unit: 2000 is above the loss limit 200"),
    (["play", "--max-loss", "5000"], "argument --max-loss: 5000 is above the balance 1000: the table gives no credit"),
    (["play", "--balance", "1e18"], "argument --balance: 1e+18 is beyond the largest amount the runs work out"),
    (["play", "--max-bets", "10", "10", "0.5", "10", "10", "10", "10"],
     "argument --max-bets: the street maximum 0.50 is below the 1.00 a street that the ladder places at level 1"),
    # Five streets carry two units each, while the stop test sees a sixth of ten.
    (["play", "--max-bets", "100", "100", "1.8", "100", "100", "100", "100"],
     "argument --max-bets: the street maximum 1.80 is below the 2.00 a street that the ladder places at level 5"),
    (["play", "--to-addr", "a@b\nBcc: x"], "argument --to-addr: expected one e-mail address, got 'a@b\\nBcc: x'"),
    (["play", "--to-addr", "a@b, c@d"], "argument --to-addr: expected one e-mail address"),
    (["play", "--to-addr", "nobody"], "argument --to-addr: expected one e-mail address such as"),
    (["play", "--output", "a-file"], "argument --output: cannot write into the folder a-file: it is a file"),
    (["play", "--output", "a-file/below"], "cannot write into the folder a-file/below: a-file is a file"),
    (["play", "--version", "3"], "trio-tempo play: error: unrecognized arguments: --version 3"),
    (["odds", "--goal", "0"], "argument --goal: expected an amount of at least 0.01, got 0"),
    (["odds", "--output", "x"], "trio-tempo odds: error: unrecognized arguments: --output x"),
    (["best-unit", "--candidates", "2000", "3000"], "argument --candidates: no candidate is eligible"),
])
def test_bad_input_exits_2_with_one_clear_line_and_writes_nothing(tmp_path, args, message):
    (tmp_path / "a-file").write_text("not a folder")
    result = trio_tempo(*args, cwd=tmp_path)
    assert result.returncode == 2 and result.stdout == ""
    assert "Traceback" not in result.stderr
    said = one_message(result.stderr)
    assert message in said and len(said) < 300, result.stderr
    assert [path.name for path in tmp_path.iterdir()] == ["a-file"]


def test_a_summary_log_of_other_columns_is_not_mixed_with_new_rows(tmp_path):
    out = tmp_path / "out"
    out.mkdir()
    (out / "summary.csv").write_text("date,casino\n01/01/2026,x\n")
    result = trio_tempo("play", cwd=tmp_path)
    assert result.returncode == 2 and "has other columns (an older log)" in one_message(result.stderr)
    assert [path.name for path in out.iterdir()] == ["summary.csv"]


@pytest.mark.parametrize("sent", [signal.SIGINT, signal.SIGTERM])
def test_an_interrupted_run_keeps_and_marks_the_spins_played(tmp_path, sent):
    # A run long enough to be stopped midway: huge goal and loss limit, a table that takes any stake.
    child = subprocess.Popen([sys.executable, "-m", "tabletop", "play", "--balance", "10000000", "--goal",
                              "10000000", "--max-loss", "10000000", "--max-bets", *["1e6"] * 7],
                             cwd=tmp_path, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    spin_log = tmp_path / "out" / "run-0001" / "spins.csv"
    # The signal goes once 20 spins are in the log (its header and 20 rows), a
    # count of work; the run has no end in sight, and the deadline only keeps
    # a broken run from hanging the suite.
    deadline = time.monotonic() + 60
    while (not spin_log.exists() or spin_log.read_text().count("\n") < 1 + 20) and time.monotonic() < deadline:
        time.sleep(0.05)
    child.send_signal(sent)
    stdout, stderr = child.communicate(timeout=60)
    assert child.returncode == 130, stderr
    played = int(re.fullmatch(r"trio-tempo play: interrupted after (\d+) spins", stderr.splitlines()[-1])[1])
    assert "Traceback" not in stderr and played >= 20
    run = spin_log.parent
    summary = json.loads((run / "summary.json").read_text())
    assert (summary["outcome"], summary["spins"]) == ("Interrupted", played)
    assert summary["stop"] == f"interrupted after {played} spins"
    with spin_log.open(newline="") as stream:
        rows = list(csv.DictReader(stream))
    balances = json.loads((run / "series_balances.json").read_text())
    assert len(rows) == played and [float(row["balance"]) for row in rows] == balances[1:]
    assert summary["balance"] == balances[-1]
    assert (run / "live_stats.png").stat().st_size > 0 and not (run / "report.eml").exists()
    assert stdout.splitlines()[1].startswith(f"Interrupted after {played} spins: net {balances[-1] - 10**7:+.2f}, "
                                             f"balance {balances[-1]:.2f}")


def test_a_run_the_table_ends_keeps_what_was_played(tmp_path, monkeypatch, capsys, in_process):
    # Were a stake to slip past the checks, the table refuses it and the run ends there.
    from tabletop.commands import play

    monkeypatch.chdir(tmp_path)
    monkeypatch.setattr(play, "check_table", lambda options, table: None)
    # Level 5 doubles two units a street, past 1.8; the stop test sees a sixth of ten units.
    status = in_process(["play", "--max-bets", "10", "10", "1.8", "10", "10", "10", "10", "--seed", "0", "--no-chart"])
    captured = capsys.readouterr()
    assert status == 1
    ended = "the run ended at spin 9: the table refuses 2.00 on street 6: its street maximum is 1.80"
    assert one_message(captured.err) == f"trio-tempo play: error: {ended}"
    run = tmp_path / "out" / "run-0001"
    summary = json.loads((run / "summary.json").read_text())
    assert (summary["outcome"], summary["stop"], summary["spins"]) == ("Stopped", ended, 8)
    assert len((run / "spins.csv").read_text().splitlines()) == 1 + 8
    assert summary["balance"] == json.loads((run / "series_balances.json").read_text())[-1]


class DiskFull:
    """A file open for writing whose writes fail as on a full disk: the error says why, not where."""

    def __init__(self, stream):
        self.stream = stream

    def write(self, data):
        raise OSError(28, "No space left on device")

    def __getattr__(self, name):
        return getattr(self.stream, name)

    def __enter__(self):
        return self

    def __exit__(self, *exc_info):
        self.stream.close()


def failing_write(monkeypatch, name: str, call: int):
    """The ``call``-th opening of a file named ``name`` for writing gives a file whose writes fail."""
    real_open = Path.open
    opened = []

    def open_(self, mode="r", *args, **kwargs):
        stream = real_open(self, mode, *args, **kwargs)
        if self.name == name and mode[0] in "wax":
            opened.append(self)
            if len(opened) == call:
                return DiskFull(stream)
        return stream

    monkeypatch.setattr(Path, "open", open_)


@pytest.mark.parametrize("name, call", [
    ("report.eml", 1), ("series_spins.json", 1), ("series_balances.json", 1), ("summary.json", 1),
    ("summary.csv", 1), ("spins.csv", 1),
], ids=["e-mail", "first series", "second series", "summary", "summary log", "spin log"])
def test_a_failed_write_names_its_file_and_leaves_no_files(tmp_path, monkeypatch, capsys, in_process, name, call):
    monkeypatch.chdir(tmp_path)
    # An earlier run, kept, and its row.
    assert in_process(["play", "--seed", "1", "--no-chart", "--quiet"]) == 0
    log = (tmp_path / "out" / "summary.csv").read_bytes()
    capsys.readouterr()
    failing_write(monkeypatch, name, call)
    status = in_process(["play", "--seed", "0", "--no-chart", "--quiet"])
    captured = capsys.readouterr()
    assert status == 1 and captured.out == ""
    failed = Path("out", name) if name == "summary.csv" else Path("out", "run-0002", name)
    assert one_message(captured.err) == (f"trio-tempo play: error: cannot write {failed}: No space left on device; "
                                         "the run's files were not kept")
    assert sorted(path.name for path in (tmp_path / "out").iterdir()) == ["run-0001", "summary.csv"]
    assert (tmp_path / "out" / "summary.csv").read_bytes() == log  # no row for the run that failed


@pytest.mark.skipif(not hasattr(os, "fork"), reason="a file size limit set in the child")
def test_a_file_grown_past_the_size_limit_is_named_with_the_cause(tmp_path):
    # The chart is the largest file of a short run: past the limit it alone fails, inside matplotlib's own write.
    import resource

    def limited():
        resource.setrlimit(resource.RLIMIT_FSIZE, (16_384, resource.getrlimit(resource.RLIMIT_FSIZE)[1]))

    result = subprocess.run([sys.executable, "-m", "tabletop", "play", "--seed", "0", "--quiet"],
                            capture_output=True, text=True, cwd=tmp_path, timeout=300, preexec_fn=limited)
    assert result.returncode == 1, result.stderr
    assert one_message(result.stderr) == (f"trio-tempo play: error: cannot write {Path('out/run-0001/live_stats.png')}"
                                          ": File too large; the run's files were not kept")
    assert os.listdir(tmp_path / "out") == []


SUMMARY_LOG_RACE = """
import os, sys
from tabletop.run_records import ReportWriter
out, processes = sys.argv[1], int(sys.argv[2])
for round in range(int(sys.argv[3])):
    log = os.path.join(out, f"summary{round}.csv")
    gate_out, gate_in = os.pipe()
    children = []
    for child in range(processes):
        pid = os.fork()
        if pid == 0:
            os.close(gate_in)
            os.read(gate_out, 1)  # all released together when the parent closes its end
            writer = ReportWriter(os.path.join(out, f"run{round}.{child}"), summary_log=log)
            writer.save_data(["01/01/2026", "tabletop", "Trio Tempo", 1, 100, 10, 110, "Won", "00:01:00"])
            os._exit(0)
        children.append(pid)
    os.close(gate_out)
    os.close(gate_in)
    assert all(os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) == 0 for pid in children)
"""


@pytest.mark.serial
@pytest.mark.skipif(not hasattr(os, "fork"), reason="forks writers")
def test_runs_ending_together_write_the_summary_log_header_once(tmp_path):
    from child_python import run_python
    from tabletop.run_records import LOG_FIELDS

    processes, rounds = 8, 30
    result = run_python(f"import sys; sys.argv[1:] = [{str(tmp_path)!r}, '{processes}', '{rounds}']\n"
                        + SUMMARY_LOG_RACE)
    assert result.returncode == 0, result.stderr
    for round in range(rounds):
        with (tmp_path / f"summary{round}.csv").open(newline="") as stream:
            rows = list(csv.reader(stream))
        assert rows[0] == list(LOG_FIELDS) and len(rows) == 1 + processes, round
        assert all(row[:8] == ["01/01/2026", "tabletop", "Trio Tempo", "1", "100", "10", "110", "Won"]
                   for row in rows[1:]), round


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs and devices")
@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_summary_log_that_is_no_file_is_refused_before_the_run(tmp_path, kind):
    out = tmp_path / "out"
    out.mkdir()
    if kind == "fifo":
        os.mkfifo(out / "summary.csv")
    else:
        (out / "summary.csv").symlink_to("/dev/zero")
    result = trio_tempo("play", "--no-chart", cwd=tmp_path)
    assert result.returncode == 2 and result.stdout == ""
    assert one_message(result.stderr) == ("trio-tempo play: error: argument --output: cannot read the summary log "
                                          "out/summary.csv: not a regular file")
    assert [path.name for path in out.iterdir()] == ["summary.csv"]


@pytest.mark.skipif(not Path("/proc/self/task").is_dir(), reason="counts the threads in /proc")
def test_the_command_starts_the_numeric_library_with_one_thread():
    from child_python import run_python

    env = {name: "" for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")}
    child = run_python("""
        import os
        for name in ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS"):
            del os.environ[name]
        import tabletop.cli, numpy  # the command first, as its entry point loads it
        print(len(os.listdir("/proc/self/task")))
    """, env=env)
    assert child.returncode == 0, child.stderr
    assert child.stdout.split() == ["1"]


@pytest.mark.parametrize("reader, read", [("head -1", "Loading ...\n"), ("true", "")])
def test_a_closed_pipe_ends_quietly(tmp_path, reader, read):
    shell = f"{sys.executable} -m tabletop play --no-chart | {reader}"
    result = subprocess.run(shell, shell=True, capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert result.stdout == read and result.stderr == ""
    # The run goes on to its own end, whenever the reader went away.
    summary = json.loads((tmp_path / "out" / "run-0001" / "summary.json").read_text())
    assert summary["outcome"] in ("Won", "Lost", "Table Limit", "Tied"), summary["stop"]


@pytest.mark.parametrize("command", [
    ["play", "--seed", "4", "--no-chart"],
    ["odds", "--seed", "3", "--rules", "fibonacci"],
    ["best-unit", "--candidates", "0.5", "1", "--balance", "100", "--goal", "20", "--max-loss", "50", "--exact"],
])
def test_json_is_one_document_on_standard_output(tmp_path, command):
    result = trio_tempo(*command, "--json", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    document = json.loads(result.stdout)
    assert "Please wait" not in result.stdout and "Loading" not in result.stdout
    assert "Please wait" in result.stderr or "Loading" in result.stderr
    quiet = trio_tempo(*command, "--json", "--quiet", cwd=tmp_path)
    assert quiet.stderr == "" and json.loads(quiet.stdout).keys() == document.keys()


@pytest.mark.parametrize("columns", [80, 40])
def test_the_progress_line_fits_the_terminal(tmp_path, columns):
    status, screen = run_in_terminal(["play", "--seed", "7", "--no-chart", "--rules", "fibonacci"], tmp_path,
                                     columns=columns, result_shown=False)
    assert status == 0
    updates = [update for line in screen.split("\n") for update in line.split("\r")]
    progress = [update for update in updates if update.strip().startswith("spin ")]
    assert len(progress) > 10
    assert max(len(update) for update in updates) < columns
    assert all(re.search(r"balance \d+\.\d\d", update) for update in progress)
    assert any("streets" in update for update in progress) == (columns == 80)


def test_help_shows_every_option_with_its_default(tmp_path):
    result = trio_tempo("play", "--help", cwd=tmp_path)
    assert result.returncode == 0
    for option in ("--base-unit", "--balance", "--goal", "--max-loss", "--seed", "--rules", "--chips",
                   "--max-bets", "--real-time", "--host-version", "--json", "--quiet"):
        assert option in result.stdout
    assert "(default: martingale)" in " ".join(result.stdout.split()) and "--progression" not in result.stdout
    odds_help = trio_tempo("odds", "--help", cwd=tmp_path).stdout
    assert "with its 95% interval" in odds_help and "--output" not in odds_help
    main_help = trio_tempo("--help", cwd=tmp_path).stdout
    others = [trio_tempo(command, "--help", cwd=tmp_path).stdout
              for command in ("backtest", "best-unit", "compare", "plan", "report", "install", "uninstall")]
    for text in (result.stdout, odds_help, main_help, *others):
        assert "(default: False)" not in text and "``" not in text and "(default: None)" not in text
        assert "SUPPRESS" not in text and "show this help message and exit\n" in text
        # Fits 80 columns, and no option's usage is broken inside its brackets.
        assert max(map(len, text.splitlines())) <= 80 and not re.search(r"^\s*\]$", text, re.M)
    # Defaults as a player types them, each once; a command's name beside its help.
    assert "(default: 0.1 0.5 1 2 5 10 25 100 500)" in " ".join(result.stdout.split())
    assert "(default: 2048)" in " ".join(odds_help.split()) and "2147483648" not in odds_help
    assert re.search(r"^ +best-unit +the candidate", main_help, re.M)
    version = trio_tempo("--version", cwd=tmp_path)
    assert re.fullmatch(r"trio-tempo \d+\.\d+\.\d+\n", version.stdout)


HOST_WEB = __import__("pathlib").Path(__file__).parents[1] / "installer" / "host_web"


def test_install_patches_once_and_reports_each_snippet(tmp_path):
    import shutil
    web = tmp_path / "web"
    shutil.copytree(HOST_WEB, web)
    first = trio_tempo("install", str(web), cwd=tmp_path)
    assert first.returncode == 0, first.stderr
    assert first.stdout.splitlines() == [
        "added            strategy menu entry (index.html)", "added            progression menu (index.html)",
        "added            toggle call (scripts.js)", "added            toggle function (scripts.js)"]
    patched = {name: (web / name).read_bytes() for name in ("index.html", "scripts.js")}
    second = trio_tempo("install", str(web), cwd=tmp_path)
    assert second.returncode == 0 and second.stdout.count("already present") == 4
    assert {name: (web / name).read_bytes() for name in patched} == patched


def broken(folder, fault):
    """A host web folder with one kind of fault."""
    shutil.copytree(HOST_WEB, folder)
    page, script = folder / "index.html", folder / "scripts.js"
    if fault == "no script":
        script.unlink()
    elif fault == "script is a folder":
        script.unlink()
        script.mkdir()
    elif fault == "page not text":
        page.write_bytes(page.read_bytes() + b"\xff\xfe")
    elif fault == "no menu anchor":
        page.write_text(page.read_text().replace("Grand Meridian", "Grand Canyon"))
    elif fault == "no lines after the reset":  # the anchor moved to the last line
        lines = script.read_text().splitlines(keepends=True)
        anchor = next(line for line in lines if 'followHotNumberInput.value = "";' in line)
        lines.remove(anchor)
        script.write_text("".join(lines) + anchor)
    return {path.name: path.read_bytes() for path in (page, script) if path.is_file()}


@pytest.mark.parametrize("fault, message", [
    ("no script", "scripts.js is missing"),
    ("script is a folder", "scripts.js is not a file"),
    ("page not text", "index.html is not UTF-8 text"),
    ("no menu anchor", "index.html has no line with '<option value=\"Grand Meridian\">Grand Meridian</option>', "
                       "after which the strategy menu entry goes"),
    ("no lines after the reset", "needs 3 more lines after it to close the toggle function"),
])
def test_install_changes_neither_file_of_a_broken_folder(tmp_path, fault, message):
    web = tmp_path / "web"
    before = broken(web, fault)
    names = sorted(path.name for path in web.iterdir())
    for command in (["install"], ["install", "--dry-run"]):
        result = trio_tempo(*command, str(web), cwd=tmp_path)
        assert result.returncode == 2 and result.stdout == "", result.stdout
        assert message in one_message(result.stderr)
        assert {name: (web / name).read_bytes() for name in before} == before
        assert sorted(path.name for path in web.iterdir()) == names


def test_install_puts_the_first_file_back_when_the_second_cannot_be_replaced(tmp_path, monkeypatch):
    from tabletop import installer

    web = tmp_path / "web"
    before = broken(web, "none")
    replace = installer._replace

    def failing(path, content):
        if path.name == "scripts.js" and content != before["scripts.js"]:
            raise PermissionError(13, "Permission denied")
        replace(path, content)

    monkeypatch.setattr(installer, "_replace", failing)
    with pytest.raises(installer.InstallError, match="scripts.js: Permission denied; index.html put back as it was"):
        installer.patch_folder(web)
    assert {name: (web / name).read_bytes() for name in before} == before
    assert sorted(path.name for path in web.iterdir()) == ["index.html", "scripts.js"]  # no temporary file left


def test_install_dry_run_and_uninstall(tmp_path):
    web = tmp_path / "web"
    original = broken(web, "none")
    dry = trio_tempo("install", "--dry-run", str(web), cwd=tmp_path)
    assert dry.returncode == 0 and dry.stdout.count("would add") == 4
    assert {name: (web / name).read_bytes() for name in original} == original
    assert trio_tempo("install", str(web), cwd=tmp_path).returncode == 0

    dry = trio_tempo("uninstall", "--dry-run", "--json", str(web), cwd=tmp_path)
    assert json.loads(dry.stdout)["changed"] == ["index.html", "scripts.js"]
    assert [step["state"] for step in json.loads(dry.stdout)["steps"]] == ["would remove"] * 4
    removed = trio_tempo("uninstall", str(web), cwd=tmp_path)
    assert removed.returncode == 0 and removed.stdout.count("removed  ") == 4, removed.stdout
    assert {name: (web / name).read_bytes() for name in original} == original
    again = trio_tempo("uninstall", str(web), cwd=tmp_path)
    assert again.returncode == 0 and again.stdout.count("not present") == 4
    assert trio_tempo("install", str(web), cwd=tmp_path).stdout.count("added  ") == 4


def test_install_imports_the_installer_itself_not_a_namesake_in_the_working_folder(tmp_path):
    web = tmp_path / "web"
    __import__("shutil").copytree(HOST_WEB, web)
    (tmp_path / "Add_strategy_Trio_Tempo.py").write_text("raise SystemExit('a namesake ran')\n")
    result = trio_tempo("install", str(web), cwd=tmp_path)
    assert result.returncode == 0 and result.stdout.count("added ") == 4, result.stderr


def test_install_reports_an_installer_that_fails_to_import(tmp_path):
    fake = tmp_path / "fake-installer"
    fake.mkdir()
    (fake / "Add_strategy_Trio_Tempo.py").write_text("raise ImportError('no installer here')\n")
    web = tmp_path / "web"
    original = broken(web, "none")
    result = trio_tempo("install", str(web), cwd=tmp_path, env={**os.environ, "PYTHONPATH": str(fake)})
    assert result.returncode == 2 and result.stdout == ""
    assert one_message(result.stderr) == ("trio-tempo install: error: Add_strategy_Trio_Tempo could not be imported: "
                                          "ImportError: no installer here")
    assert {name: (web / name).read_bytes() for name in original} == original


def test_an_interrupted_estimate_is_one_line_and_status_130(monkeypatch, capsys, strategy, in_process):
    def interrupted(*args):
        raise KeyboardInterrupt

    monkeypatch.setattr(strategy, "Trio_Tempo_Percentage", interrupted)
    assert in_process(["odds", "--quiet"]) == 130
    assert capsys.readouterr().err == "trio-tempo odds: interrupted\n"
