"""The report's data: the strategy it plays sees the host of the report's own table."""
import sys
import types

from tabletop.report import data
from tabletop.table import Table


def test_the_reports_strategy_is_bound_to_its_own_tables_host(strategy, monkeypatch):
    # Put back what the module's namespace holds, for the tests that read it after this one.
    for name in ("Spin_Pilot", "Zuze_Rerar", "time"):
        monkeypatch.setattr(strategy, name, getattr(strategy, name))
    # A process that loaded the module with other host modules bound them in its namespace.
    strategy.Spin_Pilot = types.ModuleType("Spin_Pilot")
    strategy.Zuze_Rerar = types.ModuleType("Zuze_Rerar")
    strategy = data._strategy(Table(100))
    assert strategy.Spin_Pilot is sys.modules["Spin_Pilot"]
    assert strategy.Zuze_Rerar is sys.modules["Zuze_Rerar"]
