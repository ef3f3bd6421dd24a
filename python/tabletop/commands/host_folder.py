"""What ``install`` and ``uninstall`` share: the host folder they are given and how they show what was done."""

from __future__ import annotations

import argparse
import sys
from collections.abc import Callable
from pathlib import Path
from typing import Any

from .common import EXIT_INTERRUPTED, CommandError, add_output_options, folded, message, result


def add_folder_options(parser: argparse.ArgumentParser, dry_run_help: str) -> None:
    parser.add_argument("folder", metavar="DIR", help="the host's web folder")
    parser.add_argument("--dry-run", action="store_true", help=dry_run_help)
    add_output_options(parser)


def host_folder(options: argparse.Namespace) -> Path:
    folder = Path(options.folder)
    if not folder.is_dir():
        raise CommandError(f"{folder} is not a folder")
    return folder


def change_folder(options: argparse.Namespace, change: Callable[..., Any], dry_run_wording: dict[str, str]) -> int:
    """The change made (or, with --dry-run, shown) and its steps shown; one made as an interruption came is
    shown too, and says so, exiting as an interrupted command does."""
    from ..installer import InstallError, InterruptedAfterChange

    try:
        outcome = change(host_folder(options), dry_run=options.dry_run)
    except InstallError as error:
        raise CommandError(str(error)) from None
    except InterruptedAfterChange as interruption:
        show(options, interruption.outcome, {})
        print(*folded(f"trio-tempo {options.command}: ", str(interruption), 2), sep="\n", file=sys.stderr)
        return EXIT_INTERRUPTED
    show(options, outcome, dry_run_wording if options.dry_run else {})
    return 0


def show(options: argparse.Namespace, outcome, wording: dict[str, str]) -> None:
    """Each step's state (worded for a dry run) and what the installer printed, as the result."""
    for line in outcome.printed:
        message(options, f"installer: {line}")
    states = [(wording.get(step.state, step.state), step) for step in outcome.steps]
    document = {"dry_run": options.dry_run, "changed": outcome.changed,
                "steps": [{"state": state, "description": step.description, "file": step.file_name}
                          for state, step in states]}
    result(options, document, [f"{state:<15}  {step.description} ({step.file_name})" for state, step in states])
