"""Every rung of the street ladder costs the same on each path that plays it:
the live run and the interpreted simulator (on the interpreter's objects), the
native run and the solver (in cents).

The solver's rungs are the reference here; each run is scripted onto them and
what it stakes, pays back or where it stops is compared, to the cent."""

import ctypes

import pytest
from live_table import Halt, ScriptedTable, play

MISS, HIT = 0, 1  # a zero misses every layout; 1 is on the first street, which every stage covers
SIMULATOR, MARTINGALE, FIBONACCI = 0, 1, 2
RUNGS = 16
BASE_UNITS = [1, 3, 0.07, 0.5, 2.675, 0.005, 0.015, 12345.678]
START = 10**9  # a balance no scripted run exhausts


class ScriptedRandom:
    """A `random` whose draws are scripted, then zeros; not the standard one,
    so the simulator plays through the interpreter."""

    def __init__(self, draws):
        self.draws = list(draws)
        self.calls = 0

    def randint(self, low, high):
        assert (low, high) == (0, 36)
        self.calls += 1
        return self.draws.pop(0) if self.draws else 0


def solver_rungs(kernels, rules, base_unit, path):
    """(amount, stake cents, hit return cents) of the rung before each step of
    `path` and of the rung it ends on."""
    count = len(path)
    amounts = (ctypes.c_double * (count + 1))()
    stakes = (ctypes.c_longlong * (count + 1))()
    returns = (ctypes.c_longlong * (count + 1))()
    steps = (ctypes.c_int * max(count, 1))(*path)
    kernels.tt_solver_rungs(rules, float(base_unit), float(START), float(START), float(START), steps, count,
                            amounts, stakes, returns)
    return list(zip(amounts, stakes, returns))


def interpreted(strategy, monkeypatch, draws, base_unit, goal, max_loss):
    rng = ScriptedRandom(draws)
    monkeypatch.setattr(strategy, "random", rng)
    answer = strategy.Trio_Tempo_Simulator(base_unit, START, goal, max_loss)
    return answer, rng.calls


def native(kernels, draws, base_unit, goal, max_loss):
    spins = ctypes.c_longlong()
    script = (ctypes.c_int * max(len(draws), 1))(*draws)
    answer = kernels.tt_simulate_scripted(script, len(draws), float(base_unit), float(START), float(goal),
                                          float(max_loss), ctypes.byref(spins))
    return ("yes" if answer else "no"), spins.value


def spins_before_loss_stop(stakes, max_loss):
    """The interpreter's stop test over a row of misses staking `stakes`."""
    balance, floor = START, START - round(max_loss, 2)
    for played, stake in enumerate(stakes):
        if not balance >= floor + stake:
            return played
        balance = round(balance - stake, 2)
    raise AssertionError("the scripted rungs ran out before the loss limit")


@pytest.mark.parametrize("base_unit", BASE_UNITS)
def test_a_row_of_misses_stakes_every_rung_alike(kernels, strategy, monkeypatch, base_unit):
    rungs = solver_rungs(kernels, SIMULATOR, base_unit, [MISS] * RUNGS)
    stakes = [amount for amount, _, _ in rungs]
    assert [cents for _, cents, _ in rungs] == [round(amount * 100) for amount in stakes]
    assert solver_rungs(kernels, MARTINGALE, base_unit, [MISS] * RUNGS) == rungs

    # A loss limit at each rung's cumulative stake, and a cent either side,
    # stops both simulated runs exactly where those stakes say.
    balance = START
    for stake in stakes[:-1]:
        balance = round(balance - stake, 2)
        for max_loss in (round(START - balance - 0.01, 2), round(START - balance, 2), round(START - balance + 0.01, 2)):
            expected = spins_before_loss_stop(stakes, max_loss)
            assert interpreted(strategy, monkeypatch, [], base_unit, START, max_loss) == ("no", expected)
            assert native(kernels, [], base_unit, START, max_loss) == ("no", expected)


@pytest.mark.parametrize("base_unit", BASE_UNITS)
def test_a_hit_on_each_rung_pays_back_alike(kernels, strategy, monkeypatch, base_unit):
    for level in range(1, RUNGS):
        rungs = solver_rungs(kernels, SIMULATOR, base_unit, [MISS] * (level - 1))
        balance = START
        for amount, _, _ in rungs:
            balance = round(balance - amount, 2)
        paid = rungs[-1][2]
        draws = [MISS] * (level - 1) + [HIT]
        gain = round(balance + paid / 100 - START, 2)
        # The goal at the balance the hit leaves ends both runs on that spin;
        # a cent more does not.
        if gain > 0:
            for run in (lambda goal: interpreted(strategy, monkeypatch, draws, base_unit, goal, START),
                        lambda goal: native(kernels, draws, base_unit, goal, START)):
                assert run(gain) == ("yes", level)
                assert run(round(gain + 0.01, 2))[1] > level
        goal = round(abs(gain) + 1, 2)
        assert interpreted(strategy, monkeypatch, draws, base_unit, goal, START) == native(
            kernels, draws, base_unit, goal, START)


def live_run(host, strategy, draws, base_unit, progression):
    """(stakes, balances) of each spin of a live run on the scripted draws."""
    table = ScriptedTable(host, results=draws, street_max=10**12)

    def spin(casino, name):
        if not table.results:
            raise Halt()
        return table.spin(casino, name)

    host.answer(bet_time_closed=spin)
    with pytest.raises(Halt):
        play(strategy, base_unit=base_unit, initial_balance=START, goal=START, max_loss=START, number=progression,
             liveStats=True)
    points = [call.snapshot for call in host.log.of("chart.update_graph")]
    # The chart's first point is the set-up's; from the second spin on each
    # point carries the stake of that spin.
    stakes = [round(base_unit, 2)] + [point[-1] for point in points[1:]]
    return stakes, points[-1][-2]


# Hits beyond six streets that do not reach the last high: the Fibonacci
# steps back, the Martingale starts again from one base unit.
LIVE_PATHS = [
    pytest.param(MARTINGALE, "Martingale", [MISS] * RUNGS, id="martingale-misses"),
    pytest.param(FIBONACCI, "Fibonacci", [MISS] * RUNGS, id="fibonacci-misses"),
    pytest.param(FIBONACCI, "Fibonacci", [MISS] * 7 + [HIT, MISS, MISS, HIT, MISS, MISS], id="fibonacci-back"),
]


@pytest.mark.parametrize("base_unit", [1, 0.07, 2.675, 0.015])
@pytest.mark.parametrize("rules, progression, path", LIVE_PATHS)
def test_the_live_run_stakes_and_is_paid_as_the_solver_prices(kernels, strategy, host, base_unit, rules,
                                                               progression, path):
    rungs = solver_rungs(kernels, rules, base_unit, path)
    draws = [17 if step == HIT else 0 for step in path]  # 17: street 6, the live run's first street here
    stakes, balances = live_run(host, strategy, draws, base_unit, progression)
    assert stakes == [amount for amount, _, _ in rungs]
    assert max(balances[1:]) < START  # no hit reaches the last high: the rungs are the solver's after_hit ones
    for spin, (step, (amount, _, paid)) in enumerate(zip(path, rungs)):
        change = round(balances[spin + 1] - balances[spin], 2)
        assert change == (round(paid / 100 - amount, 2) if step == HIT else -amount)
