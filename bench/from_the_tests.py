"""What the benchmarks take from the tests, all in this one module: the oracles and set-ups the tests hold the
code to, so that a benchmark times exactly what the tests check, and a change to one of them shows here first.

No other benchmark reaches into ``tests/``. The host's modules that ``import Trio_Tempo`` needs come from the
package itself (``host_modules``), not from the tests' recording host.
"""
import sys
from pathlib import Path

TESTS = Path(__file__).resolve().parents[1] / "tests"
sys.path[:0] = [str(TESTS), str(TESTS / "native"), str(TESTS / "odds"), str(TESTS / "strategy")]

import kernel_shim  # noqa: E402  (the kernels' ctypes shim, built to time the kernels on their own)
from long_solve import BEYOND_REACH  # noqa: E402  (a setting whose solve takes minutes)
from random_draws import CountingDraws  # noqa: E402
from reference import Trio_Tempo_Percentage as transcribed_percentage  # noqa: E402
from reference import Trio_Tempo_Simulator as transcribed_simulator  # noqa: E402
from test_responsiveness import LONG_CALLS, SET_UP  # noqa: E402

__all__ = ["BEYOND_REACH", "LONG_CALLS", "SET_UP", "TESTS", "CountingDraws", "host_modules", "kernel_shim",
           "transcribed_percentage", "transcribed_simulator"]


def host_modules() -> None:
    """Registers the package's stand-ins for the host's modules, on a fresh table, so that the strategy
    module can be imported."""
    from tabletop import Table, install

    install(Table())
