"""The trio-tempo command: play, replay, estimate and install on the simulated table.

Each command is a module of this package (see ``common`` for what a command
module exposes); the command line is built from ``COMMANDS`` in this order.
"""

from __future__ import annotations

import argparse
import os
import sys
from collections.abc import Sequence

from . import backtest, best_unit, compare, explain, explore, install, odds, plan, play, report, uninstall
from .common import (
    EXIT_FAILURE,
    EXIT_INTERRUPTED,
    EXIT_STATUSES,
    FORMATTER,
    CommandError,
    CommandLine,
    folded,
    terminate_as_interrupt,
)

COMMANDS = (play, backtest, odds, explain, best_unit, compare, plan, report, explore, install, uninstall)

DESCRIPTION = "Play, replay, weigh and install the Trio Tempo strategy on a simulated roulette table."

EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE, what a shell reports for a command whose reader went away


def version() -> str:
    from importlib import metadata  # a while to load, and wanted only by --version and the report

    try:
        return metadata.version("trio-tempo")
    except metadata.PackageNotFoundError:
        return "unknown"


class VersionAction(argparse._VersionAction):
    """``--version``, the installed version looked up only when it is asked for."""

    def __call__(self, parser: argparse.ArgumentParser, *args: object, **kwargs: object) -> None:
        self.version = f"%(prog)s {version()}"
        super().__call__(parser, *args, **kwargs)


def parser() -> argparse.ArgumentParser:
    main_parser = CommandLine(prog="trio-tempo", description=DESCRIPTION, formatter_class=FORMATTER)
    main_parser.add_argument("--version", action=VersionAction)
    subparsers = main_parser.add_subparsers(dest="command", required=True, metavar="command")
    for command in COMMANDS:
        command.add_parser(subparsers)
    for command_parser in (main_parser, *subparsers.choices.values()):
        command_parser.epilog = EXIT_STATUSES
    return main_parser


def main(argv: Sequence[str] | None = None) -> int:
    options = parser().parse_args(argv)
    name = f"trio-tempo {options.command}"
    if not getattr(options, "quiet", False):
        for note in getattr(options, "old_spellings", ()):
            print(*folded(f"{name}: note: ", note, 2), sep="\n", file=sys.stderr)
    try:
        with terminate_as_interrupt():
            return options.run(options)
    except CommandError as error:
        print(*folded(f"{name}: error: ", str(error), 2), sep="\n", file=sys.stderr)
        return error.status
    except KeyboardInterrupt:  # a command that keeps its work catches it itself
        print(f"{name}: interrupted", file=sys.stderr)
        return EXIT_INTERRUPTED
    except BrokenPipeError:
        # The reader of standard output went away: end quietly, and keep the
        # interpreter from reporting the failed flush at exit.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return EXIT_BROKEN_PIPE
    except Exception as error:  # a fault of ours: still one line, the traceback on request
        if os.environ.get("TRIO_TEMPO_TRACEBACK"):
            raise
        print(*folded(f"{name}: internal error: ", f"{type(error).__name__}: {error} (TRIO_TEMPO_TRACEBACK=1 "
                                                  f"shows where)", 2), sep="\n", file=sys.stderr)
        return EXIT_FAILURE
