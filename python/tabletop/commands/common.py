"""What every ``trio-tempo`` command shares: setting options, loading the strategy, failures and output.

A command module exposes ``add_parser(subparsers)``, which registers its
subparser and ``set_defaults(run=run)``, and ``run(args) -> int``, the exit
status. A failure the command foresees is raised as ``CommandError``: the
command line turns it into one line on standard error and its exit status.
"""

from __future__ import annotations

import argparse
import contextlib
import json
import math
import os
import re
import shutil
import signal
import sys
import tempfile
import textwrap
from collections.abc import Iterable, Iterator
from numbers import Real
from pathlib import Path
from typing import Any, NoReturn, TextIO

from .. import rules as rule_sets
from ..host import load_strategy  # noqa: F401  (the commands take it from here)
from ..odds import AMOUNT_BOUND
from ..rules import RuleSet
from ..table import DEFAULT_MAX_BETS
from ..wording import quoted

# The base units weighed when the player names none.
DEFAULT_CANDIDATES = (0.5, 1, 2, 5)

# Exit statuses.
EXIT_OK = 0
# ran, but did not do all it was asked: a figure asked for that could not be
# worked out (the rest is shown), a run ended by the table, an install refused midway
EXIT_FAILURE = 1
EXIT_USAGE = 2  # bad input: nothing was done
EXIT_INTERRUPTED = 130  # Ctrl-C or SIGTERM: 128 + SIGINT, as a shell reports it
EXIT_STATUSES = ("exit status: 0 done; 1 not all was done: a figure asked for could not be worked out (the rest "
                 "is shown, and --json gives the reason), a stake the table refused, an install refused midway; "
                 "2 bad input, nothing done; 130 interrupted.")


def answered(complete: bool) -> int:
    """The exit status of a command that worked out the figures asked for, or not all of them."""
    return EXIT_OK if complete else EXIT_FAILURE



class HelpFormatter(argparse.ArgumentDefaultsHelpFormatter):
    """Shows an option's default as it would be typed, except for a flag's (off), options that have none
    and help that names its default itself."""

    def _fill_text(self, text: str, width: int, indent: str) -> str:
        """Each paragraph (a blank line apart) wrapped on its own, so that a list stays a list."""
        return "\n\n".join(super(HelpFormatter, self)._fill_text(part, width, indent) for part in text.split("\n\n"))

    def _get_help_string(self, action: argparse.Action) -> str | None:
        if (isinstance(action, (argparse._StoreTrueAction, argparse._StoreFalseAction))
                or action.default in (None, argparse.SUPPRESS) or "(default:" in (action.help or "")):
            return action.help
        return f"{action.help} (default: {typed(action.default)})"

    def add_argument(self, action: argparse.Action) -> None:
        super().add_argument(action)
        # The parser measures the commands' names one indentation short, which
        # wraps the longer ones below their name: measure them where they stand.
        for subaction in getattr(action, "_get_subactions", list)():
            width = len(self._format_action_invocation(subaction)) + self._current_indent + self._indent_increment
            self._action_max_length = max(self._action_max_length, width)


def typed(value: Any) -> str:
    """A default as a player types it (a list as its values separated by spaces), ready for the help's
    formatting."""
    if isinstance(value, (list, tuple)):
        return " ".join(typed(item) for item in value)
    return plain(value).replace("%", "%%")


# A result's lines fit a terminal this wide.
COLUMNS = 80


def folded(start: str, text: str, indent: int) -> list[str]:
    """``start`` and ``text`` as lines of at most ``COLUMNS`` characters, broken between words, the lines
    after the first indented by ``indent``."""
    return textwrap.wrap(start + text, COLUMNS, subsequent_indent=" " * indent, break_long_words=False,
                         break_on_hyphens=False) or [start.rstrip()]


def plain(value: Any) -> str:
    """An amount as a player types it: 300 for 300.0."""
    return str(int(value)) if isinstance(value, float) and value.is_integer() else str(value)


FORMATTER = HelpFormatter


class CommandLine(argparse.ArgumentParser):
    """A parser whose refusals are one line on standard error, as every other refusal of the command."""

    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_USAGE, "\n".join(folded(f"{self.prog}: error: ", message, 2)) + "\n")


class CommandError(Exception):
    """A failure the command foresees: one line on standard error and ``status``."""

    def __init__(self, message: str, status: int = EXIT_USAGE) -> None:
        super().__init__(message)
        self.status = status


def bad_option(option: str, text: str) -> CommandError:
    """A setting refused before anything was done, worded as the parser words its own refusals."""
    return CommandError(f"argument {option}: {text}")


# --- output -------------------------------------------------------------------
# The result goes to standard output: lines of text, or with --json one JSON
# document. Everything else a player may want to read (progress, notes, what
# the strategy module prints) goes to standard error, and --quiet drops it.

def add_output_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--json", action="store_true",
                        help="print the result as one JSON document; messages go to standard error")
    parser.add_argument("--quiet", action="store_true", help="print only the result and errors")


def message(options: argparse.Namespace, text: str) -> None:
    """A line for the player that is not the result (folded to ``COLUMNS``): on standard error, unless --quiet."""
    if not getattr(options, "quiet", False):
        print(*folded("", text, 2), sep="\n", file=sys.stderr)


def result(options: argparse.Namespace, document: Any, lines: Iterable[str]) -> None:
    """The command's result on standard output: ``document`` as JSON with --json, else ``lines``."""
    if getattr(options, "json", False):
        json.dump(document, sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        for line in lines:
            print(line)
    sys.stdout.flush()


class ProgressLine:
    """One line on a terminal (standard error), rewritten in place when it changes, never wider than the
    terminal; nothing where the stream is no terminal or with --quiet."""

    def __init__(self, stream: TextIO, quiet: bool) -> None:
        self.stream = stream
        self.live = not quiet and stream.isatty()
        self.shown = ""

    def show(self, text: str) -> None:
        if not self.live:
            return
        width = shutil.get_terminal_size((80, 24)).columns - 1
        line = text[:width]
        if line != self.shown:
            self.stream.write("\r" + line.ljust(len(self.shown)))
            self.stream.flush()
            self.shown = line

    def finish(self) -> None:
        if self.shown:
            self.stream.write("\r" + " " * len(self.shown) + "\r")
            self.stream.flush()
            self.shown = ""


@contextlib.contextmanager
def strategy_prints(options: argparse.Namespace) -> Iterator[None]:
    """What the strategy module prints while it runs: a message (standard error) when the result is JSON."""
    if not getattr(options, "json", False) and not getattr(options, "quiet", False):
        target: Any = _UntilThePipeCloses(sys.stdout)
    else:
        target = _Discard() if getattr(options, "quiet", False) else sys.stderr
    with contextlib.redirect_stdout(target):
        yield


class _Discard:
    def write(self, text: str) -> int:
        return len(text)

    def flush(self) -> None:
        pass


class _UntilThePipeCloses(_Discard):
    """Standard output for the strategy's lines, dropping them once its reader went away, so that the
    run goes on to its end and writes its files; the command's own result then meets the closed pipe."""

    def __init__(self, stream: Any) -> None:
        self.stream = stream
        self.closed_pipe = False

    def write(self, text: str) -> int:
        if not self.closed_pipe:
            try:
                self.stream.write(text)
                self.stream.flush()
            except BrokenPipeError:
                self.closed_pipe = True
        return len(text)


# --- argument types ---------------------------------------------------------

# One rule for what a number is, in every option: ASCII digits, with an
# optional sign, decimal point and exponent, nothing around them ("1_000",
# " 7 " and digits of other scripts are refused, as the recordings refuse
# them); an int when written without point or exponent.
_NUMBER = re.compile(r"[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?")
_WHOLE = re.compile(r"[+-]?[0-9]+")
_FLOAT_DIGITS = 309  # an int of more digits is beyond every float
SEED_BOUND = 2**63  # seeds are whole numbers of fewer than 19 digits, as the host's generators take them


def number(text: str, expected: str = "a number") -> int | float:
    """A number by the one rule, finite; ArgumentTypeError, quoting at most a few dozen characters, if not."""
    if not _NUMBER.fullmatch(text):
        infinite = text.lstrip("+-").lower() in ("inf", "infinity", "nan")
        raise argparse.ArgumentTypeError(f"expected {'a finite number' if infinite else expected}, "
                                         f"got {quoted(text)}")
    if _WHOLE.fullmatch(text):
        if len(text.lstrip("+-").lstrip("0")) > _FLOAT_DIGITS:
            raise argparse.ArgumentTypeError(f"expected a finite number, got {quoted(text)}")
        return int(text)
    value = float(text)
    if not math.isfinite(value):
        raise argparse.ArgumentTypeError(f"expected a finite number, got {quoted(text)}")
    return value


def amount(text: str) -> int | float:
    """A money amount as the host passes it: an int when written without a point."""
    return number(text)


def positive_amount(text: str) -> int | float:
    value = amount(text)
    if round(value, 2) <= 0:
        raise argparse.ArgumentTypeError(f"expected an amount of at least 0.01, got {quoted(text)}")
    return value


def whole_number(text: str) -> int:
    if not _WHOLE.fullmatch(text):
        raise argparse.ArgumentTypeError(f"expected a whole number, got {quoted(text)}")
    return number(text)


def seed_number(text: str) -> int:
    value = whole_number(text)
    if not -SEED_BOUND < value < SEED_BOUND:
        raise argparse.ArgumentTypeError(f"expected a seed of fewer than 19 digits, got {quoted(text)}")
    return value


def seconds(text: str) -> float:
    value = amount(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"expected a positive number of seconds, got {quoted(text)}")
    return float(value)


def spin_seconds(text: str) -> float:
    """A table's pace: from a thousandth of a second to a day a spin."""
    value = seconds(text)
    if not 0.001 <= value <= 86400:
        raise argparse.ArgumentTypeError(f"expected 0.001 to 86400 seconds a spin, got {quoted(text)}")
    return value


# --- shared options ---------------------------------------------------------

def add_settings(parser: argparse.ArgumentParser, *, base_unit: bool = True, output: bool = True,
                 seed: bool = True) -> None:
    """The run's settings: base unit, balance, goal, loss limit, seed, output folder."""
    if base_unit:
        parser.add_argument("--base-unit", type=positive_amount, default=1, help="stake of one street")
    parser.add_argument("--balance", type=positive_amount, default=1000, help="initial balance")
    parser.add_argument("--goal", type=amount, default=50, help="profit at which the run stops as won")
    parser.add_argument("--max-loss", type=amount, default=200,
                        help="loss the run may not go beyond (at most the balance)")
    if seed:
        parser.add_argument("--seed", type=seed_number, default=0, help="seed of the wheel or of the simulated runs")
    if output:
        parser.add_argument("--output", default="out",
                            help="folder in which each run, batch of runs or backtest writes into a folder of "
                                 "its own; a single run also adds a row to its summary.csv")


def add_table(parser: argparse.ArgumentParser) -> None:
    """What the strategy passes to the host operations."""
    parser.add_argument("--casino", default="tabletop", help="casino key passed to the host operations")
    parser.add_argument("--table", default="table-1", help="table passed to the host operations")
    parser.add_argument("--currency", default="EUR", help="currency passed to the chip operations")


def add_rules(parser: argparse.ArgumentParser, help: str = "rule set played or solved", *,
              choices: tuple[RuleSet, ...] = rule_sets.TRIO_TEMPO, several: bool = False,
              default: RuleSet | tuple[RuleSet, ...] = rule_sets.DEFAULT) -> None:
    """``--rules NAME``: the rule set, as every command names it (see ``tabletop.rules``)."""
    rule_sets.add_rules_option(parser, help, rule_sets=choices, several=several, default=default)


def add_street_limit(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--street-limit", type=positive_amount, default=DEFAULT_MAX_BETS[2],
                        help="table maximum on one street, the live runs' third stop")


def rules_in_words(rules: RuleSet, street_limit: Any) -> str:
    """The rule set a figure is of, in words: those that bet streets with the street limit they met."""
    return rules.label if not rules.street_bet else f"{rules.label}, street limit {street_limit:.2f}"


class _NoEffect(argparse.Action):
    """An option of an earlier release that changed nothing: still read, with a note, for one release."""

    def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace, values: Any,
                 option_string: str | None = None) -> None:
        notes = [*getattr(namespace, "old_spellings", []), f"{option_string} changes nothing here (exact figures "
                                                           f"draw nothing) and goes in a later release"]
        namespace.old_spellings = notes


def add_no_effect(parser: argparse.ArgumentParser, option: str) -> None:
    parser.add_argument(option, action=_NoEffect, help=argparse.SUPPRESS)


# --- checks made before anything runs --------------------------------------------

def check_amounts(options: argparse.Namespace, base_units: Iterable[tuple[str, Real]] = ()) -> None:
    """The settings a run can be played with: positive goal and loss limit, no credit, exact arithmetic.

    ``base_units`` are (option, value) pairs, each checked against the loss limit.
    """
    for option, value in (("--balance", options.balance), ("--goal", options.goal),
                          ("--max-loss", options.max_loss), *base_units):
        if abs(value) > AMOUNT_BOUND:
            raise bad_option(option, f"{value} is beyond the largest amount the runs work out exactly "
                                     f"({AMOUNT_BOUND})")
    if options.balance + options.goal > AMOUNT_BOUND:
        raise bad_option("--goal", f"the balance and the goal together pass the largest amount the runs "
                                   f"work out exactly ({AMOUNT_BOUND})")
    for option, value in (("--goal", options.goal), ("--max-loss", options.max_loss)):
        if round(value, 2) <= 0:
            raise bad_option(option, f"expected an amount of at least 0.01, got {value}")
    if round(options.max_loss, 2) > round(options.balance, 2):
        raise bad_option("--max-loss", f"{options.max_loss} is above the balance {options.balance}: "
                                       f"the table gives no credit")
    for option, value in base_units:
        if round(value, 2) > round(options.max_loss, 2):
            raise bad_option(option, f"{value} is above the loss limit {options.max_loss} (--max-loss): "
                                     f"the run could not place its first stake")


def check_address(option: str, text: str) -> str:
    """One e-mail address, as a header can carry it (no line breaks, no second recipient)."""
    if any(character in text for character in "\r\n\0"):
        raise bad_option(option, f"expected one e-mail address, got {text!r} (it holds a line break)")
    import email.utils  # a while to load, and wanted only by the commands that write an e-mail

    addresses = email.utils.getaddresses([text])
    if len(addresses) != 1:
        raise bad_option(option, f"expected one e-mail address, got {text!r}")
    local, at, domain = addresses[0][1].partition("@")
    if not (local and at and domain) or "@" in domain or any(c.isspace() for c in addresses[0][1]):
        raise bad_option(option, f"expected one e-mail address such as player@example.com, got {text!r}")
    return text


def check_output_folder(option: str, folder: Path) -> None:
    """That ``folder`` exists as a writable folder, or can be created; nothing is created here."""
    existing = folder
    while not existing.exists():
        if existing.is_symlink():
            raise bad_option(option, f"cannot create the folder {folder}: {existing} is a broken link")
        existing = existing.parent
    if not existing.is_dir():
        where = "it is a file" if existing == folder else f"{existing} is a file"
        raise bad_option(option, f"cannot write into the folder {folder}: {where}")
    what = "write into" if existing == folder else "create"
    if not os.access(existing, os.W_OK | os.X_OK):
        raise bad_option(option, f"cannot {what} the folder {folder}: {existing} is not writable")
    # The access bits do not tell all (a read-only file system, a folder that
    # takes no new entries, the rights of root): try, and leave nothing.
    try:
        os.rmdir(tempfile.mkdtemp(prefix=".trio-tempo-", dir=existing))
    except OSError as error:
        raise bad_option(option, f"cannot {what} the folder {folder}: {error.strerror or error}") from None


def new_run_folder(option: str, output: Path, *, prefix: str = "run-") -> Path:
    """A fresh folder of its own for one run (or batch) under ``output``: run-0001, run-0002, ..."""
    try:
        output.mkdir(parents=True, exist_ok=True)
        taken = [int(path.name[len(prefix):]) for path in output.glob(prefix + "*")
                 if path.name[len(prefix):].isdigit()]
        number = max(taken, default=0) + 1
        while True:
            folder = output / f"{prefix}{number:04d}"
            try:
                folder.mkdir()
                return folder
            except FileExistsError:  # another run took it meanwhile
                number += 1
    except OSError as error:
        raise bad_option(option, f"cannot create a run folder in {output}: {error.strerror or error}") from None


# --- interruptions ---------------------------------------------------------------

@contextlib.contextmanager
def terminate_as_interrupt() -> Iterator[None]:
    """SIGTERM ends the work as Ctrl-C does, so that what was done is kept."""
    def interrupt(signum: int, frame: Any) -> None:
        raise KeyboardInterrupt

    try:
        previous = signal.signal(signal.SIGTERM, interrupt)
    except ValueError:  # not the main thread: leave the signal alone
        yield
        return
    try:
        yield
    finally:
        signal.signal(signal.SIGTERM, previous)


# --- the strategy on a table -------------------------------------------------


def version() -> str:
    from importlib import metadata  # a while to load, and wanted only by --version and the report

    try:
        return metadata.version("trio-tempo")
    except metadata.PackageNotFoundError:
        return "unknown"
