"""What the commands that solve exactly share: the solver's limits, a progress line, the rules in words."""

from __future__ import annotations

import argparse
import contextlib
import dataclasses
import os
import signal
import sys
import threading
import time
from collections.abc import Callable, Iterator
from contextlib import contextmanager
from typing import Any

from ..odds import (
    CEILING_LABEL,
    DEFAULT_MEMORY_LIMIT,
    MOST_THREADS,
    UNASKED_CEILING_BALANCES,
    UNASKED_SYSTEM_SECONDS,
    Ceiling,
    Odds,
    Summary,
    all_cores,
    ceiling,
    ceiling_balances,
    rule_set_odds,
)
from ..rules import RuleSet
from ..systems import LABOUCHERE_LINE
from ..wording import quoted
from .common import amount, rules_in_words, seconds, whole_number

MEMORY_LIMIT_BOUND = 2**30  # MiB (a pebibyte): far beyond any machine, well within what the solver counts in


def mebibytes(text: str) -> int:
    value = amount(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"expected at least 1 MiB, got {quoted(text)}")
    if value > MEMORY_LIMIT_BOUND:
        raise argparse.ArgumentTypeError(f"expected at most {MEMORY_LIMIT_BOUND} MiB (1 PiB), got {quoted(text)}")
    return int(value * 2**20)


def thread_count(text: str) -> int:
    value = whole_number(text)
    if not 1 <= value <= MOST_THREADS:
        raise argparse.ArgumentTypeError(f"expected a whole number of threads, 1 to {MOST_THREADS}, got {quoted(text)}")
    return value


def add_threads_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--threads", type=thread_count, default=None, metavar="N",
                        help="threads that the runs followed spin by spin (lengths, the balance fan) may use; "
                             f"the figures are the same on any number (default: every core, {all_cores()} here)")


# Seconds a command works at most when it is given no --time-limit: far more than any usual setting needs,
# and an end to one that would take hours.
DEFAULT_TIME_LIMIT = 60.0


def add_time_limit(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--time-limit", type=seconds, default=None, metavar="SECONDS",
                        help="stop the work after this many seconds, with a message saying what was not done "
                             f"(default: {DEFAULT_TIME_LIMIT:g})")


def add_solver_options(parser: argparse.ArgumentParser) -> None:
    add_time_limit(parser)
    parser.add_argument("--memory-limit", type=mebibytes, default=None, metavar="MIB",
                        help="memory the exact solver may take, in MiB; settings that would need more are "
                             f"refused before it is taken (default: {DEFAULT_MEMORY_LIMIT // 2**20})")
    add_threads_option(parser)


class Limits:
    """The command's time limit (the default one when none is given), shared by all of its work, and the
    solver's memory limit."""

    def __init__(self, options: argparse.Namespace) -> None:
        self.memory_limit = DEFAULT_MEMORY_LIMIT if getattr(options, "memory_limit", None) is None \
            else options.memory_limit
        self.asked = options.time_limit is not None  # --time-limit given
        self.time_limit = options.time_limit if self.asked else DEFAULT_TIME_LIMIT
        self.deadline = time.monotonic() + self.time_limit
        self.threads = getattr(options, "threads", None)
        self.show_progress = sys.stderr.isatty() and not getattr(options, "quiet", False)

    def left(self) -> float:
        """Seconds left of the time limit."""
        return self.deadline - time.monotonic()

    def keywords(self, progress: Callable[[float], None] | None = None,
                 unasked: float | None = None) -> dict[str, Any]:
        """The solver's limits for the next solve; TimeoutError once the command's time is up, so that no
        solve starts after the deadline (a small one could end before the solver first looks at the time).
        ``unasked`` bounds the time of this solve when the command was given no time limit."""
        remaining = self.left()
        if remaining <= 0:
            raise TimeoutError(self.stopped())
        if unasked is not None and not self.asked:
            remaining = min(remaining, unasked)
        return {"time_limit": remaining, "memory_limit": self.memory_limit, "progress": progress}

    def stopped(self) -> str:
        """What the command says when its time is up."""
        default = "" if self.asked else " (the default; --time-limit sets another)"
        return f"stopped at the time limit of {self.time_limit:g} s{default}"

    def followed(self, progress: Callable[[float], None] | None = None) -> dict[str, Any]:
        """The limits of a solve that follows the runs spin by spin (a profile, a summary): ``keywords``
        and the threads it may use."""
        return {**self.keywords(progress), "threads": self.threads}

    def reached(self, error: TimeoutError) -> str:
        """The solver's message, naming the command's whole limit rather than what was left of it for the
        solve (a solve's own bound, when the command was given none, is the solver's to state)."""
        if not self.asked and self.left() > 0:
            return str(error)
        done = str(error).partition(" s, ")[2]
        return self.stopped() + (f" ({done})" if done else "")

    @contextmanager
    def bounded(self) -> Iterator[None]:
        """The work inside, native runs too (they heed signals as they go), ends with TimeoutError at the
        deadline. Bound by an alarm signal, on the main thread where the platform has one; unbound elsewhere.
        An alarm that comes as the work ends on its own (a solve that reached its own time limit) still raises
        TimeoutError: the caller's handler of the time limit takes either."""
        if not _on_main_thread():
            yield
            return
        if not hasattr(signal, "setitimer"):
            with self._timer_alarm():
                yield
            return
        armed = [True]

        def stop(signum: int, frame: Any) -> None:
            if armed[0]:  # an alarm that comes once the work is done is let go
                armed[0] = False
                raise TimeoutError(self.stopped())

        previous = signal.signal(signal.SIGALRM, stop)
        try:
            signal.setitimer(signal.ITIMER_REAL, max(self.deadline - time.monotonic(), 1e-6))
            yield
        finally:
            armed[0] = False
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, previous)

    @contextmanager
    def _timer_alarm(self) -> Iterator[None]:
        """The alarm where there is no SIGALRM (Windows): a timer thread interrupts the main thread as Ctrl-C
        does (``_thread.interrupt_main``, which native work heeds as it heeds a signal), and a handler of SIGINT
        held over the work tells the two apart: TimeoutError once the timer has fired, KeyboardInterrupt for a
        Ctrl-C of the user's."""
        import _thread

        fired = threading.Event()
        armed = [True]

        def stop(signum: int, frame: Any) -> None:
            if not fired.is_set():
                raise KeyboardInterrupt
            if armed[0]:  # the timer's interruption, come once the work was done, is let go
                armed[0] = False
                raise TimeoutError(self.stopped())

        def fire() -> None:
            fired.set()
            _thread.interrupt_main(signal.SIGINT)

        previous = signal.signal(signal.SIGINT, stop)
        timer = threading.Timer(max(self.left(), 1e-6), fire)
        timer.daemon = True
        timer.start()
        try:
            yield
        finally:
            armed[0] = False
            timer.cancel()
            timer.join()
            _let_pending_signals_run()  # an interruption of the timer's is taken by `stop`, not by `previous`
            signal.signal(signal.SIGINT, previous)

    @contextmanager
    def progress(self, label: str) -> Iterator[Callable[[float], None] | None]:
        """A progress line on the terminal (standard error) while one solve runs, cut to the terminal's width;
        nothing elsewhere. From a second on, once a twentieth of the solve is done, it also tells about how
        long is left at the pace so far."""
        if not self.show_progress:
            yield None
            return
        started = time.monotonic()
        try:
            width = os.get_terminal_size(sys.stderr.fileno()).columns - 1
        except (OSError, ValueError):
            width = 79
        written = [0]  # the widest line written, which the next one covers

        def show(fraction: float) -> None:
            elapsed = time.monotonic() - started
            # Rounded down: "100 %" only once the solve is done.
            figure = f": {min(99, int(100 * fraction)):3d} %"
            if elapsed >= 1 and fraction >= 0.05:
                left = f", {time_left(elapsed * (1 - fraction) / fraction)}"
                if len(label) + len(figure) + len(left) <= width:  # the label first, where not all fits
                    figure += left
            line = label[:max(0, width - len(figure))] + figure
            sys.stderr.write("\r" + line.ljust(written[0]))
            sys.stderr.flush()
            written[0] = max(written[0], len(line))

        try:
            yield show
        finally:
            if written[0]:
                sys.stderr.write("\r" + " " * written[0] + "\r")
                sys.stderr.flush()


def time_left(seconds: float) -> str:
    """About how long is left, in words that fit a progress line."""
    if seconds < 1:
        return "under a second left"
    if seconds < 90:
        return f"about {seconds:.0f} s left"
    return f"about {seconds / 60:.0f} min left"


def _let_pending_signals_run() -> None:
    """Nothing: the interpreter runs the handlers of signals that came meanwhile as any Python function starts."""


def _on_main_thread() -> bool:
    return threading.current_thread() is threading.main_thread()


def refusal(error: Exception) -> str:
    """Why a solve gave no figure, in one line."""
    return str(error).splitlines()[0] if str(error) else type(error).__name__


# Without a --time-limit, a classic system's solve stops after this many seconds, with a message.
SYSTEM_SECONDS = UNASKED_SYSTEM_SECONDS
# Up to this many balances in cents the ceiling is worked out unasked; beyond, only with --ceiling.
CEILING_UNASKED = UNASKED_CEILING_BALANCES


def line_number(text: str) -> int:
    value = whole_number(text)
    if not 1 <= value <= 1_000_000:
        raise argparse.ArgumentTypeError(f"expected a whole number of units, 1 to 1000000, got {quoted(text)}")
    return value


def add_line_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--line", type=line_number, nargs="+", default=list(LABOUCHERE_LINE), metavar="UNITS",
                        help="the Labouchere's line, in base units")


def add_ceiling_option(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--ceiling", action="store_true",
                        help="work out the ceiling (the best any way of betting can do) however long it takes; "
                             f"unasked only up to {CEILING_UNASKED // 100} of goal plus loss limit")


def ceiling_attempted(options: argparse.Namespace) -> bool:
    """Whether the command works the ceiling out: asked for with --ceiling, or small enough to be unasked."""
    return options.ceiling or ceiling_balances(options.balance, options.goal, options.max_loss) <= CEILING_UNASKED


def ceiling_missing(options: argparse.Namespace, found: Ceiling | str) -> bool:
    """Whether the ceiling was set out to be worked out and could not be (a figure missing: exit status 1)."""
    return isinstance(found, str) and ceiling_attempted(options)


def ceiling_of(options: argparse.Namespace, limits: Limits) -> Ceiling | str:
    """The ceiling of the command's bankroll, goal and loss limit, or why it cannot be had."""
    if not ceiling_attempted(options):
        balances = ceiling_balances(options.balance, options.goal, options.max_loss)
        return (f"{balances} balances in cents to search, at a cost of their square a round; "
                "--ceiling works it out")
    try:
        with limits.progress("ceiling") as progress:
            return ceiling(options.balance, options.goal, options.max_loss, **limits.keywords(progress))
    except TimeoutError as error:
        return limits.reached(error)
    except (ValueError, MemoryError) as error:
        return refusal(error)


def ceiling_document(found: Ceiling | str) -> dict[str, Any]:
    if isinstance(found, str):
        return {"label": CEILING_LABEL, "available": False, "reason": found}
    return {"label": CEILING_LABEL, "available": True, "probability": found.probability,
            "bold_play": found.bold_play}


def rules_of(options: argparse.Namespace) -> str:
    """The rules an exact figure is worked out under, in words."""
    return rules_in_words(options.rules, options.street_limit)


def exact_document(odds_or_reason: Odds | str, rule_set: RuleSet, rules: str) -> dict[str, Any]:
    """The exact figure as data: the rule set's name and, in words, the rules it was worked out under."""
    named = {"rules": rule_set.name, "rules_in_words": rules}
    if isinstance(odds_or_reason, str):
        return {**named, "available": False, "reason": odds_or_reason}
    return {**named, "available": True, **dataclasses.asdict(odds_or_reason)}


def solve(base_unit: Any, options: argparse.Namespace, limits: Limits | None = None) -> Odds | str:
    """The exact odds under the chosen rules, or why they cannot be had."""
    if limits is None and hasattr(options, "memory_limit"):
        limits = Limits(options)
    try:
        with limits.progress("exact odds") if limits else contextlib.nullcontext() as progress:
            unasked = SYSTEM_SECONDS if options.rules.system is not None else None
            return rule_set_odds(options.rules, base_unit, options.balance, options.goal, options.max_loss,
                                 street_limit=options.street_limit, line=tuple(getattr(options, "line", ())) or None,
                                 **(limits.keywords(progress, unasked=unasked) if limits else {}))
    except TimeoutError as error:
        return limits.reached(error) if limits else str(error)
    except (ValueError, MemoryError) as error:
        return str(error)


def comparison_row(rules: str, unit: Any, solved: Summary | Odds | str) -> dict[str, Any]:
    """One row of a comparison as data: the rule set's name, the base unit and its figures, or why there are none."""
    entry: dict[str, Any] = {"rules": rules, "base_unit": unit}
    if isinstance(solved, str):
        return {**entry, "available": False, "reason": solved}
    if isinstance(solved, Odds):  # a classic system: its odds, no distribution of lengths and losses
        return {**entry, "available": True, "probability": solved.probability,
                "ends": {"goal": solved.ends.goal, "loss_limit": solved.ends.loss_limit,
                         "street_limit": solved.ends.street_limit},
                "expected_spins": solved.expected_spins, "expected_staked": solved.expected_staked,
                "expected_net": solved.expected_net, "length_median": None, "loss_95": None, "truncated": 0.0}
    odds = solved.odds
    return {**entry, "available": True, "probability": odds.probability,
            "ends": {"goal": odds.ends.goal, "loss_limit": odds.ends.loss_limit,
                     "street_limit": odds.ends.street_limit},
            "expected_spins": odds.expected_spins, "expected_staked": odds.expected_staked,
            "expected_net": odds.expected_net, "length_median": solved.length_median, "loss_95": solved.loss_95,
            # a bound on the error of the figures of the row: the median length is exact
            "truncated": 0.0}
