"""Entry point of the ``trio-tempo`` command; the commands live in ``tabletop.commands``."""

import sys

from .commands import main, parser

__all__ = ["main", "parser"]

if __name__ == "__main__":
    sys.exit(main())
