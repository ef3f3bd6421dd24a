"""tabletop: a simulated roulette table standing in for the host's ``Spin_Pilot`` and ``Zuze_Rerar``.

Typical wiring of a live run on virtual time::

    clock = VirtualClock()
    table = Table(initial_balance, seed=seed, clock=clock, output_dir=out)
    table.add_observer(lambda spin: print(spin.progress_line()))
    install(table)                  # sys.modules["Spin_Pilot"], ["Zuze_Rerar"]
    import Trio_Tempo
    Trio_Tempo.time = clock         # the strategy sleeps on the table's clock
    Trio_Tempo.Trio_Tempo_Strategy(...)
"""

from .chart import LiveGraph
from .chips import ChipBreakdownError
from .clock import RealClock, VirtualClock
from .host import bind, binding_of, build_modules, install, uninstall
from .money import from_cents, to_cents
from .table import BettingClosedError, SettledSpin, StakeRefusedError, Table, TableError, street_of

__all__ = [
    "BettingClosedError",
    "ChipBreakdownError",
    "LiveGraph",
    "RealClock",
    "SettledSpin",
    "StakeRefusedError",
    "Table",
    "TableError",
    "VirtualClock",
    "bind",
    "binding_of",
    "build_modules",
    "from_cents",
    "install",
    "street_of",
    "to_cents",
    "uninstall",
]
