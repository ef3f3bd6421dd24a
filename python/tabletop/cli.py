"""Entry point of the ``trio-tempo`` command; the commands live in ``tabletop.commands``."""

import os
import sys

# Every command loads the strategy module, which loads the numeric library; it
# would start a thread per core for work it never does here. Its pool is sized
# when the library is loaded, so this comes before any import that loads it.
THREAD_POOL_SETTINGS = ("OPENBLAS_NUM_THREADS", "OMP_NUM_THREADS", "MKL_NUM_THREADS")
for _name in THREAD_POOL_SETTINGS:
    os.environ.setdefault(_name, "1")

from .commands import main, parser  # noqa: E402

__all__ = ["main", "parser"]

if __name__ == "__main__":
    sys.exit(main())
