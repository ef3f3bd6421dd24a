"""Amounts that write down every operation made on them, in order.

`Traced` is a float whose arithmetic, comparisons and rounding append
(operator, left, right) to a shared log, the operands as plain floats, and
give Traced results; it has in-place operators of its own, so that `a += b`
and `a = a + b` leave different entries. Comparing the log of a native call
with the log of the same lines run by the interpreter shows every call made
in another order or of another kind.
"""
from __future__ import annotations

import operator


class Traced(float):
    log: list[tuple] = []

    def _record(self, symbol, left, right, result):
        Traced.log.append((symbol, float(left), float(right)))
        return Traced(result) if isinstance(result, float) and not isinstance(result, bool) else result

    def __round__(self, digits=None):
        Traced.log.append(("round", float(self), digits))
        return Traced(round(float(self), digits))


def _plain(x):
    return float(x) if isinstance(x, float) else x


def _binary(symbol, function):
    def forward(self, other):
        if not isinstance(other, (int, float)):
            return NotImplemented
        return self._record(symbol, self, other, function(float(self), _plain(other)))

    def reflected(self, other):
        if not isinstance(other, (int, float)):
            return NotImplemented
        return self._record(symbol, other, self, function(_plain(other), float(self)))

    def in_place(self, other):
        if not isinstance(other, (int, float)):
            return NotImplemented
        return self._record(symbol + "=", self, other, function(float(self), _plain(other)))

    return forward, reflected, in_place


for _name, _symbol, _function in [("add", "+", operator.add), ("sub", "-", operator.sub),
                                  ("mul", "*", operator.mul), ("truediv", "/", operator.truediv)]:
    _forward, _reflected, _in_place = _binary(_symbol, _function)
    setattr(Traced, f"__{_name}__", _forward)
    setattr(Traced, f"__r{_name}__", _reflected)
    setattr(Traced, f"__i{_name}__", _in_place)

for _name, _symbol, _function in [("lt", "<", operator.lt), ("le", "<=", operator.le), ("gt", ">", operator.gt),
                                  ("ge", ">=", operator.ge), ("eq", "==", operator.eq), ("ne", "!=", operator.ne)]:
    setattr(Traced, f"__{_name}__", _binary(_symbol, _function)[0])

Traced.__hash__ = float.__hash__


def traced_log(call):
    """What `call()` gives (or raises, as type and text) and the log it leaves."""
    Traced.log = []
    try:
        answer = call()
    except Exception as error:
        answer = (type(error), str(error))
    return answer, Traced.log
