"""What the report shows, gathered from the library: profiles, curves, estimates, a live run.

Nothing here re-derives a figure: probabilities and distributions come from
``tabletop.odds``, estimates from the strategy module's own
``Trio_Tempo_Percentage``, the live run from ``Trio_Tempo_Strategy`` on the
simulated table.
"""

from __future__ import annotations

import contextlib
import io
import tempfile
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from typing import Any

from .. import odds as odds_module
from ..chips import ChipBreakdownError
from ..estimate import RUNS_PER_ESTIMATE, estimate_successes, is_eligible_base_unit, seeded
from ..ladder import LiveLadder
from ..ladder import Settings as LadderSettings
from ..rules import DEFAULT, RULE_SETS, SYSTEMS, TRIO_TEMPO, RuleSet, by_progression
from ..run_records import summary_of
from ..table import DEFAULT_MAX_BETS, SettledSpin, Table, TableError
from ..table_check import refused_by_table

# The progressions of Trio Tempo's rule sets (None: the simulated run), in the solver's order.
RULES = tuple(rules.progression for rules in TRIO_TEMPO)
CURVE_POINTS = 200
# A classic system's curve: fewer points, its solves being slower than Trio Tempo's.
SYSTEM_CURVE_POINTS = 50

Progress = Callable[[float], None]


def rules_name(progression: str | None, system: str | None = None) -> str:
    """The label of Trio Tempo's rule set of ``progression``, or of the classic system named ``system``."""
    return (RULE_SETS[system] if system is not None else by_progression(progression)).label


@dataclass(frozen=True)
class Settings:
    """The settings of a report; amounts as the command line gives them."""

    base_unit: float
    initial_balance: float
    goal: float
    max_loss: float
    progression: str | None = DEFAULT.progression   # the rule set of the fan, the net and the length charts
    street_limit: float = DEFAULT_MAX_BETS[2]
    candidates: tuple[float, ...] = (0.5, 1, 2, 5)
    seed: int = 0
    seconds_per_spin: float | None = None
    currency: str = "EUR"
    time_limit: float | None = None     # seconds for all the exact work of one report
    memory_limit: int | None = None     # bytes the solver may take for one setting
    threads: int | None = None          # that the runs followed spin by spin may use (None: every core)
    visits: int = 10                    # runs in the series of visits the risk figures are for
    bankroll_chance: float = 0.95       # the chance the series' bankroll is to cover every loss limit with
    # A classic system (a name of tabletop.rules' SYSTEMS) as the report's own rule set instead of
    # Trio Tempo's (``progression`` is then None): its profile is drawn and stated, its run played.
    system: str | None = None

    @property
    def rule_set(self) -> RuleSet:
        return RULE_SETS[self.system] if self.system is not None else by_progression(self.progression)

    @property
    def label(self) -> str:
        return self.rule_set.label

    def amounts(self, base_unit: float | None = None) -> tuple[float, float, float, float]:
        return (self.base_unit if base_unit is None else base_unit, self.initial_balance, self.goal, self.max_loss)

    def rules(self, progression: str | None) -> dict[str, Any]:
        """The keyword arguments that select a rule set in ``tabletop.odds``."""
        return {"progression": progression, "street_limit": None if progression is None else self.street_limit}

    def eligible(self, base_unit: float) -> bool:
        """The optimal base unit search's test of a candidate."""
        return is_eligible_base_unit(base_unit, self.initial_balance, self.goal, self.max_loss)


@dataclass(frozen=True)
class Curve:
    """The exact chance of the goal at each base unit, for one rule set (None where it cannot be had)."""

    progression: str | None
    base_units: tuple[float, ...]
    chances: tuple[float | None, ...]
    system: str | None = None     # a classic system's curve: its name (``progression`` is then None)
    note: str = ""                # why part of the curve is missing


@dataclass(frozen=True)
class Estimate:
    """One ``Trio_Tempo_Percentage`` result with its Wilson 95 % interval, as fractions."""

    base_unit: float
    percentage: float   # as the strategy module answers it
    successes: int
    runs: int
    low: float
    high: float

    @property
    def chance(self) -> float:
        return self.successes / self.runs


@dataclass(frozen=True)
class LiveRun:
    """One live run of ``Trio_Tempo_Strategy`` on the simulated table."""

    progression: str
    seed: int
    balances: tuple[float, ...]   # the run's own balance series, one per spin played and the start
    outcome: str                  # the run's outcome word
    note: str = ""                # why no run could be played, when ``balances`` is empty
    stop: str = ""                # why the run stopped, as its stop test found it

    @property
    def name(self) -> str:
        if not self.balances:
            return f"live run ({self.progression}, seed {self.seed}): {self.note}"
        return f"live run, {self.progression}, seed {self.seed}: {self.outcome} after {len(self.balances) - 1} spins"


class SettingRefused(ValueError):
    """The solver cannot work out the report's own setting."""


class Solver:
    """The library's exact figures for the settings of one report, within its time and memory limits.

    The time limit holds for all the work together: each solve gets what is left of it.
    """

    def __init__(self, settings: Settings) -> None:
        self.settings = settings
        self.deadline = None if settings.time_limit is None else time.monotonic() + settings.time_limit
        # The profiles worked out, by rules and amounts: a summary of the same setting is read from them.
        self._profiles: dict[tuple, Any] = {}

    def _limits(self) -> dict[str, Any]:
        return self.limits()

    def limits(self, unasked: float | None = None) -> dict[str, Any]:
        """What is left of the time limit (``unasked`` seconds when the report has none) and the memory limit."""
        limits: dict[str, Any] = {"memory_limit": self.settings.memory_limit}
        if self.deadline is not None:
            limits["time_limit"] = max(0.0, self.deadline - time.monotonic())
        elif unasked is not None:
            limits["time_limit"] = unasked
        return limits

    def _check_table(self, progression: str | None, base_unit: float | None) -> None:
        """A live figure of a setting the table would refuse a stake of is refused (ValueError)."""
        settings = self.settings
        refused = refused_by_table(by_progression(progression), *settings.amounts(base_unit), settings.street_limit)
        if refused is not None:
            raise ValueError(refused)

    def profile(self, progression: str | None, base_unit: float | None = None,
                progress: Progress | None = None) -> Any:
        settings = self.settings
        self._check_table(progression, base_unit)
        found = odds_module.profile(*settings.amounts(base_unit), **settings.rules(progression),
                                    seconds_per_spin=settings.seconds_per_spin, progress=progress, **self._limits(),
                                    threads=settings.threads)
        self._profiles[(progression, settings.amounts(base_unit))] = found
        return found

    def own_profile(self, progress: Progress | None = None) -> Any:
        """The profile of the report's own setting, under its rule set: Trio Tempo's, or a classic system's."""
        settings = self.settings
        if settings.system is None:
            return self.profile(settings.progression, progress=progress)
        return odds_module.rule_set_profile(settings.rule_set, *settings.amounts(), street_limit=settings.street_limit,
                                            seconds_per_spin=settings.seconds_per_spin, progress=progress,
                                            **self._limits())

    def summary(self, progression: str | None, base_unit: float) -> Any:
        """The odds, 95 % loss and median length (``odds_module.summary``), from the profile of the same
        setting when one was worked out (the same figures)."""
        known = self._profiles.get((progression, self.settings.amounts(base_unit)))
        if known is not None:
            return known
        self._check_table(progression, base_unit)
        return odds_module.summary(*self.settings.amounts(base_unit), **self.settings.rules(progression),
                                   **self._limits(), threads=self.settings.threads)

    def chance(self, progression: str | None, base_unit: float) -> float:
        self._check_table(progression, base_unit)
        return odds_module.exact_odds(*self.settings.amounts(base_unit), **self.settings.rules(progression),
                                      **self._limits()).probability


def curve_base_units(settings: Settings, points: int = CURVE_POINTS) -> tuple[float, ...]:
    """Base units on a cent grid from the smallest to the largest candidate, about ``points`` of them,
    candidates included."""
    eligible = [unit for unit in settings.candidates if settings.eligible(unit)]
    if not eligible:
        return ()
    low, high = min(eligible), max(eligible)
    step = max(1, round((high - low) * 100 / (points - 1)))
    grid = {cents / 100 for cents in range(round(low * 100), round(high * 100) + 1, step)}
    return tuple(sorted(grid | {float(unit) for unit in eligible}))


def chance_curves(settings: Settings, progress: Progress | None = None, solver: Solver | None = None) -> list[Curve]:
    """One curve per rule set over ``curve_base_units``; a live one only through the base units whose
    stakes the table takes (its chips build them)."""
    solver = solver or Solver(settings)
    units = curve_base_units(settings)
    curves = []
    for index, progression in enumerate(RULES):
        played, chances = [], []
        for point, unit in enumerate(units):
            rules = by_progression(progression)
            if refused_by_table(rules, *settings.amounts(unit), settings.street_limit) is None:
                played.append(unit)
                try:
                    chances.append(solver.chance(progression, unit))
                except (ValueError, MemoryError):  # a setting the solver cannot take: a gap in the curve
                    chances.append(None)
            if progress:
                progress((index * len(units) + point + 1) / (len(RULES) * len(units)))
        curves.append(Curve(progression, tuple(played), tuple(chances)))
    return curves


def system_curves(settings: Settings, progress: Progress | None = None, solver: Solver | None = None, *,
                  seconds: float = odds_module.UNASKED_SYSTEM_SECONDS) -> list[Curve]:
    """One curve per classic system over ``SYSTEM_CURVE_POINTS`` base units of ``curve_base_units``,
    the solves of each within ``seconds`` together (and what is left of the report's time limit). A
    system's solves grow longer as the base unit shrinks: its curve is solved from the largest base unit
    down and stops at the first solve that does not finish in what is left, the smaller base units left
    as a gap (``note`` says why)."""
    solver = solver or Solver(settings)
    units = curve_base_units(settings, SYSTEM_CURVE_POINTS)
    curves = []
    for index, rules in enumerate(SYSTEMS):
        chances: list[float | None] = [None] * len(units)
        note = ""
        deadline = time.monotonic() + seconds
        for point, at in enumerate(range(len(units) - 1, -1, -1)):
            if not note:
                limits = solver.limits(unasked=seconds)
                left = max(0.0, deadline - time.monotonic())
                limits["time_limit"] = min(left, limits.get("time_limit", left))
                try:
                    chances[at] = odds_module.rule_set_odds(rules, *settings.amounts(units[at]),
                                                            street_limit=settings.street_limit,
                                                            **limits).probability
                except TimeoutError:
                    note = (f"not worked out from base unit {units[at]:g} down: its solves down to there take "
                            f"over {seconds:g} s")
                except (ValueError, MemoryError):  # a setting the solver cannot take: a gap in the curve
                    pass
            if progress:
                progress((index * len(units) + point + 1) / (len(SYSTEMS) * len(units)))
        curves.append(Curve(None, units, tuple(chances), system=rules.name, note=note))
    return curves


def _strategy(table: Table) -> Any:
    from ..host import load_strategy

    return load_strategy(table)


def estimates(settings: Settings, progress: Progress | None = None) -> list[Estimate]:
    """``Trio_Tempo_Percentage`` at every eligible candidate, in order, the generator seeded for each:
    the estimate ``odds`` and ``best-unit`` give the same setting with the same seed."""
    strategy = _strategy(Table(settings.initial_balance))
    estimate = seeded(strategy, settings.seed)
    eligible = [unit for unit in settings.candidates if settings.eligible(unit)]
    found = []
    for index, unit in enumerate(eligible):
        rate = estimate(*settings.amounts(unit), "tabletop", True)
        successes = estimate_successes(rate)
        low, high = odds_module.wilson_interval(successes, RUNS_PER_ESTIMATE)
        found.append(Estimate(unit, rate, successes, RUNS_PER_ESTIMATE, low, high))
        if progress:
            progress((index + 1) / len(eligible))
    return found


def live_run(settings: Settings, progression: str) -> LiveRun:
    """A live run with ``progression`` on a seeded simulated table with the street limit; its
    files go to a folder that is removed afterwards and its printed lines are kept quiet."""
    max_bets = list(DEFAULT_MAX_BETS)
    max_bets[2] = settings.street_limit
    ladder = LiveLadder(LadderSettings(*settings.amounts(), progression))
    with tempfile.TemporaryDirectory(prefix="trio-tempo-report-") as folder:
        table = Table(settings.initial_balance, seed=settings.seed, max_bets=max_bets, output_dir=folder)
        def follow(spin: SettledSpin) -> None:  # the ladder knows why the run stops
            if spin.staked_cents:
                ladder.settle(hit=spin.payout_cents > 0)

        table.add_observer(follow)
        strategy = _strategy(table)
        try:
            with contextlib.redirect_stdout(io.StringIO()):
                strategy.Trio_Tempo_Strategy("tabletop", "table-1", settings.currency, *settings.amounts(),
                                             progression, "player@localhost", "tabletop", False)
        except (TableError, ChipBreakdownError) as error:
            return LiveRun(progression, settings.seed, (), "", f"not played: {error}")
        balances = tuple(float(balance) for balance in table.reports.series[-1])
        return LiveRun(progression, settings.seed, balances, str(summary_of(table.reports.records[-1])["outcome"]),
                       stop=ladder.stop_reason(settings.street_limit) or "")


def system_live_run(settings: Settings) -> LiveRun:
    """The report's classic system played on a seeded simulated table with the street limit (its wheel
    the live run's of the same seed), its files nowhere."""
    from ..runs import RunSettings
    from ..system_runs import SystemOnTable
    from ..systems import system_named

    max_bets = list(DEFAULT_MAX_BETS)
    max_bets[2] = settings.street_limit
    with tempfile.TemporaryDirectory(prefix="trio-tempo-report-") as folder:
        table = Table(settings.initial_balance, seed=settings.seed, max_bets=max_bets, output_dir=folder)
        run = SystemOnTable(system_named(settings.system),
                            RunSettings(*settings.amounts(), settings.system, currency=settings.currency), table)
        run.play()
        return LiveRun(settings.label, settings.seed, (float(settings.initial_balance), *run.balances),
                       run.outcome(), stop=run.stop().text)


@dataclass(frozen=True)
class Comparison:
    """One cell of the comparison of rule sets and base units: the solver's profile, or why there is none."""

    progression: str | None
    base_unit: float
    solved: Any   # a Summary (or the profile of the same setting), or the reason as text


def comparison(settings: Settings, progress: Progress | None = None,
               solver: Solver | None = None) -> list[Comparison]:
    """Every rule set at every eligible candidate, from the solver's summaries."""
    solver = solver or Solver(settings)
    eligible = [unit for unit in settings.candidates if settings.eligible(unit)]
    rows = []
    for index, (progression, unit) in enumerate((p, u) for p in RULES for u in eligible):
        try:
            solved = solver.summary(progression, unit)
        except (ValueError, MemoryError) as error:
            solved = str(error).splitlines()[0] or type(error).__name__
        rows.append(Comparison(progression, unit, solved))
        if progress:
            progress((index + 1) / (len(RULES) * len(eligible)))
    return rows


@dataclass(frozen=True)
class Baseline:
    """A chance of the goal set beside the report's own: a classic system's, or the ceiling."""

    label: str
    probability: float | None
    reason: str = ""  # why there is no figure


def baselines(settings: Settings, solver: Solver, progress: Progress | None = None) -> list[Baseline]:
    """Every classic system at the report's base unit, bankroll, goal and loss limit, then the ceiling.

    Without a time limit of the report's, the systems share ``UNASKED_SYSTEM_SECONDS`` between them, one
    after another: a side note of the page, they never take more than that however many are slow."""
    found = []
    unasked_end = None if settings.time_limit is not None else time.monotonic() + odds_module.UNASKED_SYSTEM_SECONDS
    unasked = (f"not worked out within the {odds_module.UNASKED_SYSTEM_SECONDS:g} s the report gives the classic "
               f"systems (a time limit lets it try longer)")

    def stepped(done: int) -> Progress:
        """Progress within the solve after ``done`` others (the systems, then the ceiling)."""
        def solving(fraction: float) -> None:
            if progress:
                progress((done + fraction) / (len(SYSTEMS) + 1))

        return solving

    for index, rules in enumerate(SYSTEMS):
        solving = stepped(index)
        left = None if unasked_end is None else unasked_end - time.monotonic()
        if left is not None and left <= 0:
            found.append(Baseline(rules.label, None, unasked))
            continue
        try:
            odds = odds_module.rule_set_odds(rules, *settings.amounts(), street_limit=settings.street_limit,
                                             progress=solving, **solver.limits(unasked=left))
            found.append(Baseline(rules.label, odds.probability))
        except TimeoutError as error:
            found.append(Baseline(rules.label, None, unasked if left is not None else str(error).splitlines()[0]))
        except (ValueError, MemoryError) as error:
            found.append(Baseline(rules.label, None, str(error).splitlines()[0]))
        solving(1.0)
    balances = odds_module.ceiling_balances(*settings.amounts()[1:])
    if balances > odds_module.UNASKED_CEILING_BALANCES and settings.time_limit is None:
        found.append(Baseline(odds_module.CEILING_LABEL, None,
                              f"not worked out ({balances} balances in cents to search; a time limit lets it try)"))
    else:
        try:
            top = odds_module.ceiling(*settings.amounts()[1:], progress=stepped(len(SYSTEMS)), **solver.limits())
            found.append(Baseline(odds_module.CEILING_LABEL, top.probability))
        except (TimeoutError, ValueError, MemoryError) as error:
            found.append(Baseline(odds_module.CEILING_LABEL, None, str(error).splitlines()[0]))
    if progress:
        progress(1.0)
    return found


@dataclass
class ReportData:
    settings: Settings
    profile: Any
    live_run: LiveRun | None
    curves: list[Curve]
    estimates: list[Estimate]
    comparison: list[Comparison]
    version: str
    written: str                  # date and time of writing
    notes: list[str] = field(default_factory=list)
    visits: Any = None            # the risk over a series of visits (``tabletop.visits.Visits``)
    baselines: list[Baseline] = field(default_factory=list)
    explanation: Any = None       # how Trio Tempo bets for the setting (``tabletop.explain.Explanation``)


def summary_figures(profile: Any) -> dict[str, float]:
    """The figures the page's summary states of how runs go, by name, as the solver gives them."""
    odds = profile.odds
    figures = {
        "chance_of_goal": odds.probability,
        "ends_goal": odds.ends.goal,
        "ends_loss_limit": odds.ends.loss_limit,
        "ends_street_limit": odds.ends.street_limit,
        "expected_net": odds.expected_net,
        "expected_staked": odds.expected_staked,
        "p_net_positive": profile.p_net_positive,
        "loss_95": profile.loss_95,
        "length_median": profile.length_median,
        "length_median_hours": profile.length_median_hours,
        "seconds_per_spin": profile.seconds_per_spin,
    }
    if profile.settings["progression"] is None and profile.settings["street_limit"] is None:
        del figures["ends_street_limit"]  # no table limit binds it: the simulated run, a system on red
    return figures


def risk_figures(profile: Any, visits: Any = None) -> dict[str, float]:
    """The figures the page's summary states of what a run risks, and a series of visits when given."""
    figures = {
        "largest_stake": profile.largest_stake,
        "largest_stake_chance": profile.largest_stake_chance,
        "stake_95": profile.stake_95,
        "p_net_negative": profile.p_net_negative,
        "mean_loss": profile.mean_loss,
        "worst_net": profile.worst_net,
        "worst_net_chance": profile.worst_net_chance,
        "loss_per_hour": profile.loss_per_hour,
    }
    if visits is not None:
        figures.update({
            "visits": visits.runs,
            "visits_any_at_loss_limit": visits.any_at_loss_limit,
            "visits_expected_net": visits.expected_net,
            "visits_bankroll": visits.bankroll,
            "visits_bankroll_chance": visits.bankroll_chance,
            **{f"in_a_row_{n}": chance for n, chance in visits.in_a_row},
        })
    return figures


class Stages:
    """Progress through the stages of gathering, as one fraction for a progress line."""

    def __init__(self, weights: dict[str, float], report: Callable[[str, float], None] | None) -> None:
        self.weights = weights
        self.total = sum(weights.values())
        self.report = report
        self.done = 0.0

    def stage(self, name: str) -> Progress:
        start = self.done
        weight = self.weights[name]
        self.done += weight

        def progress(fraction: float) -> None:
            if self.report:
                self.report(name, (start + weight * min(1.0, max(0.0, fraction))) / self.total)

        progress(0.0)
        return progress


# Rough shares of the time each stage takes, for one progress figure.
GATHER_WEIGHTS = {"solving the setting": 3.0, "chance by base unit": 4.0, "1000-run estimates": 2.0,
                  "comparing rule sets": 3.0, "the classic systems and the ceiling": 2.0,
                  "playing the live run": 1.0}


def gather(settings: Settings, version: str, written: str,
           report: Callable[[str, float], None] | None = None) -> ReportData:
    """Everything the page shows, from the library; ``report(stage, fraction)`` hears the progress."""
    stages = Stages(GATHER_WEIGHTS, report)
    solver = Solver(settings)
    try:
        found = solver.own_profile(stages.stage("solving the setting"))
    except (ValueError, MemoryError) as error:
        raise SettingRefused(str(error)) from None
    curves = chance_curves(settings, stages.stage("chance by base unit"), solver)
    scores = estimates(settings, stages.stage("1000-run estimates"))
    rows = comparison(settings, stages.stage("comparing rule sets"), solver)
    systems = baselines(settings, solver, stages.stage("the classic systems and the ceiling"))
    stages.stage("playing the live run")
    if settings.system is not None:
        run = system_live_run(settings)
    else:
        run = live_run(settings, settings.progression or DEFAULT.progression)
    notes = []
    if settings.system is not None:
        notes.append(f"The setting's own rule set is a classic system ({settings.label}): its figures, charts and "
                     "run are the system's; the chance curves, the estimates and the comparison are Trio Tempo's "
                     "rule sets' at the same bankroll, goal and loss limit.")
    elif settings.progression is None:
        notes.append("The simulated run is not played at a table: the live run drawn over its fan plays "
                     f"the rules of the {DEFAULT.label}.")
    if not run.balances:
        notes.append(f"No live run is drawn: {run.note}.")
    if not any(settings.eligible(unit) for unit in settings.candidates):
        notes.append("No candidate base unit is at most the goal, the balance and the loss limit: nothing to "
                     "compare or estimate.")
    from ..explain import explanation
    from ..visits import of_profile

    series = of_profile(found, settings.visits, settings.bankroll_chance)
    told = None if settings.system else explanation(*settings.amounts(), progression=settings.progression,
                                                    label=settings.label, street_limit=settings.street_limit,
                                                    solved=found)
    return ReportData(settings, found, run, curves, scores, rows, version, written, notes, series, systems, told)
