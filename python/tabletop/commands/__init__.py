"""The ``trio-tempo`` command: play, estimate and install on the simulated table.

Each command is a module of this package (see ``common`` for what a command
module exposes); the command line is built from ``COMMANDS`` in this order.
"""

from __future__ import annotations

import argparse
import sys
from collections.abc import Sequence

from . import best_unit, install, odds, play
from .common import FORMATTER, CommandError

COMMANDS = (play, odds, best_unit, install)

DESCRIPTION = "Play, estimate and install on the simulated table."


def parser() -> argparse.ArgumentParser:
    main_parser = argparse.ArgumentParser(prog="trio-tempo", description=DESCRIPTION, formatter_class=FORMATTER)
    subparsers = main_parser.add_subparsers(dest="command", required=True, metavar="command")
    for command in COMMANDS:
        command.add_parser(subparsers)
    return main_parser


def main(argv: Sequence[str] | None = None) -> int:
    options = parser().parse_args(argv)
    try:
        return options.run(options)
    except CommandError as error:
        print(f"trio-tempo {options.command}: error: {error}", file=sys.stderr)
        return error.status
