"""What the command's tests share."""
import sys

import pytest


@pytest.fixture
def in_process(monkeypatch, strategy):
    """The command's main in this process; the host modules it binds are put back afterwards."""
    from tabletop.commands import main

    for name in ("Spin_Pilot", "Zuze_Rerar"):
        monkeypatch.setitem(sys.modules, name, sys.modules.get(name))
    for name in ("Spin_Pilot", "Zuze_Rerar", "time"):
        monkeypatch.setattr(strategy, name, getattr(strategy, name))
    return main
