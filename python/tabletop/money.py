"""Exact money: every amount on the table is an integer number of cents.

The strategy hands over the interpreter's numbers, already passed through
``round(x, 2)`` at the points the strategy rounds. A float such as 2.67 is only the
nearest binary value to 2.67, so ``x * 100`` is not safe; going through the
shortest ``repr`` of the float (which is exactly the two-decimal text for any
output of ``round(x, 2)``) and ``Decimal`` is.
"""

from __future__ import annotations

from decimal import Decimal
from numbers import Integral, Real

Cents = int


def to_cents(amount: Real | Decimal, *, exact: bool = True) -> Cents:
    """Convert a number of currency units to whole cents.

    ``exact=True`` refuses an amount with more than two decimal places
    (ValueError). ``exact=False`` first rounds it the way the strategy does,
    with the interpreter's ``round(x, 2)`` (half to even on the exact binary
    value: 2.675 gives 2.67), so a balance rounded here matches the
    strategy's balance to the cent.
    """
    if isinstance(amount, bool) or not isinstance(amount, (Real, Decimal)):
        raise TypeError(f"amount must be a number, not {type(amount).__name__}")
    if isinstance(amount, Integral):  # int, numpy integers
        return int(amount) * 100
    if not exact:
        amount = round(amount, 2)
    if isinstance(amount, Decimal):
        as_decimal = amount
    else:  # float (numpy floats too: their repr is not the plain number), Fraction, another Real
        as_float = float(amount)
        if as_float != as_float or as_float in (float("inf"), float("-inf")):
            raise ValueError(f"amount must be finite, not {amount!r}")
        as_decimal = Decimal(repr(as_float))
    cents = as_decimal.scaleb(2)
    if cents != cents.to_integral_value():
        raise ValueError(f"amount {amount!r} is not a whole number of cents")
    return int(cents)


def from_cents(cents: Cents) -> float:
    """Cents as a float of currency units.

    IEEE division is correctly rounded, so this is the nearest float to the
    two-decimal value: equal to what ``round(x, 2)`` gives for that value.
    """
    return cents / 100


def format_cents(cents: Cents) -> str:
    sign = "-" if cents < 0 else ""
    whole, part = divmod(abs(cents), 100)
    return f"{sign}{whole}.{part:02d}"
