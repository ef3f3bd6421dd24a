"""The report's data: the strategy it plays, and the chances it sets beside its own."""
import sys
import types

from tabletop.odds import CEILING_LABEL, ceiling, rule_set_odds
from tabletop.report import data
from tabletop.rules import SYSTEMS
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


def test_the_systems_and_the_ceiling_stand_beside_the_reports_chance():
    settings = data.Settings(1, 20, 10, 15, street_limit=3)
    beside = data.baselines(settings, data.Solver(settings))
    assert [b.label for b in beside] == [*(rules.label for rules in SYSTEMS), CEILING_LABEL]
    *systems, top = beside
    for baseline, rules in zip(systems, SYSTEMS):
        expected = rule_set_odds(rules, *settings.amounts(), street_limit=3).probability
        assert baseline.probability == expected <= top.probability
    assert top.probability == ceiling(20, 10, 15).probability


def test_a_large_ceiling_is_left_out_unasked_and_said_so():
    settings = data.Settings(1, 60, 10, 50)
    top = data.baselines(settings, data.Solver(settings))[-1]
    assert top.probability is None and "6000 balances in cents" in top.reason


def test_each_systems_curve_is_its_exact_odds_down_to_the_first_solve_that_does_not_finish_in_time(monkeypatch):
    settings = data.Settings(1, 20, 10, 15, street_limit=3, candidates=(0.5, 2))
    units = data.curve_base_units(settings, data.SYSTEM_CURVE_POINTS)
    solved = data.system_curves(settings)
    assert [curve.system for curve in solved] == [rules.name for rules in SYSTEMS]
    for curve, rules in zip(solved, SYSTEMS):
        assert curve.base_units == units and not curve.note
        assert curve.chances == tuple(rule_set_odds(rules, unit, 20, 10, 15, street_limit=3).probability
                                      for unit in units)

    asked = []

    def slow_below_one(rules, unit, *amounts, **limits):  # a solve that takes too long under base unit 1
        asked.append(unit)
        if unit < 1:
            raise TimeoutError("stopped at the time limit")
        return rule_set_odds(rules, unit, *amounts, **limits)

    monkeypatch.setattr(data.odds_module, "rule_set_odds", slow_below_one)
    flat = data.system_curves(settings, seconds=0.5)[0]
    last = max(unit for unit in units if unit < 1)
    assert flat.chances == tuple(None if unit < 1 else chance for unit, chance in zip(units, solved[0].chances))
    assert flat.note == f"not worked out from base unit {last:g} down: its solves down to there take over 0.5 s"
    assert min(asked[:len(units)]) == last  # nothing below the first solve that did not finish was tried


def test_without_a_time_limit_the_systems_share_the_reports_unasked_seconds(monkeypatch):
    # A clock that moves 3 s at each reading: three systems start within the 10 s, the rest are left out.
    readings = iter(range(0, 300, 3))
    monkeypatch.setattr(data, "time", types.SimpleNamespace(monotonic=lambda: next(readings)))
    monkeypatch.setattr(data.odds_module, "UNASKED_SYSTEM_SECONDS", 10)
    settings = data.Settings(1, 20, 10, 15, street_limit=3)
    *systems, top = data.baselines(settings, data.Solver(settings))
    assert [b.probability is not None for b in systems] == [True] * 3 + [False] * (len(SYSTEMS) - 3)
    assert {b.reason for b in systems[3:]} == {
        "not worked out within the 10 s the report gives the classic systems (a time limit lets it try longer)"}
    assert top.probability == ceiling(20, 10, 15).probability
