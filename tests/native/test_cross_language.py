"""What Python knows of the native side is what the native side does: the
amount bound of the exact arithmetic and the progressions by rule number."""

import pytest
from live_table import ScriptedTable, play
from tabletop import odds


@pytest.mark.parametrize("amount, exact", [
    (odds.AMOUNT_BOUND, True), (-odds.AMOUNT_BOUND, True), (odds.AMOUNT_BOUND * (1 + 2**-52), False),
])
def test_the_bound_of_the_odds_is_the_native_runs_bound(kernels, amount, exact):
    assert bool(kernels.tt_supported(1.0, float(amount), 10.0, 50.0)) is exact
    if exact:
        assert odds.exact_odds(1, amount, 10, 50).ends.total() == pytest.approx(1)
    else:
        with pytest.raises(ValueError, match=r"initial_balance must be a finite amount of at most 2\*\*36"):
            odds.exact_odds(1, amount, 10, 50)


@pytest.mark.parametrize("progression", [name for name in odds.PROGRESSIONS if name is not None])
def test_each_progression_of_the_odds_is_one_the_live_run_plays(strategy, host, progression):
    ScriptedTable(host)
    play(strategy, number=progression, goal=0)  # an unknown progression is refused before the table is asked
    assert host.log.of("Spin_Pilot.save_data")[0].args[0][7] == "Won"
    assert odds.exact_odds(1, 100, 10, 50, progression=progression, street_limit=100).ends.total() == \
        pytest.approx(1)


def test_the_rules_numbers_are_the_native_ones():
    assert odds.PROGRESSIONS == {None: 0, "Martingale": 1, "Fibonacci": 2}
    with pytest.raises(ValueError, match="unknown rules 3"):
        odds._odds.solve(1.0, 100.0, 10.0, 50.0, len(odds.PROGRESSIONS), 100.0)
