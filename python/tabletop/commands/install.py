"""``trio-tempo install DIR``: the installer's patch applied to a host web folder, both files or neither."""

from __future__ import annotations

import argparse
from pathlib import Path

from .common import FORMATTER, CommandError, add_output_options, message, result


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("install", help="patch a host web folder", formatter_class=FORMATTER,
                                   description="Applies the installer's patch to the host web folder DIR: its "
                                               "index.html and scripts.js are checked first and changed both "
                                               "or neither.")
    add_folder_options(parser, "show what would be added; change nothing")
    parser.set_defaults(run=run)


def add_folder_options(parser: argparse.ArgumentParser, dry_run_help: str) -> None:
    parser.add_argument("folder", metavar="DIR", help="the host's web folder")
    parser.add_argument("--dry-run", action="store_true", help=dry_run_help)
    add_output_options(parser)


def host_folder(options: argparse.Namespace) -> Path:
    folder = Path(options.folder)
    if not folder.is_dir():
        raise CommandError(f"{folder} is not a folder")
    return folder


def run(options: argparse.Namespace) -> int:
    from ..installer import InstallError, patch_folder

    try:
        outcome = patch_folder(host_folder(options), dry_run=options.dry_run)
    except InstallError as error:
        raise CommandError(str(error)) from None
    show(options, outcome, {"added": "would add"} if options.dry_run else {})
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
