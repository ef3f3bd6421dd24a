"""Times the estimate and the base-unit search against a plain Python
transcription of the same simulation that calls random.randint per spin.

    .venv/bin/python bench/bench_estimate.py

Both sides start from the same seed; the script asserts equal answers and an
equal generator state afterwards, then prints the time of each side, their
ratio and the time per simulated spin.
"""
import random
import sys
import time
import types

from from_the_tests import CountingDraws, host_modules, transcribed_percentage, transcribed_simulator

host_modules()
import Trio_Tempo  # noqa: E402

SETTINGS = [(1, 100, 10, 50), (1, 1000, 200, 500), (0.5, 500, 100, 200), (1, 10000, 2000, 5000)]
CANDIDATES = [0.5, 1, 2, 2.5, 5, 10, 20, 25, 50, 100]
SEARCH = (100, 20, 50)  # initial balance, goal, loss limit


def timed(function, seed):
    random.seed(seed)
    start = time.perf_counter()
    answer = function()
    return time.perf_counter() - start, answer, random.getstate()


def transcribed_search(initial_balance, goal, max_loss):
    percentages = []
    for unit in CANDIDATES:
        eligible = unit <= goal and unit <= initial_balance and unit <= max_loss
        percentages.append(transcribed_percentage(unit, initial_balance, goal, max_loss) if eligible else 0.0)
    best = max(percentages)
    return CANDIDATES[percentages.index(best)], best


def compare(label, native, transcribed, spins):
    native_time, native_answer, native_state = timed(native, 1)
    python_time, python_answer, python_state = timed(transcribed, 1)
    assert native_answer == python_answer, (label, native_answer, python_answer)
    assert native_state == python_state, label
    print(f"{label:<34} {native_time * 1e3:9.2f} ms {python_time * 1e3:10.1f} ms "
          f"{python_time / native_time:8.0f}x {native_time / spins * 1e9:8.1f} ns/spin  ({spins} spins)")


def count_spins(function):
    counter = CountingDraws()  # one draw a spin
    random.seed(1)
    function(counter)
    return counter.draws


def main():
    print(f"{'':<34} {'native':>12} {'transcribed':>13} {'ratio':>9} {'per spin':>15}")
    for settings in SETTINGS:
        spins = count_spins(lambda rng: transcribed_percentage(*settings, rng=rng))
        compare(f"estimate {settings}", lambda: Trio_Tempo.Trio_Tempo_Percentage(*settings, "bench", True),
                lambda: transcribed_percentage(*settings), spins)

    Trio_Tempo.Spin_Pilot = types.SimpleNamespace(get_base_units=lambda casino, table, currency: CANDIDATES)
    spins = count_spins(lambda rng: [transcribed_percentage(u, *SEARCH, rng=rng) for u in CANDIDATES
                                     if u <= SEARCH[1] and u <= SEARCH[0] and u <= SEARCH[2]])
    silent = types.SimpleNamespace(write=lambda text: None, flush=lambda: None)
    stdout, sys.stdout = sys.stdout, silent
    try:
        native_time, native_answer, native_state = timed(
            lambda: Trio_Tempo.Trio_Tempo_Optimal_Base_Unit("c", "t", "EUR", *SEARCH, "bench"), 1)
    finally:
        sys.stdout = stdout
    python_time, python_answer, python_state = timed(lambda: transcribed_search(*SEARCH), 1)
    assert (native_answer, native_state) == (python_answer, python_state)
    print(f"{'search over 10 candidates':<34} {native_time * 1e3:9.2f} ms {python_time * 1e3:10.1f} ms "
          f"{python_time / native_time:8.0f}x {native_time / spins * 1e9:8.1f} ns/spin  ({spins} spins)")
    assert transcribed_simulator  # the transcription the estimate above is built from


if __name__ == "__main__":
    main()
