"""``trio-tempo install DIR``: the installer's patch applied to a host web folder."""

from __future__ import annotations

import argparse
from pathlib import Path

from .common import FORMATTER, CommandError


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("install", help="patch a host web folder", formatter_class=FORMATTER,
                                   description="Applies the installer's patch to the host web folder "
                                               "DIR (its index.html and scripts.js).")
    parser.add_argument("folder", metavar="DIR", help="the host's web folder")
    parser.add_argument("--output", default="out", help=argparse.SUPPRESS)
    parser.set_defaults(run=run)


def run(options: argparse.Namespace) -> int:
    from ..installer import patch_folder

    folder = Path(options.folder)
    if not folder.is_dir():
        raise CommandError(f"{folder} is not a folder")
    try:
        steps, printed = patch_folder(folder)
    except RuntimeError as error:
        raise CommandError(str(error)) from None
    for line in printed:
        print(f"installer: {line}")
    for step in steps:
        print(f"{step.state:<15}  {step.description} ({step.file_name})")
    return 0 if all(step.state != "not added" for step in steps) else 1
