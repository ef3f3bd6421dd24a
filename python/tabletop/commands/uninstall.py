"""``trio-tempo uninstall DIR``: the installer's snippets taken out of a host web folder again."""

from __future__ import annotations

import argparse

from .common import FORMATTER
from .host_folder import add_folder_options, change_folder


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("uninstall", help="take the patch out of a host web folder",
                                   formatter_class=FORMATTER,
                                   description="Takes the strategy's menu entry, progression menu and toggle "
                                               "function out of the host web folder DIR with the installer's "
                                               "own block-deletion functions, both files or neither.")
    add_folder_options(parser, "show what would be removed; change nothing")
    parser.set_defaults(run=run)


def run(options: argparse.Namespace) -> int:
    from ..installer import unpatch_folder

    return change_folder(options, unpatch_folder, {"removed": "would remove"})
