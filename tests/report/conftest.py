from __future__ import annotations

from types import SimpleNamespace

import pytest
from installer.browser import browser_session
from tabletop.odds import Ends, Odds
from tabletop.report.data import Curve, Estimate, LiveRun


def hand_made_profile(progression="Martingale"):
    """A profile in the solver's shape, small enough to read: balance 100, goal 5, loss limit 20."""
    survival = (1.0, 1.0, 0.8, 0.55, 0.3, 0.2, 0.1, 0.04, 0.004, 0.0009, 0.0)
    fan = (
        (100, 99, 97, 94, 90, 84, 84, 84, 84, 84, 84),
        (100, 99, 99, 98, 96, 95, 94, 94, 94, 94, 94),
        (100, 99, 101, 102, 103, 104, 105, 105, 105, 105, 105),
        (100, 102, 103, 105, 105, 105, 105, 105, 105, 105, 105),
        (100, 102, 105, 106, 106, 106, 106, 106, 106, 106, 106),
    )
    return SimpleNamespace(
        odds=Odds(0.71, Ends(0.71, 0.27, 0.02), 3.9, 25.5, -2.25),
        settings={"base_unit": 1, "initial_balance": 100, "goal": 5, "max_loss": 20,
                  "progression": progression, "street_limit": None if progression is None else 300},
        net=((-19.0, 0.12), (-17.5, 0.1), (-16.0, 0.07), (5.0, 0.5), (6.0, 0.16), (7.0, 0.05)),
        net_median=5.0, p_net_positive=0.71, loss_95=19.0, loss_99=19.0, shortfall_95=19.0, shortfall_99=19.0,
        survival=survival, length_median=4, length_p90=6, length_p99=8,
        seconds_per_spin=20.0, length_median_hours=4 * 20 / 3600, length_p90_hours=6 * 20 / 3600,
        length_p99_hours=8 * 20 / 3600, fan_quantiles=(0.05, 0.25, 0.5, 0.75, 0.95), fan=fan,
        max_stake=((1.0, 0.3), (24.0, 0.7)), truncated=0.0, expected_max_stake=17.1,
        largest_stake=24.0, largest_stake_chance=0.7, stake_95=24.0, p_net_negative=0.29, mean_loss=17.72,
        worst_net=-19.0, worst_net_chance=0.12, loss_per_hour=103.85)


@pytest.fixture
def profile():
    return hand_made_profile()


@pytest.fixture
def live_run():
    return LiveRun("Martingale", 3, (100, 99, 97, 94, 101, 105.5), "Won")


@pytest.fixture
def curves():
    units = (0.5, 1.0, 1.5, 2.0)
    return [Curve(None, units, (0.7, 0.71, 0.69, 0.66)), Curve("Martingale", units, (0.7, 0.71, None, 0.65)),
            Curve("Fibonacci", units, (0.68, 0.72, 0.7, 0.69))]


@pytest.fixture
def estimates():
    return [Estimate(0.5, 71.3, 713, 1000, 0.684, 0.740), Estimate(2.0, 64.8, 648, 1000, 0.618, 0.677)]


@pytest.fixture(scope="session")
def browser():
    """One headless browser for the whole run."""
    yield from browser_session()
