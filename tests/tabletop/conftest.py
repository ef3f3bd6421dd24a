import sys
from pathlib import Path

import pytest

# The companion package may not be installed (the native build is separate):
# fall back to the source tree.
try:
    import tabletop  # noqa: F401
except ImportError:
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "python"))

from tabletop import Table, VirtualClock  # noqa: E402


@pytest.fixture
def clock() -> VirtualClock:
    return VirtualClock()


@pytest.fixture
def make_table(tmp_path, clock):
    def make(initial_balance=100, **options) -> Table:
        options.setdefault("clock", clock)
        options.setdefault("output_dir", tmp_path / "out")
        return Table(initial_balance, **options)

    return make
