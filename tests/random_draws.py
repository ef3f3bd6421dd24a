"""Helpers around the interpreter's `random` for the tests and the benchmarks."""
import random


class CountingDraws:
    """A `random` that is not the standard module, drawing from it and counting its draws."""

    def __init__(self):
        self.draws = 0

    def randint(self, a, b):
        self.draws += 1
        return random.randint(a, b)


def random_amount(rng, scale):
    """An amount up to `scale` of one of the kinds a player types or a float gives: whole, in cents, a
    half cent off (rounding's edge) or any float."""
    kind = rng.randrange(4)
    if kind == 0:
        return rng.randint(1, scale)
    if kind == 1:
        return round(rng.uniform(0, scale), 2)
    if kind == 2:
        return round(rng.uniform(0, scale), 2) + rng.choice([0.005, -0.005, 0.0049, 0.0051])
    return rng.uniform(0, scale)
