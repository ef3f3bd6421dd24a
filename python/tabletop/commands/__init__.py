"""The trio-tempo command: play, replay, estimate and install on the simulated table.

Each command is a module of this package (see ``common`` for what a command
module exposes); the command line is built from ``COMMANDS`` in this order.
The package's other modules are the parts the commands share (``common``,
``solving``, ``checks``, ``risk``, ``batch``, ``system_play``, ``run_files``,
``host_folder``): a command imports parts, never another command.
A command line that names its command loads that command's module only, so
that a command starts without what the others need.
"""

from __future__ import annotations

import argparse
import importlib
import os
import sys
from collections.abc import Sequence
from types import ModuleType

from .common import (
    EXIT_FAILURE,
    EXIT_INTERRUPTED,
    EXIT_STATUSES,
    FORMATTER,
    CommandError,
    CommandLine,
    folded,
    terminate_as_interrupt,
    version,
)

# The commands by name, in the order the help lists them, and their modules.
COMMANDS = {"play": "play", "backtest": "backtest", "odds": "odds", "explain": "explain", "best-unit": "best_unit",
            "compare": "compare", "plan": "plan", "report": "report", "explore": "explore", "install": "install",
            "uninstall": "uninstall"}

DESCRIPTION = "Play, replay, weigh and install the Trio Tempo strategy on a simulated roulette table."

EXIT_BROKEN_PIPE = 141  # 128 + SIGPIPE, what a shell reports for a command whose reader went away


class VersionAction(argparse._VersionAction):
    """``--version``, the installed version looked up only when it is asked for."""

    def __call__(self, parser: argparse.ArgumentParser, *args: object, **kwargs: object) -> None:
        self.version = f"%(prog)s {version()}"
        super().__call__(parser, *args, **kwargs)


def command_module(name: str) -> ModuleType:
    """The module of the command ``name`` (a key of ``COMMANDS``)."""
    return importlib.import_module(f".{COMMANDS[name]}", __name__)


def parser(only: str | None = None) -> argparse.ArgumentParser:
    """The command line: every command's, or with ``only`` (a command's name) that command's alone."""
    main_parser = CommandLine(prog="trio-tempo", description=DESCRIPTION, formatter_class=FORMATTER)
    main_parser.add_argument("--version", action=VersionAction)
    subparsers = main_parser.add_subparsers(dest="command", required=True, metavar="command")
    for name in COMMANDS if only is None else [only]:
        command_module(name).add_parser(subparsers)
    for command_parser in (main_parser, *subparsers.choices.values()):
        # After what a command's own epilog says (the classic systems' rules, say).
        own = command_parser.epilog
        command_parser.epilog = f"{own}\n\n{EXIT_STATUSES}" if own else EXIT_STATUSES
    return main_parser


def command_parser(command_line: argparse.ArgumentParser, name: str) -> argparse.ArgumentParser:
    """The parser of the command ``name`` within ``command_line``."""
    subparsers = next(action for action in command_line._actions if isinstance(action, argparse._SubParsersAction))
    return subparsers.choices[name]


def main(argv: Sequence[str] | None = None) -> int:
    arguments = sys.argv[1:] if argv is None else list(argv)
    named = arguments[0] if arguments and arguments[0] in COMMANDS else None
    command_line = parser(named)
    options, unknown = command_line.parse_known_args(arguments)
    if unknown:  # refused by the command's own parser, which names the command
        command_parser(command_line, options.command).error(f"unrecognized arguments: {' '.join(unknown)}")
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
