"""``trio-tempo install DIR``: the installer's patch applied to a host web folder, both files or neither."""

from __future__ import annotations

import argparse

from .common import FORMATTER
from .host_folder import add_folder_options, change_folder


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("install", help="patch a host web folder", formatter_class=FORMATTER,
                                   description="Applies the installer's patch to the host web folder DIR: its "
                                               "index.html and scripts.js are checked first and changed both "
                                               "or neither.")
    add_folder_options(parser, "show what would be added; change nothing")
    parser.set_defaults(run=run)


def run(options: argparse.Namespace) -> int:
    from ..installer import patch_folder

    return change_folder(options, patch_folder, {"added": "would add"})
