"""``trio-tempo report`` run as a player runs it, in its own process."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest
from messages import one_message
from terminal import run_in_terminal


def trio_tempo(*args, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tabletop", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=300)


@pytest.mark.parametrize("args, says", [
    (["-o", "folder"], "argument --output: folder is a folder; expected the name of an HTML file"),
    (["-o", "file/page.html"], "argument --output: cannot write into the folder file: it is a file"),
    (["-o", "file"],
     "argument --output: file exists and is not a page this command wrote; remove it or choose another name"),
    (["--png", "file/charts"], "argument --png: cannot write into the folder file/charts: file is a file"),
    # One rule for the page and the charts: a file this command did not write, or a link, is not replaced.
    (["--png", "folder"], "argument --png: folder/final_net.png exists and is not a chart this command wrote; "
                          "remove it or choose another folder"),
    (["--png", "links"], "argument --png: links/balance_fan.png is a link, which is not replaced"),
    (["-o", "links/page.html"], "argument --output: links/page.html is a link, which is not replaced"),
    # folders the access bits call writable (to root, say) that take no new file
    pytest.param(["-o", "/proc/page.html"], "argument --output: cannot write into the folder /proc: ",
                 marks=pytest.mark.skipif(not Path("/proc/self").is_dir(), reason="no /proc here")),
    pytest.param(["--png", "/proc/charts"], "argument --png: cannot create the folder /proc/charts: ",
                 marks=pytest.mark.skipif(not Path("/proc/self").is_dir(), reason="no /proc here")),
])
def test_what_cannot_be_written_is_refused_before_any_work(tmp_path, args, says):
    (tmp_path / "folder").mkdir()
    (tmp_path / "folder" / "final_net.png").write_bytes(b"\x89PNG a chart of somebody else's")
    (tmp_path / "file").write_text("a file")
    (tmp_path / "links").mkdir()
    (tmp_path / "links" / "balance_fan.png").symlink_to(tmp_path / "file")
    (tmp_path / "links" / "page.html").symlink_to(tmp_path / "file")
    before = sorted(tmp_path.rglob("*"))
    finished = trio_tempo("report", *args, cwd=tmp_path)
    assert finished.returncode == 2
    assert one_message(finished.stderr).startswith(f"trio-tempo report: error: {says}")
    assert finished.stdout == ""
    assert sorted(tmp_path.rglob("*")) == before


needs_profile = pytest.mark.skipif(not hasattr(__import__("tabletop.odds").odds, "profile"),
                                   reason="the solver's profile is not built here")


@needs_profile
def test_ctrl_c_ends_the_work_with_one_line_and_writes_nothing(tmp_path):
    candidates = [f"{cents / 100:g}" for cents in range(10, 410, 10)]  # enough work to be caught at it
    status, shown = run_in_terminal(["report", "--candidates", *candidates], tmp_path, columns=40,
                                    interrupt_after="report: ")
    assert status == 130
    lines = [line for line in shown.replace("\r\n", "\n").split("\n") if line.strip(" \r")]
    assert lines[-1].strip("\r ").endswith("trio-tempo report: interrupted; no page written")
    assert "Traceback" not in shown
    # Every state of the progress line fits a terminal of 40 columns.
    assert all(len(state) < 40 for line in lines[:-1] for state in line.split("\r"))
    assert list(tmp_path.iterdir()) == []


@needs_profile
def test_the_live_run_drawn_is_the_run_play_plays_with_the_same_seed(tmp_path):
    import json

    report = trio_tempo("report", "--seed", "3", "--candidates", "1", "--json", cwd=tmp_path)
    played = trio_tempo("play", "--seed", "3", "--json", "--no-chart", cwd=tmp_path)
    assert report.returncode == 0 and played.returncode == 0, report.stderr + played.stderr
    drawn, run = json.loads(report.stdout)["live_run"], json.loads(played.stdout)
    assert (drawn["outcome"], drawn["stop"], drawn["spins"], drawn["final_balance"]) == (
        run["outcome"], run["stop"], run["spins"], run["balance"])


def test_the_time_limit_stops_the_exact_work_with_one_line_and_writes_nothing(tmp_path):
    finished = trio_tempo("report", "--time-limit", "0.000001", "--png", "charts", cwd=tmp_path)
    assert finished.returncode == 1
    assert finished.stderr == "trio-tempo report: error: stopped at the time limit of 1e-06 s; no page written\n"
    assert list(tmp_path.iterdir()) == []


@needs_profile
@pytest.mark.parametrize("extreme", [["--seed", str(2**63 - 1), "--seconds-per-spin", "0.001"],
                                     ["--seed", str(1 - 2**63), "--seconds-per-spin", "86400"]],
                         ids=["fast", "slow"])
def test_the_widest_inputs_let_no_library_warning_through(tmp_path, extreme):
    finished = trio_tempo("report", *extreme, "--candidates", "1", "2", "--png", "charts", cwd=tmp_path)
    assert finished.returncode == 0 and finished.stderr == "", finished.stderr
    again = trio_tempo("report", *extreme, "--candidates", "1", "2", "--png", "charts", cwd=tmp_path)
    assert again.returncode == 0, again.stderr  # its own page and charts are replaced


def test_the_time_limit_bounds_the_estimates_too(tmp_path, monkeypatch, capsys):
    import types

    from tabletop.commands import main
    from tabletop.report import data

    def never_done(*arguments):  # runs that would take for ever: only the time limit ends them
        while True:
            pass

    monkeypatch.setattr(data, "_strategy", lambda table: types.SimpleNamespace(Trio_Tempo_Percentage=never_done))
    monkeypatch.chdir(tmp_path)
    assert main(["report", "--candidates", "1", "--time-limit", "2"]) == 1
    assert capsys.readouterr().err == "trio-tempo report: error: stopped at the time limit of 2 s; no page written\n"
    assert list(tmp_path.iterdir()) == []
