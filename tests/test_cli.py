"""The trio-tempo command, run as a user runs it: in its own process."""
import email
import email.policy
import json
import re
import subprocess
import sys

import pytest


def trio_tempo(*args, cwd, env=None):
    return subprocess.run([sys.executable, "-m", "tabletop", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=300, env=env)


def test_play_reports_the_outcome_and_writes_readable_files(tmp_path):
    result = trio_tempo("play", "--seed", "4", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] == "Loading ..."
    outcome = re.fullmatch(r"(Won|Lost|Table Limit|Tied) after (\d+) spins: balance (\S+) .*", lines[1])
    assert outcome, lines[1]
    out = tmp_path / "out"
    summary = json.loads((out / "summary.json").read_text())
    assert summary["outcome"] == outcome[1] and str(summary["balance"]) == outcome[3]
    balances = json.loads((out / "series_balances.json").read_text())
    assert len(balances) == int(outcome[2]) + 1 and balances[-1] == summary["balance"]

    import matplotlib.image
    assert matplotlib.image.imread(out / "live_stats.png").shape[2] in (3, 4)
    message = email.message_from_bytes((out / "report.eml").read_bytes(), policy=email.policy.default)
    assert message["To"] == "player@localhost" and outcome[1] in message.get_content()
    for name in ("chart", "series", "e-mail"):
        assert any(line.startswith(name) for line in lines), name


def test_play_hands_the_progression_over_in_the_settings_file(tmp_path):
    result = trio_tempo("play", "--progression", "Fibonacci", "--via-settings-file", "--no-chart", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert (tmp_path / "out" / "appdata" / "Zenwheel_Roulette" / "form_data.txt").stat().st_size == 0
    assert not (tmp_path / "out" / "live_stats.png").exists()


def test_odds_is_repeatable_with_a_seed(tmp_path):
    runs = [trio_tempo("odds", "--seed", "11", "--base-unit", "2", cwd=tmp_path) for _ in range(2)]
    assert runs[0].returncode == 0 and runs[0].stdout == runs[1].stdout
    estimate, low, high = map(float, re.search(r"estimate\s+(\S+) % .*interval (\S+) % to (\S+) %",
                                               runs[0].stdout).groups())
    assert low < estimate < high and high - low < 7
    exact = float(re.search(r"^exact\s+(\S+) % reach the goal \(the simulated run's rules\)$",
                            runs[0].stdout, re.M)[1])
    assert abs(exact - estimate) < 5
    ends = [float(share) for share in re.search(r"^ends\s+goal (\S+) %, loss limit (\S+) %, street limit (\S+) %$",
                                                  runs[0].stdout, re.M).groups()]
    assert ends[0] == exact and abs(sum(ends) - 100) < 0.02


def test_odds_under_live_rules_and_the_exact_pick(tmp_path):
    live = trio_tempo("odds", "--progression", "Fibonacci", "--street-limit", "5", "--max-loss", "900", cwd=tmp_path)
    assert live.returncode == 0, live.stderr
    assert "(live Fibonacci rules, street limit 5)" in live.stdout
    street_limit_share = float(re.search(r"street limit (\S+) %$", live.stdout, re.M)[1])
    assert street_limit_share > 0
    best = trio_tempo("best-unit", "--exact", "--candidates", "0.5", "1", "60", "--balance", "100", "--goal", "20",
                      "--max-loss", "50", cwd=tmp_path)
    assert best.returncode == 0, best.stderr
    assert "exact     60: not eligible" in best.stdout
    assert re.search(r"^exact pick (0\.5|1): \d+\.\d\d %; the estimate's pick (0\.5|1): \d+\.\d\d %$",
                     best.stdout, re.M)


def test_best_unit_picks_among_the_candidates(tmp_path):
    result = trio_tempo("best-unit", "--candidates", "0.5", "1", "500", "--balance", "100", "--goal", "20",
                        "--max-loss", "50", cwd=tmp_path)
    assert result.returncode == 0, result.stderr
    assert re.search(r"^best base unit (0\.5|1): \d+\.\d % ", result.stdout, re.M)


@pytest.mark.parametrize("args, message", [
    (["play", "--base-unit", "0"], "argument --base-unit: expected an amount of at least 0.01, got '0'"),
    (["play", "--goal", "ten"], "argument --goal: expected a number, got 'ten'"),
    (["odds", "--max-loss", "inf"], "argument --max-loss: expected a finite number, got 'inf'"),
    (["odds", "--goal", "1" + "0" * 400], "argument --goal: expected a finite number, got '1000"),
    (["play", "--progression", "Paroli"], "argument --progression: invalid choice: 'Paroli'"),
    (["play", "--max-bets", "1", "2"], "argument --max-bets: expected 7 arguments"),
    (["spin"], "argument command: invalid choice: 'spin'"),
    ([], "the following arguments are required: command"),
])
def test_bad_input_exits_2_with_one_clear_line(tmp_path, args, message):
    result = trio_tempo(*args, cwd=tmp_path)
    assert result.returncode == 2 and result.stdout == ""
    assert message in result.stderr.splitlines()[-1]


def test_help_shows_every_option_with_its_default(tmp_path):
    result = trio_tempo("play", "--help", cwd=tmp_path)
    assert result.returncode == 0
    for option in ("--base-unit", "--balance", "--goal", "--max-loss", "--seed", "--progression", "--chips",
                   "--max-bets", "--real-time"):
        assert option in result.stdout
    assert "(default: Martingale)" in result.stdout
    assert "with its 95% interval" in trio_tempo("odds", "--help", cwd=tmp_path).stdout


HOST_WEB = __import__("pathlib").Path(__file__).parent / "installer" / "host_web"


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


def test_install_reports_what_it_could_not_add(tmp_path):
    empty = tmp_path / "empty"
    empty.mkdir()
    result = trio_tempo("install", str(empty), cwd=tmp_path)
    assert result.returncode == 1
    assert result.stdout.count("installer: An error occurred: ") == 4 and result.stdout.count("not added") == 4
    assert list(empty.iterdir()) == []
    missing = trio_tempo("install", str(tmp_path / "nowhere"), cwd=tmp_path)
    assert missing.returncode == 2 and "is not a folder" in missing.stderr


def test_install_imports_the_installer_itself_not_a_namesake_in_the_working_folder(tmp_path):
    web = tmp_path / "web"
    __import__("shutil").copytree(HOST_WEB, web)
    (tmp_path / "Add_strategy_Trio_Tempo.py").write_text("raise SystemExit('a namesake ran')\n")
    result = trio_tempo("install", str(web), cwd=tmp_path)
    assert result.returncode == 0 and result.stdout.count("added ") == 4, result.stderr


def test_install_reports_an_installer_that_fails_to_import(tmp_path):
    broken = tmp_path / "broken"
    broken.mkdir()
    (broken / "Add_strategy_Trio_Tempo.py").write_text("raise ImportError('no installer here')\n")
    web = tmp_path / "web"
    web.mkdir()
    result = trio_tempo("install", str(web), cwd=tmp_path, env={**__import__("os").environ, "PYTHONPATH": str(broken)})
    assert result.returncode == 2 and result.stdout == ""
    assert result.stderr.startswith("trio-tempo install: error: Add_strategy_Trio_Tempo could not be imported:")
    assert "no installer here" in result.stderr
