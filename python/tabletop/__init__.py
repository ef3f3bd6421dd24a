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


from __future__ import annotations

import importlib
from typing import Any

# Loaded on first use, so that importing the command (tabletop.cli) loads
# nothing heavy before it has set up the process: the chart's library pulls
# in the numeric one, whose thread pool is sized when it is loaded.
_HOMES = {
    "LiveGraph": "live_chart",
    "ChipBreakdownError": "chips",
    "RealClock": "clock",
    "VirtualClock": "clock",
    "bind": "host",
    "binding_of": "host",
    "build_modules": "host",
    "install": "host",
    "uninstall": "host",
    "from_cents": "money",
    "to_cents": "money",
    "BettingClosedError": "table",
    "SettledSpin": "table",
    "StakeRefusedError": "table",
    "Table": "table",
    "TableError": "table",
    "street_of": "table",
}

__all__ = sorted(_HOMES)


def __getattr__(name: str) -> Any:
    if name not in _HOMES:
        raise AttributeError(f"module {__name__!r} has no attribute {name!r}")
    value = getattr(importlib.import_module(f".{_HOMES[name]}", __name__), name)
    globals()[name] = value
    return value


def __dir__() -> list[str]:
    return sorted({*globals(), *_HOMES})
