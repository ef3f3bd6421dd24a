"""Live runs on the simulated table: the table's ledger and the strategy agree
spin for spin, whatever the seed, the progression or the base unit."""
import sys

import pytest
from tabletop import LiveGraph, Table, VirtualClock, binding_of, install


@pytest.fixture
def on_table(strategy, monkeypatch, tmp_path):
    """Plays one live run on a fresh table; answers the table and what the chart was sent."""
    # The PNG drawing has tests of its own; here it would only cost time.
    monkeypatch.setattr(LiveGraph, "run", lambda chart: None)

    def play(seed, progression, base_unit, *, balance=500, goal=40, max_loss=150, **table_options):
        clock = VirtualClock()
        table = Table(balance, seed=seed, clock=clock, output_dir=tmp_path / f"run-{seed}", **table_options)
        spin_pilot, zuze_rerar = install(table, record=True)
        monkeypatch.setattr(strategy, "Spin_Pilot", spin_pilot)
        monkeypatch.setattr(strategy, "Zuze_Rerar", zuze_rerar)
        monkeypatch.setattr(strategy, "time", clock)
        strategy.Trio_Tempo_Strategy("tabletop", "table-1", "EUR", base_unit, balance, goal, max_loss,
                                     progression, "player@localhost", "test", True)
        updates = [args for name, args, _ in binding_of(spin_pilot).calls if name == "update_graph"]
        return table, updates

    yield play
    for name in ("Spin_Pilot", "Zuze_Rerar"):
        sys.modules.pop(name, None)


@pytest.mark.parametrize("progression", ["Martingale", "Fibonacci"])
@pytest.mark.parametrize("base_unit", [1, 0.5, 2.5, 0.1])
def test_table_bankroll_follows_the_strategy_balance(on_table, progression, base_unit):
    levels_reached = set()
    for seed in range(12):
        table, updates = on_table(seed, progression, base_unit)
        played = [spin for spin in table.settled if spin.staked_cents]
        _, xs, balances, _ = updates[-1]  # the final drawing holds the whole series
        assert xs == list(range(len(played) + 1)), f"seed {seed}"
        # balances[i] is the strategy's balance after i played spins.
        assert balances[0] == table.initial_balance
        assert [round(b * 100) for b in balances[1:]] == [spin.bankroll_cents for spin in played], f"seed {seed}"
        assert all(round(b, 2) == b for b in balances)
        # Each drawing in the loop shows the stake about to be played; the table holds exactly that.
        loop_updates = updates[1:-1]  # between the set-up drawing and the final one
        assert len(loop_updates) == len(played) - 1
        for (_, update_xs, _, stake), spin in zip(loop_updates, played[1:]):
            assert round(stake * 100) == spin.staked_cents, f"seed {seed}, spin {len(update_xs)}"
        levels_reached.add(max(len(spin.layout) for spin in played))
        assert table.reports.records[-1][6] == balances[-1]
    assert 6 in levels_reached  # the progression stages were played too


@pytest.mark.parametrize("progression", ["Martingale", "Fibonacci"])
def test_deep_progressions_stay_in_step(on_table, progression):
    # A scheduled run of misses takes the ladder far past six streets.
    misses = [0] * 9
    table, updates = on_table(3, progression, 1, balance=5000, goal=30, max_loss=4000, results=misses + [1, 2])
    played = [spin for spin in table.settled if spin.staked_cents]
    assert len(played) >= 10
    _, _, balances, _ = updates[-1]
    assert [round(b * 100) for b in balances[1:]] == [spin.bankroll_cents for spin in played]


@pytest.mark.parametrize("progression", ["Martingale", "Fibonacci"])
def test_live_runs_reach_the_goal_as_often_as_the_exact_odds_say(on_table, progression):
    from tabletop.odds import exact_odds

    settings = dict(balance=60, goal=6, max_loss=40)
    exact = exact_odds(1, settings["balance"], settings["goal"], settings["max_loss"], progression=progression,
                       street_limit=300)
    runs = 400
    won = spins = 0
    for seed in range(runs):
        table, _ = on_table(10_000 + seed, progression, 1, **settings)
        won += table.reports.records[-1][7] == "Won"
        spins += sum(1 for spin in table.settled if spin.staked_cents)
    # Binomial spread of 400 runs: at most 2.5 points; 4 standard deviations is
    # a false alarm once in about 16000 runs of this test.
    spread = (exact.probability * (1 - exact.probability) / runs) ** 0.5
    assert abs(won / runs - exact.probability) < 4 * spread
    assert abs(spins / runs - exact.expected_spins) < 0.15 * exact.expected_spins


@pytest.mark.parametrize("progression", ["Martingale", "Fibonacci"])
@pytest.mark.parametrize("base_unit, balance, goal, max_loss, street_limit", [
    (1, 500, 40, 150, 300),
    (0.5, 2000, 300, 1500, 300),
    (2.5, 800, 100, 800, 12),  # the street maximum stops deep ladders
])
def test_the_commands_ladder_follows_the_strategy_stake_for_stake(on_table, progression, base_unit, balance, goal,
                                                                  max_loss, street_limit):
    # The command works out from its own copy of the ladder what a run can
    # stake (checked before the first spin) and why it stopped: both must be
    # the strategy's.
    from tabletop.ladder import LiveLadder, Settings, reachable_stages
    from tabletop.money import to_cents

    settings = Settings(base_unit, balance, goal, max_loss, progression)
    reachable = {to_cents(stage.stake) for stage in reachable_stages(settings, street_limit)}
    for seed in range(15):
        table, _ = on_table(seed, progression, base_unit, balance=balance, goal=goal, max_loss=max_loss,
                            max_bets=[street_limit * 10, street_limit * 10, street_limit, 600, 600, 1500, 3000])
        ladder = LiveLadder(settings)
        for spin in (spin for spin in table.settled if spin.staked_cents):
            assert to_cents(ladder.bet_amount) == spin.staked_cents, f"seed {seed}, spin {spin.number}"
            assert spin.staked_cents in reachable, f"seed {seed}, spin {spin.number}"
            ladder.settle(hit=spin.payout_cents > 0)
        assert to_cents(ladder.balance) == table.bankroll_cents
        reason = ladder.stop_reason(street_limit)
        outcome = table.reports.records[-1][7]
        assert reason is not None, f"seed {seed}"
        assert (reason == "goal met") == (outcome == "Won"), (seed, reason, outcome)


@pytest.mark.parametrize("progression", ["Martingale", "Fibonacci"])
def test_the_ladder_numbers_the_command_reads_are_the_stakes_the_strategy_places(on_table, progression):
    # The numbers come from the header the strategy is built from; here they
    # are held against what it stakes, level by level, through a run of misses.
    from tabletop.ladder import (
        FIBONACCI_START,
        FIBONACCI_UNITS,
        LAST_STREET_STAGE,
        MARTINGALE_FACTOR,
        SIX_STREET_STAGE,
        STAGE_UNITS,
        STREET_RETURN,
        fibo,
    )

    levels = 10
    table, _ = on_table(5, progression, 1, balance=100_000, goal=30, max_loss=90_000, results=[0] * levels)
    played = [spin for spin in table.settled if spin.staked_cents]
    if progression == "Martingale":
        beyond = [STAGE_UNITS[SIX_STREET_STAGE] * MARTINGALE_FACTOR ** step for step in range(levels - 5)]
    else:
        beyond = [fibo(FIBONACCI_START + step) * FIBONACCI_UNITS for step in range(levels - 5)]
    expected_units = [*STAGE_UNITS[1:LAST_STREET_STAGE + 1], *beyond]
    assert [spin.staked_cents // 100 for spin in played[:levels]] == expected_units
    assert [len(spin.layout) for spin in played[:levels]] == [min(level, SIX_STREET_STAGE)
                                                              for level in range(1, levels + 1)]
    ordinary, _ = on_table(5, progression, 1)
    hits = [spin for spin in ordinary.settled if spin.payout_cents]
    assert hits and all(spin.payout_cents == STREET_RETURN * spin.staked_cents // len(spin.layout) for spin in hits)
