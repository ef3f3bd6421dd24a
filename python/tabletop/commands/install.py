"""``trio-tempo install DIR``: the installer's patch applied to a host web folder, both files or neither."""

from __future__ import annotations

import argparse

from .common import FORMATTER, CommandError
from .host_folder import add_folder_options, host_folder, show


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("install", help="patch a host web folder", formatter_class=FORMATTER,
                                   description="Applies the installer's patch to the host web folder DIR: its "
                                               "index.html and scripts.js are checked first and changed both "
                                               "or neither.")
    add_folder_options(parser, "show what would be added; change nothing")
    parser.set_defaults(run=run)


def run(options: argparse.Namespace) -> int:
    from ..installer import InstallError, patch_folder

    try:
        outcome = patch_folder(host_folder(options), dry_run=options.dry_run)
    except InstallError as error:
        raise CommandError(str(error)) from None
    show(options, outcome, {"added": "would add"} if options.dry_run else {})
    return 0
