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
import sys
from collections.abc import Iterable, Iterator
from typing import Any

from .. import odds
from ..host import install
from ..table import DEFAULT_MAX_BETS, Table

PROGRESSIONS = tuple(name for name in odds.PROGRESSIONS if name is not None)

# Exit statuses.
EXIT_OK = 0
EXIT_INCOMPLETE = 1  # ran, but did not do all it was asked (such as an install that added nothing)
EXIT_USAGE = 2  # bad input: nothing was done
EXIT_INTERRUPTED = 130  # Ctrl-C or SIGTERM: 128 + SIGINT, as a shell reports it

FORMATTER = argparse.ArgumentDefaultsHelpFormatter


class CommandError(Exception):
    """A failure the command foresees: one line on standard error and ``status``."""

    def __init__(self, message: str, status: int = EXIT_USAGE) -> None:
        super().__init__(message)
        self.status = status


# --- output -------------------------------------------------------------------
# The result goes to standard output: lines of text, or with --json one JSON
# document. Everything else a player may want to read (progress, notes, what
# the strategy module prints) goes to standard error, and --quiet drops it.

def add_output_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--json", action="store_true",
                        help="print the result as one JSON document; messages go to standard error")
    parser.add_argument("--quiet", action="store_true", help="print only the result and errors")


def message(options: argparse.Namespace, text: str) -> None:
    """A line for the player that is not the result: on standard error, unless --quiet."""
    if not getattr(options, "quiet", False):
        print(text, file=sys.stderr)


def result(options: argparse.Namespace, document: Any, lines: Iterable[str]) -> None:
    """The command's result on standard output: ``document`` as JSON with --json, else ``lines``."""
    if getattr(options, "json", False):
        json.dump(document, sys.stdout, indent=2)
        sys.stdout.write("\n")
    else:
        for line in lines:
            print(line)
    sys.stdout.flush()


@contextlib.contextmanager
def strategy_prints(options: argparse.Namespace) -> Iterator[None]:
    """What the strategy module prints while it runs: a message (standard error) when the result is JSON."""
    if not getattr(options, "json", False) and not getattr(options, "quiet", False):
        yield
        return
    with contextlib.redirect_stdout(_Discard() if getattr(options, "quiet", False) else sys.stderr):
        yield


class _Discard:
    def write(self, text: str) -> int:
        return len(text)

    def flush(self) -> None:
        pass


# --- argument types ---------------------------------------------------------

def amount(text: str) -> int | float:
    """A money amount as the host passes it: an int when written without a point."""
    try:
        value: int | float = int(text) if text.lstrip("+-").isdigit() else float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"expected a number, got {text!r}") from None
    try:
        finite = math.isfinite(value)
    except OverflowError:  # an int beyond every float
        finite = False
    if not finite:
        raise argparse.ArgumentTypeError(f"expected a finite number, got {text!r}")
    return value


def positive_amount(text: str) -> int | float:
    value = amount(text)
    if round(value, 2) <= 0:
        raise argparse.ArgumentTypeError(f"expected an amount of at least 0.01, got {text!r}")
    return value


def seconds(text: str) -> float:
    value = amount(text)
    if value <= 0:
        raise argparse.ArgumentTypeError(f"expected a positive number of seconds, got {text!r}")
    return float(value)


# --- shared options ---------------------------------------------------------

def add_settings(parser: argparse.ArgumentParser, *, base_unit: bool = True) -> None:
    """The run's settings: base unit, balance, goal, loss limit, seed, output folder."""
    if base_unit:
        parser.add_argument("--base-unit", type=positive_amount, default=1, help="stake of one street")
    parser.add_argument("--balance", type=positive_amount, default=1000, help="initial balance")
    parser.add_argument("--goal", type=amount, default=50, help="profit at which the run stops as won")
    parser.add_argument("--max-loss", type=amount, default=200, help="loss the run may not go beyond")
    parser.add_argument("--seed", type=int, default=0, help="seed of the wheel or of the simulated runs")
    parser.add_argument("--output", default="out", help="folder for the chart, series, summary and e-mail")


def add_table(parser: argparse.ArgumentParser) -> None:
    """What the strategy passes to the host operations."""
    parser.add_argument("--casino", default="tabletop", help="casino key passed to the host operations")
    parser.add_argument("--table", default="table-1", help="table passed to the host operations")
    parser.add_argument("--currency", default="EUR", help="currency passed to the chip operations")


def add_rules(parser: argparse.ArgumentParser) -> None:
    """The rules an exact figure is worked out under."""
    parser.add_argument("--progression", choices=("simulator", *PROGRESSIONS), default="simulator",
                        help="rules of the exact figure: the simulated run's, or a live run's with this progression")
    parser.add_argument("--street-limit", type=positive_amount, default=DEFAULT_MAX_BETS[2],
                        help="table maximum on one street, the live run's third stop")


# --- the strategy on a table -------------------------------------------------

def load_strategy(table: Table, *, show_chart: bool = False) -> Any:
    """Trio_Tempo with the host's modules standing in for this table."""
    install(table, show_chart=show_chart)
    import Trio_Tempo

    Trio_Tempo.time = table.clock  # the strategy waits on the table's clock
    return Trio_Tempo
