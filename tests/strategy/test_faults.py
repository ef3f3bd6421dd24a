"""Every call the strategy module makes into the host or the interpreter,
raising or answering with the wrong kind of object: the call ends with that
exception under the function's traceback entry, nothing leaks, and the next
normal call behaves as on a fresh import. (The live run's host operations
raising at their first call: test_live_run_faults.py.)"""
import _random
import json
import math
import os
import random
import re
import types

import pytest
from faults import (
    EVERY_OPERATION,
    FailingLog,
    FixedDatetime,
    Incomparable,
    Injected,
    Unroundable,
    Untruthful,
    answer_at,
    bound,
    every_operation_host,
    every_operation_run,
    module_entries,
    os_with,
    path_with,
)
from leak_check import assert_no_leak
from live_table import RESTRICTED_CASINO_KEY, ScriptedTable, play
from recording_host import FakeClock, Host, Log, RecordingModule

STRATEGY = "Trio_Tempo.Trio_Tempo_Strategy"
SIMULATOR = "Trio_Tempo.Trio_Tempo_Simulator"
PERCENTAGE = "Trio_Tempo.Trio_Tempo_Percentage"
OPTIMAL = "Trio_Tempo.Trio_Tempo_Optimal_Base_Unit"
READ = "Trio_Tempo.read_data_from_file"

SAME = "the injected exception itself"


@pytest.fixture(autouse=True)
def namespace(strategy, monkeypatch):
    monkeypatch.setattr(strategy, "datetime", FixedDatetime)
    # The runs' lines are not looked at here; bound from the start, binding
    # a stand-in for a test does not grow the namespace.
    monkeypatch.setattr(strategy, "print", lambda *args, **kwargs: None, raising=False)


def caught(function, *args, **kwargs) -> BaseException:
    try:
        function(*args, **kwargs)
    except BaseException as error:  # KeyboardInterrupt as well
        return error
    raise AssertionError("nothing was raised")


def raiser(error):
    def stand_in(*args, **kwargs):
        raise error
    return stand_in


def check(attempt, expected, entries, normal, make_error=lambda: Injected("injected"), leak=None):
    """attempt(error) makes one faulty call, handing `error` to whatever it
    makes raise, and gives back what the call raised and what it left to see.
    The exception is `error` itself (SAME) or of the expected type and text,
    under the expected traceback entries; repeating the fault leaks nothing,
    and afterwards `normal()` sees what it saw before the fault."""
    fresh = normal()
    error = make_error()
    raised, seen = attempt(error)
    if expected is SAME:
        assert raised is error
    else:
        kind, text = expected
        assert type(raised) is kind and re.search(text, str(raised)), repr(raised)
    assert module_entries(raised) == entries
    assert_no_leak(lambda: attempt(make_error()), **(leak or dict(rounds=3, calls=10, tolerance_blocks=20)))
    assert normal() == fresh
    return seen


# --- the live run -------------------------------------------------------------------------

def check_run(strategy, make, expected, entries=(STRATEGY,), changes=None, make_error=lambda: Injected("injected")):
    """make(error) gives the host of EVERY_OPERATION's run, prepared, and the
    names to bind for the call."""
    def attempt(error):
        host, names = make(error)
        with bound(strategy, host, **names):
            raised = caught(play, strategy, **{**EVERY_OPERATION, **(changes or {})})
        return raised, host.log.simple()

    return check(attempt, expected, list(entries), lambda: every_operation_run(strategy), make_error)


def later_calls(log):
    """Positions of the calls whose operation was called before."""
    return [position for position, call in enumerate(log) if call[0] in {c[0] for c in log[:position]}]


def test_every_later_call_failing_ends_the_run_with_its_exception(strategy):
    fresh = every_operation_run(strategy)

    def sweep():
        for position in later_calls(fresh):
            error = Injected(position)
            host = every_operation_host(FailingLog(position, error))
            with bound(strategy, host):
                raised = caught(play, strategy, **EVERY_OPERATION)
            assert raised is error
            assert module_entries(raised) == [STRATEGY]
            assert host.log.simple() == fresh[:position + 1]

    sweep()
    assert_no_leak(sweep, rounds=2, calls=1, tolerance_blocks=20)
    assert every_operation_run(strategy) == fresh


def test_an_interrupt_from_the_host_passes_through_unchanged(strategy):
    # The last double press, inside the placement by bets and doubles.
    fresh = every_operation_run(strategy)
    position = max(i for i, call in enumerate(fresh) if call[0] == "Spin_Pilot.click_at_double")
    log = check_run(strategy, lambda error: (every_operation_host(FailingLog(position, error)), {}), SAME,
                    make_error=lambda: KeyboardInterrupt("stopped by the user"))
    assert log == fresh[:position + 1]


NO_TRUTH = (Injected, "no truth value")
NO_COMPARISON = (Injected, "no comparison")
NO_ROUNDING = (Injected, "no rounding")


@pytest.mark.parametrize("operation, occurrence, answer, expected", [
    pytest.param("max_bets", 1, [100, 200, 300], (IndexError, "list index out of range"),
                 id="maximums short at set-up"),
    pytest.param("max_bets", 2, [100, 200], (IndexError, "list index out of range"), id="maximums short in the loop"),
    pytest.param("max_bets", 2, 500, (TypeError, "'int' object is not subscriptable"), id="maximums a number"),
    pytest.param("max_bets", 2, ["x"] * 6, (TypeError, "'<=' not supported between instances of 'float' and 'str'"),
                 id="street maximum a text"),
    pytest.param("max_bets", 2, lambda: [0, 0, Incomparable()] * 2, NO_COMPARISON, id="street maximum incomparable"),
    pytest.param("is_light", 1, Untruthful, NO_TRUTH, id="light"),
    pytest.param("can_I_bet", 1, Untruthful, NO_TRUTH, id="betting check"),
    pytest.param("can_I_bet", 2, Untruthful, NO_TRUTH, id="reopened betting check"),
    pytest.param("bet_time_closed", 1, Untruthful, NO_TRUTH, id="bets closed"),
    pytest.param("result_check", 1, Incomparable, NO_COMPARISON, id="history number"),
    pytest.param("result_check", 2, Incomparable, NO_COMPARISON, id="winning number"),
    pytest.param("find_best_combination", 1, {1: "1"}, (TypeError, "'str' object cannot be interpreted as an integer"),
                 id="chip count a text"),
    pytest.param("optimize_bet_placement", 1, Incomparable, NO_COMPARISON, id="placement incomparable"),
    # The third placement answer is the one unpacked into bets and doubles.
    pytest.param("optimize_bet_placement", 3, "New way", (ValueError, r"too many values to unpack \(expected 2\)"),
                 id="placement another text"),
    pytest.param("optimize_bet_placement", 3, None, (TypeError, "cannot unpack non-iterable NoneType object"),
                 id="placement nothing"),
    pytest.param("optimize_bet_placement", 3, ([1, 1], [0]), (IndexError, "list index out of range"),
                 id="placement fewer doubles than bets"),
    pytest.param("optimize_bet_placement", 3, lambda: (iter([1]), [0]),
                 (TypeError, "object of type 'list_iterator' has no len()"), id="placement bets without a length"),
    pytest.param("optimize_bet_placement", 3, lambda: ([Incomparable()], [0]), NO_COMPARISON,
                 id="placement chip incomparable"),
    pytest.param("optimize_bet_placement", 3, ([0], [1.0]),
                 (TypeError, "'float' object cannot be interpreted as an integer"), id="placement presses a float"),
])
def test_a_host_answer_of_the_wrong_kind_ends_the_run(strategy, operation, occurrence, answer, expected):
    def make(error):
        host = every_operation_host()
        answer_at(host, f"Spin_Pilot.{operation}", occurrence, answer)
        return host, {}
    check_run(strategy, make, expected)


@pytest.mark.parametrize("dozen_max, expected", [
    pytest.param(lambda: "x", (TypeError, "'>' not supported between instances of 'float' and 'str'"), id="a text"),
    pytest.param(Incomparable, NO_COMPARISON, id="incomparable"),
])
def test_a_dozen_maximum_of_the_wrong_kind_fails_the_report(strategy, dozen_max, expected):
    # A loss limit below one stake: no spin, and the outcome is told by the dozen maximum.
    def make(error):
        host = every_operation_host()
        answer_at(host, "Spin_Pilot.max_bets", 1, lambda: [100, 200, 100, 400, 600, dozen_max()])
        return host, {}
    check_run(strategy, make, expected, changes={"max_loss": 0.5})


class Clock(FakeClock):
    """The host's clock with the readings given; an exception is raised."""

    def __init__(self, log, readings):
        super().__init__(log)
        self.readings = iter(readings)

    def time(self):
        reading = next(self.readings)
        if isinstance(reading, BaseException):
            raise reading
        return reading


def today_is(date):
    return types.SimpleNamespace(now=lambda: types.SimpleNamespace(date=lambda: date))


NUMBERS = "Trio_Tempo.get_numbers_from_streets"


@pytest.mark.parametrize("names, expected, entries", [
    pytest.param(lambda host, error: {"print": raiser(error)}, SAME, [STRATEGY], id="print"),
    pytest.param(lambda host, error: {"time": Clock(host.log, [error])}, SAME, [STRATEGY], id="clock at the start"),
    pytest.param(lambda host, error: {"time": Clock(host.log, [0.0, error])}, SAME, [STRATEGY], id="clock at the end"),
    pytest.param(lambda host, error: {"time": Clock(host.log, ["now", "now"])},
                 (TypeError, r"unsupported operand type\(s\) for -: 'str' and 'str'"), [STRATEGY], id="clock a text"),
    pytest.param(lambda host, error: {"time": Clock(host.log, [math.nan, math.nan])},
                 (ValueError, "cannot convert float NaN to integer"), [STRATEGY], id="clock not a number"),
    pytest.param(lambda host, error: {"datetime": types.SimpleNamespace(now=raiser(error))}, SAME, [STRATEGY],
                 id="today"),
    pytest.param(lambda host, error: {"datetime": today_is(None)},
                 (AttributeError, "'NoneType' object has no attribute 'strftime'"), [STRATEGY], id="today's date"),
    pytest.param(lambda host, error: {"datetime": today_is(types.SimpleNamespace(strftime=raiser(error)))}, SAME,
                 [STRATEGY], id="date format"),
    pytest.param(lambda host, error: {"Zuze_Rerar": types.SimpleNamespace(LiveGraph=lambda *args: None)},
                 (AttributeError, "'NoneType' object has no attribute 'update_graph'"), [STRATEGY], id="no chart"),
    pytest.param(lambda host, error: {"get_street_number": raiser(error)}, SAME, [STRATEGY], id="street helper"),
    pytest.param(lambda host, error: {"get_numbers_from_streets": raiser(error)}, SAME, [STRATEGY],
                 id="numbers helper"),
    pytest.param(lambda host, error: {"fibo": raiser(error)}, SAME, [STRATEGY], id="fibo"),
    pytest.param(lambda host, error: {"get_street_number": lambda number: "6"},
                 (TypeError, "'<=' not supported between instances of 'int' and 'str'"), [STRATEGY, NUMBERS],
                 id="street a text"),
    pytest.param(lambda host, error: {"get_numbers_from_streets": lambda streets: None},
                 (TypeError, "argument of type 'NoneType' is not iterable"), [STRATEGY], id="numbers nothing"),
    pytest.param(lambda host, error: {"fibo": lambda n: "1"},
                 (TypeError, "type str doesn't define __round__ method"), [STRATEGY], id="factor a text"),
])
def test_a_failing_facility_ends_the_run(strategy, names, expected, entries):
    def make(error):
        host = every_operation_host()
        return host, names(host, error)
    check_run(strategy, make, expected, entries)


@pytest.mark.parametrize("changes, expected", [
    pytest.param({"base_unit": Unroundable(1)}, NO_ROUNDING, id="base_unit"),
    pytest.param({"initial_balance": Unroundable(1000)}, NO_ROUNDING, id="initial_balance"),
    pytest.param({"goal": Unroundable(10)}, NO_ROUNDING, id="goal"),
    pytest.param({"max_loss": Unroundable(800)}, NO_ROUNDING, id="max_loss"),
    pytest.param({"liveStats": Untruthful()}, NO_TRUTH, id="liveStats"),
])
def test_an_argument_the_run_cannot_round_or_test(strategy, changes, expected):
    check_run(strategy, lambda error: (every_operation_host(), {}), expected, changes=changes)


# --- the settings file -------------------------------------------------------------------------

PROCESS = "Trio_Tempo.process_data"
FIBONACCI = '{"trio_tempo_prog": "Fibonacci"}'
DIRECTORY = object()


@pytest.fixture
def settings(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    path = tmp_path / "Zenwheel_Roulette" / "form_data.txt"
    path.parent.mkdir()
    return path


def settings_run(strategy, settings, content, names):
    """A run taking its progression from the settings file: what it raised,
    the host's log and what became of the file."""
    if settings.is_dir():
        (settings / "entry").unlink()
        settings.rmdir()
    settings.unlink(missing_ok=True)
    if content is DIRECTORY:
        settings.mkdir()
        (settings / "entry").touch()  # a size of its own on every file system
    elif content is not None:
        settings.write_bytes(content if isinstance(content, bytes) else content.encode())
    host = Host()
    ScriptedTable(host)
    with bound(strategy, host, **names):
        try:
            play(strategy, number=0, goal=0)
            raised = None
        except BaseException as error:
            raised = error
    left = "directory" if settings.is_dir() else settings.read_bytes() if settings.exists() else "missing"
    return raised, (host.log.simple(), left)


FILLED = FIBONACCI.encode()


def size(st_size):
    return types.SimpleNamespace(st_size=st_size)


FILE_LEAK_CHECK = dict(rounds=3, calls=20, tolerance_blocks=20)


@pytest.mark.parametrize("content, names, expected, entries, left", [
    pytest.param(DIRECTORY, lambda error, settings: {}, (IsADirectoryError, "Is a directory"), [STRATEGY, READ],
                 "directory", id="a directory"),
    pytest.param(b'{"trio_tempo_prog": "\xff"}', lambda error, settings: {},
                 (UnicodeDecodeError, "can't decode byte 0xff"), [STRATEGY, READ], b'{"trio_tempo_prog": "\xff"}',
                 id="not text"),
    pytest.param(FIBONACCI, lambda error, settings: {"json": types.SimpleNamespace(load=raiser(error))}, SAME,
                 [STRATEGY, READ], FILLED, id="reader raising"),
    pytest.param(FIBONACCI, lambda error, settings: {"json": types.SimpleNamespace(load=lambda file: Incomparable())},
                 NO_COMPARISON, [STRATEGY], b"", id="content incomparable"),
    pytest.param("[1]", lambda error, settings: {}, (AttributeError, "'list' object has no attribute 'get'"),
                 [STRATEGY, PROCESS], b"", id="not a mapping"),
    pytest.param("{}", lambda error, settings: {}, (ValueError, "unknown progression None"), [STRATEGY], b"",
                 id="no progression"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": os_with(getenv=raiser(error))}, SAME, [STRATEGY], FILLED,
                 id="environment raising"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": os_with(getenv=lambda name: 5)},
                 (TypeError, "expected str, bytes or os.PathLike object, not int"), [STRATEGY], FILLED,
                 id="environment a number"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": path_with(join=raiser(error))}, SAME, [STRATEGY], FILLED,
                 id="path joining raising"),
    # os.path.join(os.getenv("APPDATA"), ...): the joining is looked up before the environment is asked.
    pytest.param(FIBONACCI, lambda error, settings: {"os": os_with(getenv=raiser(error), path=types.SimpleNamespace())},
                 (AttributeError, "'types.SimpleNamespace' object has no attribute 'join'"), [STRATEGY], FILLED,
                 id="no path joining, environment raising"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": path_with(join=lambda *parts: None)},
                 (TypeError, "not NoneType"), [STRATEGY], FILLED, id="path joining to nothing"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": os_with(makedirs=raiser(error))}, SAME, [STRATEGY], FILLED,
                 id="folder not made"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": os_with(getenv=lambda name: str(settings))},
                 (NotADirectoryError, "Not a directory"), [STRATEGY], FILLED, id="folder inside a file"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": os_with(stat=raiser(error))}, SAME, [STRATEGY, READ],
                 FILLED, id="status raising"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": os_with(stat=lambda path: object())},
                 (AttributeError, "'object' object has no attribute 'st_size'"), [STRATEGY, READ], FILLED,
                 id="status without a size"),
    pytest.param(FIBONACCI, lambda error, settings: {"os": os_with(stat=lambda path: size(Incomparable()))},
                 NO_COMPARISON, [STRATEGY, READ], FILLED, id="size incomparable"),
    pytest.param(None, lambda error, settings: {"os": os_with(stat=lambda path: size(1))},
                 (FileNotFoundError, "No such file"), [STRATEGY, READ], "missing", id="file gone before opening"),
    pytest.param(DIRECTORY, lambda error, settings: {"read_data_from_file": lambda path: json.loads(FIBONACCI)},
                 (IsADirectoryError, "Is a directory"), [STRATEGY], "directory", id="file not emptied"),
    pytest.param(FIBONACCI, lambda error, settings: {"read_data_from_file": raiser(error)}, SAME, [STRATEGY], FILLED,
                 id="read raising"),
    pytest.param(FIBONACCI, lambda error, settings: {"process_data": raiser(error)}, SAME, [STRATEGY], b"",
                 id="process raising"),
])
def test_a_failing_settings_file_ends_the_run_before_the_table(strategy, settings, content, names,
                                                               expected, entries, left):
    def attempt(error):
        return settings_run(strategy, settings, content, names(error, settings))

    log, file_left = check(attempt, expected, entries, lambda: settings_run(strategy, settings, FIBONACCI, {}),
                           leak=FILE_LEAK_CHECK)
    assert (log, file_left) == ([], left)


@pytest.mark.parametrize("close_fails", [False, True], ids=["file closed", "close failing too"])
def test_a_failing_reader_has_the_file_closed(strategy, settings, close_fails):
    # A close that fails after the reader failed raises its own error, the
    # reader's as its context.
    settings.write_text(FIBONACCI)

    def attempt(error):
        opened = []

        def load(file):
            opened.append(file)
            if close_fails:
                os.close(file.fileno())
            raise error

        with bound(strategy, Host(), json=types.SimpleNamespace(load=load)):
            raised = caught(strategy.read_data_from_file, str(settings))
        return raised, (opened[0].closed, raised.__context__ is error)

    expected = (OSError, "Bad file descriptor") if close_fails else SAME
    seen = check(attempt, expected, [READ], lambda: strategy.read_data_from_file(str(settings)), leak=FILE_LEAK_CHECK)
    assert seen == (True, close_fails)


# --- the restricted casino ------------------------------------------------------------------------

class Exited(Exception):
    """Raised by the stand-in for os._exit: the test process never ends."""


def refusal(strategy, log, window=True):
    host = Host(log=log)
    root = RecordingModule("root", host.log, host.script) if window else None
    host.script.answers.update({"tk.Tk": root, "os._exit": Exited()})
    names = {name: RecordingModule(name, host.log, host.script) for name in ("tk", "messagebox", "os")}
    with bound(strategy, host, **names):
        raised = caught(play, strategy, casino=RESTRICTED_CASINO_KEY)
    return raised, host.log.simple()


def refused(strategy):
    raised, log = refusal(strategy, Log())
    assert type(raised) is Exited
    return log


@pytest.mark.parametrize("position", range(6), ids=["Tk", "withdraw", "attributes", "showerror", "sleep", "destroy"])
def test_a_failing_refusal_ends_the_call_and_not_the_process(strategy, position):
    log = check(lambda error: refusal(strategy, FailingLog(position, error)), SAME, [STRATEGY],
                lambda: refused(strategy))
    assert log == refused(strategy)[:position + 1]


def test_a_refusal_without_a_window(strategy):
    log = check(lambda error: refusal(strategy, Log(), window=False),
                (AttributeError, "'NoneType' object has no attribute 'withdraw'"), [STRATEGY],
                lambda: refused(strategy))
    assert log == [("tk.Tk",)]


# --- the simulator, the estimate and the search ------------------------------------------------

class Draws:
    """Stands in for `random`: randint answers the draws in turn; an
    exception is raised, a class or function called for a fresh answer."""

    def __init__(self, *draws):
        self.draws = list(draws)

    def randint(self, a, b):
        draw = self.draws.pop(0) if self.draws else 0
        if isinstance(draw, BaseException):
            raise draw
        return draw() if callable(draw) else draw


class Thrown(Injected):
    """An exception that a lambda can raise."""

    def throw(self):
        raise self


class Counting:
    """A stand-in for one of the module's functions: `answer(call number)`."""

    def __init__(self, answer):
        self.answer, self.calls = answer, 0

    def __call__(self, *args):
        self.calls += 1
        return self.answer(self.calls)


def seeded(call):
    """What a call gives and where it leaves the generator, from a fixed seed."""
    def normal():
        random.seed(2024)
        return call(), _random.Random.getstate(random._inst)
    return normal


def simulate(strategy):
    return [strategy.Trio_Tempo_Simulator(1, 100, 10, 50) for _ in range(20)]


def estimate(strategy):
    return strategy.Trio_Tempo_Percentage(1, 100, 10, 50, "user", True)


def search(strategy):
    return strategy.Trio_Tempo_Optimal_Base_Unit("casino", "table", "EUR", 100, 10, 50, "user")


def searched_host(units=(1, 2, 500)):
    host = Host()
    host.answer(get_base_units=lambda *args: list(units))
    return host


CALLERS = {
    "simulator": (lambda T: T.Trio_Tempo_Simulator(1, 100, 10, 50), [SIMULATOR]),
    "estimate": (estimate, [PERCENTAGE, SIMULATOR]),
    "search": (search, [OPTIMAL, PERCENTAGE, SIMULATOR]),
}


@pytest.mark.parametrize("caller", CALLERS)
@pytest.mark.parametrize("draws, expected", [
    pytest.param(lambda error: [error], SAME, id="first draw raising"),
    pytest.param(lambda error: [0, 0, 0, error], SAME, id="fourth draw raising"),
    pytest.param(lambda error: [0, Incomparable], NO_COMPARISON, id="draw incomparable"),
])
def test_a_failing_draw_ends_the_simulated_run(strategy, caller, draws, expected):
    call, entries = CALLERS[caller]

    def attempt(error):
        with bound(strategy, searched_host(units=[1]), random=Draws(*draws(error))):
            return caught(call, strategy), None

    check(attempt, expected, entries, seeded(lambda: (simulate(strategy), estimate(strategy))))


@pytest.mark.parametrize("call, entries", [
    pytest.param(lambda T: T.Trio_Tempo_Simulator(Unroundable(1), 100, 10, 50), [SIMULATOR], id="simulator"),
    pytest.param(lambda T: T.Trio_Tempo_Percentage(1, 100, Unroundable(10), 50, "user", True),
                 [PERCENTAGE, SIMULATOR], id="estimate"),
    pytest.param(lambda T: T.Trio_Tempo_Optimal_Base_Unit("casino", "table", "EUR", Unroundable(100), 10, 50, "user"),
                 [OPTIMAL, PERCENTAGE, SIMULATOR], id="search"),
])
def test_an_amount_that_cannot_be_rounded_ends_the_simulated_run(strategy, call, entries):
    def attempt(error):
        with bound(strategy, searched_host(units=[1])):
            return caught(call, strategy), None

    check(attempt, NO_ROUNDING, entries, seeded(lambda: (simulate(strategy), estimate(strategy))))


@pytest.mark.parametrize("draw, plays_as", [(2.0, 2), (True, 1), (2.5, 0), ("2", 0), (40, 0), (-1, 0), (None, 0)])
def test_a_draw_of_the_wrong_kind_plays_as_the_number_it_equals(strategy, monkeypatch, draw, plays_as):
    # A hit on the first spin reaches the goal; a miss leaves too little for the next stake.
    answers = []
    for value in (draw, plays_as):
        monkeypatch.setattr(strategy, "random", Draws(value))
        answers.append(strategy.Trio_Tempo_Simulator(1, 100, 10, 1))
    assert answers[0] == answers[1] == ("yes" if plays_as else "no")


class Delegating:
    """A `random` that is not the standard module: the interpreted run."""

    @staticmethod
    def randint(a, b):
        return random.randint(a, b)


class Unreadable:
    def __get__(self, instance, owner):
        raise Injected("no version")


@pytest.mark.parametrize("version", [2**70, -2**70, Unreadable()], ids=["too large", "too small", "unreadable"])
def test_a_generator_state_the_native_run_does_not_read_plays_as_the_interpreter(strategy, monkeypatch, version):
    # The draws never read the version of the generator's state; the runs
    # must not either.
    monkeypatch.setattr(random.Random, "VERSION", version)
    outcomes = []
    for bound_random in (random, Delegating):
        monkeypatch.setattr(strategy, "random", bound_random)
        outcomes.append(seeded(lambda: (simulate(strategy), estimate(strategy)))())
    assert outcomes[0] == outcomes[1]


@pytest.mark.parametrize("names, expected", [
    pytest.param(lambda error: {"Trio_Tempo_Simulator": raiser(error)}, SAME, id="first run raising"),
    pytest.param(lambda error: {"Trio_Tempo_Simulator": Counting(lambda run: "yes" if run < 500 else error.throw())},
                 SAME, id="500th run raising"),
    pytest.param(lambda error: {"Trio_Tempo_Simulator": lambda *args: Incomparable()}, NO_COMPARISON,
                 id="answer incomparable"),
])
def test_a_failing_simulator_ends_the_estimate(strategy, names, expected):
    def attempt(error):
        with bound(strategy, Host(), **names(error)):
            return caught(estimate, strategy), None
    check(attempt, expected, [PERCENTAGE], seeded(lambda: estimate(strategy)), make_error=Thrown)


def test_the_estimate_fails_with_its_line_or_its_flag(strategy):
    def attempt(error):
        with bound(strategy, Host(), print=raiser(error)):
            raised = caught(strategy.Trio_Tempo_Percentage, 1, 100, 10, 50, "user", False)
        return raised, None
    normal = seeded(lambda: estimate(strategy))
    check(attempt, SAME, [PERCENTAGE], normal)
    check(lambda error: (caught(strategy.Trio_Tempo_Percentage, 1, 100, 10, 50, "user", Untruthful()), None),
          NO_TRUTH, [PERCENTAGE], normal)


@pytest.mark.parametrize("make_host, names, expected", [
    pytest.param(lambda error: Host().answer(get_base_units=error), lambda error: {}, SAME, id="units raising"),
    pytest.param(lambda error: Host().answer(get_base_units=lambda *args: iter([1, 2])), lambda error: {},
                 (TypeError, "'list_iterator' object is not subscriptable"), id="units an iterator"),
    pytest.param(lambda error: Host().answer(get_base_units=None), lambda error: {},
                 (TypeError, "'NoneType' object is not iterable"), id="units nothing"),
    pytest.param(lambda error: Host().answer(get_base_units=lambda *args: [1, Incomparable()]), lambda error: {},
                 NO_COMPARISON, id="unit incomparable"),
    pytest.param(lambda error: Host().answer(get_base_units=lambda *args: [Unroundable(1)]), lambda error: {},
                 NO_ROUNDING, id="unit unroundable"),
    pytest.param(lambda error: searched_host(),
                 lambda error: {"Trio_Tempo_Percentage": Counting(lambda call: 10.0 if call < 2 else error.throw())},
                 SAME, id="second estimate raising"),
    pytest.param(lambda error: searched_host(),
                 lambda error: {"Trio_Tempo_Percentage": Counting(lambda call: "50" if call < 2 else 10.0)},
                 (TypeError, "'>' not supported between instances of 'float' and 'str'"), id="estimate a text"),
    pytest.param(lambda error: searched_host(), lambda error: {"Trio_Tempo_Percentage": lambda *args: Incomparable()},
                 NO_COMPARISON, id="estimate incomparable"),
    pytest.param(lambda error: searched_host(), lambda error: {"print": raiser(error)}, SAME, id="print"),
])
def test_a_failing_search(strategy, make_host, names, expected):
    def attempt(error):
        with bound(strategy, make_host(error), **names(error)):
            return caught(search, strategy), None

    def normal():
        with bound(strategy, searched_host()):
            return seeded(lambda: search(strategy))()

    check(attempt, expected, [OPTIMAL], normal, make_error=Thrown)


# --- module execution -------------------------------------------------------------------------

def test_every_import_and_built_in_failing_fails_the_import_and_a_later_one_succeeds(python):
    # Zuze_Rerar, max and the name datetime are in test_module_frame.py.
    result = python("""
        import builtins, sys, traceback
        import datetime, json, numpy, os, random, time, tkinter  # before any of them is taken away
        from recording_host import install_placeholders
        install_placeholders(sys.modules)
        for name in ["Spin_Pilot", "numpy", "time", "random", "os", "tkinter", "json", "tkinter.messagebox",
                     "datetime"]:
            saved = sys.modules.pop(name, None)
            sys.modules[name] = None
            try:
                import Trio_Tempo
            except ModuleNotFoundError as error:
                print(name, error.name, traceback.extract_tb(error.__traceback__)[-1].name, "Trio_Tempo" in sys.modules)
            if saved is None:
                del sys.modules[name]
            else:
                sys.modules[name] = saved
        for name in ["range", "open", "round"]:
            saved = vars(builtins).pop(name)
            try:
                import Trio_Tempo
            except NameError as error:
                print(error, traceback.extract_tb(error.__traceback__)[-1].name, "Trio_Tempo" in sys.modules)
            setattr(builtins, name, saved)
        import Trio_Tempo
        print(Trio_Tempo.fibo(6), Trio_Tempo.Trio_Tempo_Simulator(1, 100, 0, 50))
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        *(f"{name} {name} init Trio_Tempo False" for name in [
            "Spin_Pilot", "numpy", "time", "random", "os", "tkinter", "json", "tkinter.messagebox", "datetime"]),
        *(f"name '{name}' is not defined init Trio_Tempo False" for name in ["range", "open", "round"]),
        "8 yes",
    ]
