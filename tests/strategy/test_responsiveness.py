"""Long computations keep answering: a signal raised during one reaches the
caller at once, another thread keeps running beside it, and a thread that
reseeds the generator meanwhile changes the result exactly as it would
change the interpreter's."""
import json
import random
import signal
import sys
import textwrap
import threading

import pytest
from random_draws import CountingDraws

pytestmark = pytest.mark.skipif(not hasattr(signal, "setitimer"), reason="needs the kernel's interval timer")

# How late an interrupt may reach the caller, and how long a ticking thread
# may be kept from running, with a wide margin for a loaded machine: the
# work lets the interpreter in every switch interval (5 ms).
LATEST_INTERRUPT = 1.0
LONGEST_PAUSE = 0.2

# Each call runs for minutes (or for ever) unless interrupted.
LONG_CALLS = {
    "native run": "T.Trio_Tempo_Simulator(0.01, 2**36, 2**36, 2**36)",
    "estimate": "T.Trio_Tempo_Percentage(0.01, 1e6, 1e6, 1e6, 'u', True)",
    "search": "T.Trio_Tempo_Optimal_Base_Unit('c', 't', 'EUR', 1e6, 1e6, 1e6, 'u')",
    "interpreted run drawing from numpy": "T.Trio_Tempo_Simulator(0.01, 1e6, 1e6, 1e6)",
    "fibo": "T.fibo(10**6)",
    "installer walk over a large page": "I.delete_blocks_from_html_file(PAGE, MARKERS)",
}

CHILD = """
    import io, contextlib, json, os, signal, sys, tempfile, threading, time, types
    import numpy
    from recording_host import install_placeholders
    install_placeholders(sys.modules)
    import Trio_Tempo as T
    sys._MEIPASS = tempfile.mkdtemp()
    with contextlib.redirect_stdout(io.StringIO()):
        import Add_strategy_Trio_Tempo as I
    T.Spin_Pilot = types.SimpleNamespace(get_base_units=lambda *args: [0.01, 1])
    PAGE = os.path.join(sys._MEIPASS, "index.html")
    with open(PAGE, "w") as page:
        page.write(("<p>" + "x" * 80 + "</p>\\n") * 50000)
    MARKERS = [f"marker {i}" for i in range(2000)]

    class Stop(Exception):
        pass

    def measure(name, call):
        if "numpy" in name:
            T.random = numpy.random
        ticks, done = [], threading.Event()

        def tick():
            while not done.is_set():
                ticks.append(time.perf_counter())
                time.sleep(0.001)

        def interrupt(signum, frame):
            raise Stop

        ticker = threading.Thread(target=tick)
        ticker.start()
        signal.signal(signal.SIGALRM, interrupt)
        start = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        try:
            eval(call)
            caught = "returned"
        except Stop:
            caught = "Stop"
        end = time.perf_counter()
        done.set()
        ticker.join()
        T.random = __import__("random")
        during = [t for t in ticks if start <= t <= end] + [end]
        gaps = [b - a for a, b in zip([start] + during, during)]
        print(json.dumps([name, caught, end - (start + 0.5), max(gaps)]), flush=True)

    for name, call in CASES.items():
        measure(name, call)
"""


@pytest.fixture(scope="module")
def measured(python):
    result = python(f"CASES = {LONG_CALLS!r}\n" + textwrap.dedent(CHILD), timeout=600)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.startswith("[")]  # the search prints its line
    return {name: (caught, late, pause) for name, caught, late, pause in map(json.loads, lines)}


@pytest.mark.parametrize("call", LONG_CALLS)
def test_an_interrupt_reaches_the_caller_at_once_and_other_threads_run(measured, call):
    caught, late, pause = measured[call]
    assert caught == "Stop"
    assert late < LATEST_INTERRUPT, f"the interrupt came {late:.3f} s late"
    assert pause < LONGEST_PAUSE, f"the other thread was kept waiting {pause:.3f} s"


# --- a thread reseeding during native runs ---------------------------------------

ESTIMATE = (1, 10000, 2000, 5000)
DRAW_BITS = 6  # randint(0, 36) takes getrandbits(6) until it is below 37
BLOCK_WORDS = 624


def words_to(start, seen):
    """How many 32-bit words of the generator lead from `start` to `seen`."""
    probe = random.Random()
    probe.setstate(start)
    words, index = seen[1][:BLOCK_WORDS], seen[1][BLOCK_WORDS]
    for blocks in range(100000):
        if probe.getstate()[1] == seen[1]:
            return BLOCK_WORDS * blocks if blocks else 0
        probe.getrandbits(32 * BLOCK_WORDS)
        if probe.getstate()[1][:BLOCK_WORDS] == words:
            return BLOCK_WORDS * blocks + index
    raise AssertionError("the state seen is not one the generator reaches")


def draws_in(start, words):
    """How many draws randint(0, 36) makes of that many words; they must end on a draw."""
    replay = random.Random()
    replay.setstate(start)
    draws = ended = 0
    for _ in range(words):
        ended = replay.getrandbits(DRAW_BITS) < 37
        draws += ended
    assert ended or words == 0, "the other thread drew in the middle of a draw"
    return draws


class ReseedingAfter:
    """The interpreted path's `random`: reseeds after `draws` draws, as the
    other thread did."""

    def __init__(self, draws, seed):
        self.left, self.seed = draws, seed

    def randint(self, a, b):
        if self.left == 0:
            random.seed(self.seed)
        self.left -= 1
        return random.randint(a, b)


def estimate_with_a_reseeding_thread(strategy):
    """The native estimate while another thread reseeds once: the answer,
    the state the thread saw, and the state left at the end."""
    seen, waiting = [], threading.Event()

    def reseed():
        waiting.set()
        import time
        time.sleep(0.001)  # then waits for the interpreter's lock, held by the runs
        seen.append(random.getstate())
        random.seed(77)

    other = threading.Thread(target=reseed)
    random.seed(5)
    other.start()
    waiting.wait()
    answer = strategy.Trio_Tempo_Percentage(*ESTIMATE, "user", True)
    other.join()
    return answer, seen[0], random.getstate()


def test_a_thread_reseeding_during_native_runs_changes_them_as_the_interpreter(strategy, monkeypatch):
    previous = sys.getswitchinterval()
    sys.setswitchinterval(0.0005)
    random.seed(77)
    reseeded = random.getstate()
    random.seed(5)
    start = random.getstate()
    try:
        for _attempt in range(5):
            answer, seen, end = estimate_with_a_reseeding_thread(strategy)
            if seen != start and end != reseeded:
                break  # the reseed fell inside the estimate, with draws before and after it
        else:
            pytest.fail("the other thread never ran inside the estimate")
    finally:
        sys.setswitchinterval(previous)

    draws = draws_in(start, words_to(start, seen))
    monkeypatch.setattr(strategy, "random", ReseedingAfter(draws, 77))
    random.seed(5)
    assert (strategy.Trio_Tempo_Percentage(*ESTIMATE, "user", True), random.getstate()) == (answer, end)


def test_a_random_rebound_during_a_native_run_draws_the_rest_of_the_run(strategy, monkeypatch):
    # About 20 ms of native spins; 5 ms in, a signal handler binds a
    # `random` of its own, through which the rest of the run then draws.
    settings = (0.01, 2**30, 20000, 2**30)
    random.seed(4)
    start = random.getstate()
    expected = strategy.Trio_Tempo_Simulator(*settings), random.getstate()

    monkeypatch.setattr(strategy, "random", random)
    counting, seen = CountingDraws(), []

    def rebind(signum, frame):
        seen.append(random.getstate())
        strategy.random = counting

    previous = signal.signal(signal.SIGALRM, rebind)
    random.seed(4)
    signal.setitimer(signal.ITIMER_REAL, 0.005)
    try:
        answer = strategy.Trio_Tempo_Simulator(*settings)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert (answer, random.getstate()) == expected
    total = draws_in(start, words_to(start, expected[1]))
    assert 0 < counting.draws == total - draws_in(start, words_to(start, seen[0]))
