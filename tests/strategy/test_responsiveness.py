"""Long computations keep answering: a signal raised during one reaches the
caller before the call ends, another thread keeps running beside it, and a
thread that reseeds the generator meanwhile changes the result exactly as it
would change the interpreter's. Every trigger here is a count of work or of
turns, never a time: the verdicts are the same on any machine."""
import _random
import functools
import json
import operator
import random
import signal
import sys
import textwrap
import threading

import pytest
from pauses import AtPause
from random_draws import CountingDraws

pytestmark = pytest.mark.skipif(not hasattr(signal, "pthread_kill"), reason="needs signals sent to a thread")

# Each call runs for minutes (or for ever) unless interrupted.
LONG_CALLS = {
    "native run": "T.Trio_Tempo_Simulator(0.01, 2**36, 2**36, 2**36)",
    "estimate": "T.Trio_Tempo_Percentage(0.01, 1e6, 1e6, 1e6, 'u', True)",
    "search": "T.Trio_Tempo_Optimal_Base_Unit('c', 't', 'EUR', 1e6, 1e6, 1e6, 'u')",
    "interpreted run drawing from numpy": "T.Trio_Tempo_Simulator(0.01, 1e6, 1e6, 1e6)",
    "fibo": "T.fibo(10**6)",
    "installer walk over a large page": "I.delete_blocks_from_html_file(PAGE, MARKERS)",
}

# The set-up of the long calls, in a fresh interpreter: the installer patches
# a page at import, and the search asks the host for its candidates.
SET_UP = """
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

    def interrupt(signum, frame):
        raise Stop

    signal.signal(signal.SIGALRM, interrupt)
"""

# Another thread counts the turns it gets while the call runs (the main
# thread's frames then include the call's own, "<long call>"); at its fifth it
# sends the signal. Both happen after a count of turns, not after a time, so
# a machine twice as fast or ten times as slow gives the same verdict: the
# calls run for minutes, and if they kept the other thread out or sat on the
# signal, they would be caught only when they end. How late the interrupt
# comes and how long the other thread waits are measured in
# bench/responsiveness.py.
CHILD = SET_UP + """
    TURNS = 5

    def inside_the_call(main):
        frame = sys._current_frames().get(main)
        while frame is not None and frame.f_code.co_filename != "<long call>":
            frame = frame.f_back
        return frame is not None

    def measure(name, call):
        if "numpy" in name:
            T.random = numpy.random
        turns, done, main = [0], threading.Event(), threading.main_thread().ident

        def take_turns():
            while not done.is_set():
                if inside_the_call(main):
                    turns[0] += 1
                    if turns[0] == TURNS:
                        signal.pthread_kill(main, signal.SIGALRM)
                time.sleep(0.001)

        other = threading.Thread(target=take_turns, daemon=True)
        code = compile(call, "<long call>", "eval")
        other.start()
        try:
            eval(code)
            caught = "returned"
        except Stop:
            caught = "Stop"
        finally:
            done.set()
            other.join()
        T.random = __import__("random")
        print(json.dumps([name, caught, turns[0]]), flush=True)

    for name, call in CASES.items():
        measure(name, call)
"""


@pytest.fixture(scope="module")
def measured(python):
    result = python(f"CASES = {LONG_CALLS!r}\n" + textwrap.dedent(CHILD), timeout=600)
    assert result.returncode == 0, result.stderr
    lines = [line for line in result.stdout.splitlines() if line.startswith("[")]  # the search prints its line
    return {name: (caught, turns) for name, caught, turns in map(json.loads, lines)}


@pytest.mark.threaded
@pytest.mark.parametrize("call", LONG_CALLS)
def test_an_interrupt_reaches_the_caller_during_the_call_and_other_threads_run(measured, call):
    caught, turns = measured[call]
    assert caught == "Stop", "the call ran to its end: the signal waited for it"
    assert turns >= 5, f"the other thread got {turns} turns during the call"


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


def test_a_thread_reseeding_during_native_runs_changes_them_as_the_interpreter(strategy, monkeypatch):
    # Another thread reseeds the generator at the third pause of the native
    # estimate after its first draws: after some draws and before the last,
    # whatever the machine's speed (the estimate pauses thousands of times
    # beside another thread).
    random.seed(77)
    reseeded = random.getstate()
    random.seed(5)
    start = random.getstate()
    seen = []

    # The state read and the reseed in one loop of the interpreter's own C
    # code, with no instruction of its between them: the main thread, waiting
    # for the lock, cannot take it back halfway and draw from the state read.
    generator = random._inst
    read_then_reseed = (functools.partial(_random.Random.getstate, generator),
                        functools.partial(_random.Random.seed, generator, 77))

    def reseed():
        state, _ = map(operator.call, read_then_reseed)
        seen.append((random.Random.VERSION, state, None))

    with AtPause(reseed, when=lambda: random.getstate() != start) as pause:
        answer = strategy.Trio_Tempo_Percentage(*ESTIMATE, "user", True)
    end = random.getstate()
    assert pause.acted and seen[0] != start and end != reseeded

    draws = draws_in(start, words_to(start, seen[0]))
    monkeypatch.setattr(strategy, "random", ReseedingAfter(draws, 77))
    random.seed(5)
    assert (strategy.Trio_Tempo_Percentage(*ESTIMATE, "user", True), random.getstate()) == (answer, end)


def test_a_random_rebound_during_a_native_run_draws_the_rest_of_the_run(strategy, monkeypatch):
    # A signal handler binds a `random` of its own at the third pause of a
    # native run after its first draws, through which the rest of the run then
    # draws. The signal is sent from inside that pause, so it lands after some
    # spins and before the last whatever the machine's speed (the run pauses
    # thousands of times).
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
    try:
        with AtPause(lambda: signal.pthread_kill(threading.main_thread().ident, signal.SIGALRM),
                     when=lambda: random.getstate() != start) as pause:
            answer = strategy.Trio_Tempo_Simulator(*settings)
    finally:
        signal.signal(signal.SIGALRM, previous)
    assert pause.acted and seen[0] != start
    assert (answer, random.getstate()) == expected
    total = draws_in(start, words_to(start, expected[1]))
    assert 0 < counting.draws == total - draws_in(start, words_to(start, seen[0]))


def test_native_runs_go_on_however_short_the_switch_interval(strategy):
    # Beside another thread the runs stop every half switch interval; taking
    # the generator up again after a stop costs more than a microsecond, and
    # the runs once stood still, stopping before every spin. A stop is now
    # followed by at least one spin: the estimate ends, with the answer it
    # gives alone (a count of spins, whatever the machine's speed).
    random.seed(8)
    alone = strategy.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True), random.getstate()
    waiting, previous = threading.Event(), sys.getswitchinterval()
    beside = threading.Thread(target=waiting.wait)
    beside.start()
    sys.setswitchinterval(1e-6)
    try:
        random.seed(8)
        crowded = strategy.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True), random.getstate()
    finally:
        sys.setswitchinterval(previous)
        waiting.set()
        beside.join()
    assert crowded == alone
