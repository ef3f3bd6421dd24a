"""How Trio Tempo bets, for a setting: the ladder and the largest stake against every run followed in
fractions, the edge against the exact odds, and the command as a player runs it."""

import json
import subprocess
import sys

import pytest
from exact_model import FIBONACCI, MARTINGALE, SIMULATOR, Rules, distributions
from tabletop.explain import EDGE, explanation, paragraphs
from tabletop.odds import exact_odds

# (base_unit, initial_balance, goal, max_loss), progression, street_limit
SETTINGS = [
    pytest.param((1, 10, 5, 8), SIMULATOR, None, id="sim-three-streets"),
    pytest.param((1, 400, 5, 390), MARTINGALE, None, id="martingale-ladder-to-192"),
    pytest.param((1, 200, 5, 190), MARTINGALE, 10, id="martingale-street-limit"),
    pytest.param((0.01, 2, 0.2, 1.9), MARTINGALE, 0.02, id="martingale-cent-street-limit"),
    pytest.param((1, 250, 5, 240), FIBONACCI, None, id="fibonacci-ladder-to-78"),
    pytest.param((1, 150, 5, 140), FIBONACCI, 6, id="fibonacci-street-limit"),
    pytest.param((0.333, 20, 3, 15), FIBONACCI, None, id="fibonacci-odd-cents"),
    pytest.param((1, 100, 10, 0.5), MARTINGALE, None, id="never-starts"),
]


def cents(amount):
    return round(amount * 100)


@pytest.mark.parametrize("settings, progression, street_limit", SETTINGS)
def test_the_ladder_is_the_stakes_runs_place_and_its_top_the_largest_any_run_places(settings, progression,
                                                                                     street_limit):
    model = distributions(Rules(*settings, progression, street_limit))
    found = explanation(*settings, progression=progression, label="rules",
                        street_limit=300 if street_limit is None else street_limit)
    # The model counts every level above six as seven: the stakes are what it can tell apart.
    assert {cents(rung.stake) for rung in found.ladder} <= {stake for _, stake in model.stages}
    assert [rung.level for rung in found.ladder] == list(range(1, len(found.ladder) + 1))
    largest = max(stake for stake, p in model.max_stake.items() if p)
    assert (cents(found.largest.stake) if found.largest else 0) == largest
    for rung in found.ladder:
        assert cents(rung.at_risk) == cents(rung.lost_before) + cents(rung.stake)


@pytest.mark.parametrize("settings, progression", [((1, 1000, 50, 200), None), ((2, 1000, 300, 900), MARTINGALE),
                                                    ((0.5, 500, 100, 400), FIBONACCI)])
def test_no_progression_changes_the_edge(settings, progression):
    found = explanation(*settings, progression=progression, label="rules", street_limit=300)
    odds = exact_odds(*settings, progression=progression, street_limit=None if progression is None else 300)
    assert EDGE == pytest.approx(1 / 37, abs=0) and (found.expected_staked, found.expected_net) == (
        odds.expected_staked, odds.expected_net)
    assert odds.expected_net == pytest.approx(-odds.expected_staked * float(EDGE), rel=1e-9)
    edge = paragraphs(found)[-1]
    assert f"{odds.expected_staked:,.2f} / 37 = {odds.expected_staked / 37:,.2f}" in edge
    assert f"{odds.expected_net:+,.2f}" in edge and "2.70 % of every stake" in edge


def trio_tempo(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tabletop", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=300)


@pytest.mark.parametrize("rules", ["simulated", "martingale", "fibonacci"])
def test_explain_prints_the_ladder_in_plain_words_within_80_columns(tmp_path, rules):
    shown = trio_tempo("explain", "--rules", rules, cwd=tmp_path)
    assert shown.returncode == 0, shown.stderr
    lines = shown.stdout.splitlines()
    assert lines[0].startswith("How Trio Tempo bets: ") and max(map(len, lines)) <= 80
    text = " ".join(lines)
    assert "The largest stake this setting can ask for is " in text and "1/37 = 2.70 %" in text
    document = json.loads(trio_tempo("explain", "--rules", rules, "--json", cwd=tmp_path).stdout)
    ladder = document["ladder"]
    assert [rung["stake"] for rung in ladder[:5]] == [1, 2, 3, 4, 10]
    assert document["largest_stake"]["stake"] == max(rung["stake"] for rung in ladder)
    assert document["largest_stake"]["balance_needed"] == 800 + document["largest_stake"]["stake"]
    for rung in ladder:
        assert any(line.startswith(f"{rung['level']:5d} {rung['streets']:7d} {rung['stake']:10,.2f}")
                   for line in lines)
