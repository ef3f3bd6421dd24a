import time

import pytest
from tabletop import RealClock, VirtualClock, from_cents, to_cents


@pytest.mark.parametrize(
    "amount, cents",
    [(1, 100), (250, 25000), (0.1, 10), (2.67, 267), (0.29, 29), (1.15, 115), (100.0, 10000), (-3.5, -350)],
)
def test_to_cents_is_exact(amount, cents):
    assert to_cents(amount) == cents


@pytest.mark.parametrize("amount", [0.001, 2.675, 0.1 + 0.2])
def test_to_cents_refuses_fractions_of_a_cent(amount):
    with pytest.raises(ValueError):
        to_cents(amount)


@pytest.mark.parametrize("amount, cents", [(2.675, 267), (100.005, 10000), (0.125, 12), (1.005, 100)])
def test_inexact_conversion_rounds_like_the_strategy(amount, cents):
    assert to_cents(amount, exact=False) == cents == to_cents(round(amount, 2))


def test_from_cents_equals_the_strategy_rounding():
    balance = 100.0
    for stake in (0.1, 0.2, 0.3, 0.7, 2.4, 1.1):
        balance = round(balance - round(stake, 2), 2)
    cents = 10000 - sum(to_cents(stake) for stake in (0.1, 0.2, 0.3, 0.7, 2.4, 1.1))
    assert from_cents(cents) == balance


@pytest.mark.parametrize("bad", ["1", None, True])
def test_to_cents_refuses_non_numbers(bad):
    with pytest.raises(TypeError):
        to_cents(bad)


def test_virtual_clock_moves_only_when_sleeping():
    clock = VirtualClock(start=1000.0)
    assert clock.time() == 1000.0
    clock.sleep(1)
    clock.sleep(0.5)
    assert clock.time() == 1001.5
    clock.sleep_until(1010.0)
    assert clock.time() == 1010.0
    clock.sleep_until(1005.0)  # the past: no change
    assert clock.time() == 1010.0
    assert clock.sleeps == 2 and clock.slept == 10.0


def test_virtual_clock_refuses_negative_sleep_like_time_sleep():
    with pytest.raises(ValueError):
        VirtualClock().sleep(-1)
    with pytest.raises(TypeError):
        VirtualClock().sleep("1")


def test_real_clock_follows_the_wall_clock():
    # A sleep lasts at least what it was asked on any machine: the bound
    # holds however fast or loaded the machine is.
    clock = RealClock()
    before = time.time()
    clock.sleep(0.01)
    clock.sleep_until(time.time() + 0.01)
    assert clock.time() - before >= 0.02


def test_numpy_numbers_convert_too():
    import numpy as np

    assert to_cents(np.float64(2.67)) == 267
    assert to_cents(np.int64(3)) == 300
    assert to_cents(np.float32(0.5)) == 50


def test_decimals_convert_exactly():
    from decimal import Decimal

    assert to_cents(Decimal("12.34")) == 1234
    assert to_cents(Decimal("2.675"), exact=False) == 268  # a Decimal holds 2.675 exactly: half to even
