"""odds and compare with the classic systems and the ceiling, run as a user runs them."""

import json
import subprocess
import sys

from tabletop.odds import ceiling, system_odds
from tabletop.rules import SYSTEMS

SMALL = ("--balance", "20", "--goal", "10", "--max-loss", "15", "--street-limit", "3")


def trio_tempo(*args, cwd):
    return subprocess.run([sys.executable, "-m", "tabletop", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=300)


def test_compare_sets_every_system_and_the_ceiling_beside_trio_tempo(tmp_path):
    done = trio_tempo("compare", *SMALL, "--candidates", "1", "--rules", "martingale", "--systems", "all",
                      "--line", "1", "1", "--json", cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    document = json.loads(done.stdout)
    rows = {row["rules"]: row for row in document["rows"]}
    assert list(rows) == ["martingale", *(rules.name for rules in SYSTEMS)]
    for rules in SYSTEMS:
        limit = 3 if rules.street_bet else None
        expected = system_odds(rules.system, 1, 20, 10, 15, table_limit=limit, line=(1, 1))
        assert rows[rules.name]["probability"] == expected.probability
        assert rows[rules.name]["ends"]["street_limit"] == expected.ends.street_limit
    assert document["ceiling"]["probability"] == ceiling(20, 10, 15).probability
    assert max(row["probability"] for row in rows.values()) <= document["ceiling"]["probability"]
    text = trio_tempo("compare", *SMALL, "--candidates", "1", "--systems", "labouchere", cwd=tmp_path)
    assert text.returncode == 0, text.stderr
    assert max(map(len, text.stdout.splitlines())) <= 80
    assert text.stdout.splitlines()[-1].split()[0] == "labouchere"
    assert text.stdout.splitlines()[1].startswith("ceiling: ")


def test_odds_of_a_system_with_its_line_and_the_ceiling(tmp_path):
    done = trio_tempo("odds", *SMALL, "--base-unit", "1", "--rules", "Labouchere", "--line", "2", "1", "--json",
                      cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    document = json.loads(done.stdout)
    assert document["exact"]["probability"] == system_odds("labouchere", 1, 20, 10, 15, line=(2, 1)).probability
    assert document["ceiling"]["probability"] == ceiling(20, 10, 15).probability


def test_a_ceiling_too_large_to_search_unasked_says_how_to_ask(tmp_path):
    done = trio_tempo("odds", "--rules", "flat-street", "--balance", "100", "--goal", "40", "--max-loss", "60",
                      cwd=tmp_path)
    assert done.returncode == 0, done.stderr
    assert "ceiling   not available: 10000 balances in cents" in done.stdout
    assert "--ceiling works it out" in done.stdout
    refused = trio_tempo("odds", "--rules", "labouchere", "--line", "0", cwd=tmp_path)
    assert refused.returncode == 2 and "argument --line: expected a whole number of units" in refused.stderr
