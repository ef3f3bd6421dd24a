"""What ``backtest`` and ``play --runs`` share: the options of a live run, and the report of many runs.

The report: one line per run and the overall figures on standard output (or
one JSON document), and in a folder of its own under ``--output``:
``runs.csv`` (one row per run), ``summary.json`` (everything printed) and
``running_net.png`` (the net of the runs so far, each run from a fresh
balance, run after run). ``--quiet`` leaves the rows out of what is printed;
they are in ``runs.csv``.
"""

from __future__ import annotations

import argparse
import csv
import dataclasses
import json
import sys
from collections.abc import Iterator
from pathlib import Path
from typing import Any

from ..ladder import GOAL_END
from ..live_chart import draw_running_net
from ..recording import Recording, RecordingError, read_numbers
from ..rules import LIVE, SYSTEMS, RuleSet
from ..runs import Overall, RunFigures, RunSettings
from ..table import DEFAULT_CHIPS, DEFAULT_MAX_BETS, HISTORY_SEED_LENGTH
from ..wording import counted
from .common import (
    EXIT_INTERRUPTED,
    CommandError,
    ProgressLine,
    add_rules,
    add_settings,
    add_table,
    answered,
    bad_option,
    folded,
    positive_amount,
    result,
    rules_in_words,
)
from .solving import add_line_option

RUNNING_NET_CHART = "running_net.png"
RUN_FIELDS = ("run", "end", "outcome", "stop", "brief", "spins", "net", "worst_drawdown", "largest_stake",
              "first_number", "numbers_used")


def add_run_options(parser: argparse.ArgumentParser, *, seed: bool = True,
                    rule_sets: tuple[RuleSet, ...] = (*LIVE, *SYSTEMS)) -> None:
    """The settings of a run (a live run's, or a classic system's) and of its table."""
    add_settings(parser, seed=seed)
    add_table(parser)
    add_rules(parser, "rule set played (Trio Tempo's live run, or a classic system)", choices=rule_sets)
    add_line_option(parser)
    parser.add_argument("--chips", type=positive_amount, nargs="+", default=list(DEFAULT_CHIPS),
                        help="chip denominations of the table")
    parser.add_argument("--max-bets", type=positive_amount, nargs=7, default=list(DEFAULT_MAX_BETS),
                        metavar="MAX", help="table maximums: straight, split, street, corner, six line, "
                                              "dozen, even chance")
    parser.add_argument("--street-limit", type=positive_amount, default=None,
                        help="the table's street maximum, the live runs' third stop: the third of --max-bets "
                             f"(default: {DEFAULT_MAX_BETS[2]:g})")
    parser.add_argument("--to-addr", default="player@localhost", help="recipient of the report e-mail")
    parser.add_argument("--host-version", default="tabletop", help="host version passed to the chip operations")


def add_recording_options(parser: argparse.ArgumentParser) -> None:
    parser.add_argument("--column", help="the column of a CSV recording that holds the numbers "
                                         "(needed when its header names more than one)")


def table_maximums(options: argparse.Namespace) -> None:
    """--street-limit into the table's maximums (--max-bets), which may not give another."""
    if options.street_limit is None:
        return
    given = options.max_bets[2]
    if given != DEFAULT_MAX_BETS[2] and given != options.street_limit:
        raise bad_option("--street-limit", f"{options.street_limit:g} is the street maximum, the third of "
                                           f"--max-bets, which gives {given:g}: give one of them")
    options.max_bets = [*options.max_bets[:2], options.street_limit, *options.max_bets[3:]]


def run_settings(options: argparse.Namespace) -> RunSettings:
    return RunSettings(options.base_unit, options.balance, options.goal, options.max_loss, options.rules.progression,
                       options.casino, options.table, options.currency, options.to_addr, options.host_version)


def money(value: float | None) -> str:
    return "-" if value is None else f"{value:+.2f}"


RUN_COLUMNS = ("run", "end", "spins", "net", "drawdown", "largest", "why")


def runs_table(runs: list[RunFigures]) -> list[str]:
    """The table of runs: a header, then a line a run, each column as wide as its widest entry."""
    def amount(value: float | None, text: str = "{:.2f}") -> str:
        return "-" if value is None else text.format(value)

    rows = [list(RUN_COLUMNS)] + [
        [str(run.number), run.end, str(run.spins), amount(run.net, "{:+.2f}"), amount(run.worst_drawdown),
         amount(run.largest_stake), run.brief] for run in runs]
    widths = [max(len(row[column]) for row in rows) for column in range(len(RUN_COLUMNS))]
    left = {1, 6}  # words to the left, numbers to the right
    return ["  ".join(text.ljust(width) if column in left else text.rjust(width)
                     for column, (text, width) in enumerate(zip(row, widths))).rstrip()
            for row in rows]


def run_lines(options: argparse.Namespace, runs: list[RunFigures]) -> list[str]:
    """A line for each run, under its header; none with --quiet (runs.csv holds them)."""
    return [] if getattr(options, "quiet", False) else runs_table(runs)


class RunsSoFar:
    """Where many runs are: how many played, how they ended, their net so far, tallied as each run ends (the
    progress line reads it after every run: summing all the runs each time would be quadratic)."""

    def __init__(self, wanted: int) -> None:
        self.wanted, self.played, self.won, self.net_cents = wanted, 0, 0, 0

    def add(self, run: RunFigures) -> str:
        """Counts ``run`` in, and answers the progress line."""
        self.played += 1
        self.won += run.end == GOAL_END
        self.net_cents += 0 if run.net is None else round(100 * run.net)
        return f"run {self.played} of {self.wanted}: {self.won} won, net {self.net_cents / 100:+,.2f}"


def overall_lines(total: Overall, *, maximum: str = "street") -> list[str]:
    """The overall figures; ``maximum`` names the table's maximum that binds the runs' stakes ("street", or
    "even-chance" for a classic system on red)."""
    stopped = total.street_maximum if maximum == "street" else total.even_chance_maximum
    return [f"runs      {total.runs}: won {total.won}, lost {total.lost}, "
            f"stopped at the {maximum} maximum {stopped}"
            + (f", unfinished {total.unfinished}" if total.unfinished else ""),
            f"net       {money(total.total_net)} over all runs" if total.total_net is not None
            else "net       not known: the simulated run answers only whether it reached its goal",
            f"streak    at most {counted(total.longest_losing_streak, 'lost run')} in a row"]


def write_report(folder: Path, document: dict[str, Any], runs: list[RunFigures], initial_balance: float,
                 title: str, *, chart: bool = True) -> dict[str, str | None]:
    """runs.csv, summary.json and (where the runs have balances, unless ``chart`` is false) running_net.png in
    ``folder``; answers the paths."""
    runs_csv = folder / "runs.csv"
    with runs_csv.open("w", newline="", encoding="utf-8") as stream:
        writer = csv.writer(stream)
        writer.writerow(RUN_FIELDS)
        for run in runs:
            writer.writerow(["" if value is None else value for value in (
                run.number, run.end, run.outcome, run.stop, run.brief, run.spins, run.net, run.worst_drawdown,
                run.largest_stake, run.first_number, run.numbers_used)])
    drawn = None
    if chart and runs and all(run.net is not None for run in runs):
        drawn = folder / RUNNING_NET_CHART
        draw_running_net(drawn, initial_balance, [list(run.balances) for run in runs], title)
    files = {"folder": str(folder), "runs": str(runs_csv), "summary": str(folder / "summary.json"),
             "chart": str(drawn) if drawn else None}
    (folder / "summary.json").write_text(json.dumps({**document, "files": files}, indent=2) + "\n",
                                         encoding="utf-8")
    return files


def runs_document(runs: list[RunFigures], total: Overall) -> dict[str, Any]:
    return {"runs": [{name: value for name, value in dataclasses.asdict(run).items() if name != "balances"}
                     for run in runs],
            "overall": dataclasses.asdict(total)}


def show(options: argparse.Namespace, document: dict[str, Any], lines: list[str], files: dict[str, str | None]
         ) -> None:
    lines = [*lines, f"folder    {files['folder']}", f"csv       {files['runs']}",
             *([f"chart     {files['chart']}"] if files["chart"] else [])]
    result(options, {**document, "files": files}, lines)


def live_seeded_runs(options: argparse.Namespace, folder: Path) -> Iterator[RunFigures]:
    """N live runs on fresh tables seeded SEED, SEED+1, ..."""
    from ..runs import play_live
    from ..table import Table
    from .common import load_strategy

    settings = run_settings(options)
    for index in range(options.runs):
        table = Table(options.balance, seed=options.seed + index, chips=options.chips,
                      max_bets=options.max_bets, output_dir=folder)
        yield play_live(load_strategy(table), table, settings, index + 1)


def exact_chance(options: argparse.Namespace) -> float:
    """The exact chance of the goal under the runs' rules (their table maximum included)."""
    from ..odds import exact_odds

    return exact_odds(options.base_unit, options.balance, options.goal, options.max_loss,
                      **options.rules.solved_with(options.max_bets[2])).probability


def many_runs(options: argparse.Namespace, output: Path) -> int:
    """``play --runs N``: N live runs (or runs of a classic system) on fresh seeded tables, with the exact
    probability beside the observed rate."""
    from ..odds import wilson_interval
    from ..runs import overall
    from ..table import Table
    from . import system_play
    from .checks import check_table
    from .common import new_run_folder

    system = options.rules.system is not None
    if system:
        system_play.check_system_options(options)
    else:
        check_table(options, Table(options.balance, chips=options.chips, max_bets=options.max_bets))
    folder = new_run_folder("--output", output, prefix="runs-")
    runs: list[RunFigures] = []
    progress = ProgressLine(sys.stderr, options.quiet)
    so_far = RunsSoFar(options.runs)
    try:
        for figures in (system_play.seeded_runs if system else live_seeded_runs)(options, folder):
            runs.append(figures)
            progress.show(so_far.add(runs[-1]))
    except KeyboardInterrupt:
        interrupted = True
    else:
        interrupted = False
    finally:
        progress.finish()
    if not runs:
        raise CommandError("interrupted before the first run ended", EXIT_INTERRUPTED)
    total = overall(runs)
    # The runs played are kept whatever becomes of the exact figure.
    try:
        probability: float | None = (system_play.exact_chance if system else exact_chance)(options)
        missing = ""
    except KeyboardInterrupt:
        probability, missing, interrupted = None, "interrupted", True
    except (ValueError, MemoryError, TimeoutError) as error:
        probability, missing = None, str(error)
    low, high = wilson_interval(total.won, total.runs)
    rules = system_play.rules_in_words(options) if system else rules_in_words(options.rules, options.max_bets[2])
    lines = [
        *run_lines(options, runs), *overall_lines(total, maximum=maximum_of(options)),
        f"observed  {100 * total.won / total.runs:.2f} % reached the goal "
        f"(95% interval {100 * low:.2f} % to {100 * high:.2f} %)",
        *([f"exact     {100 * probability:.2f} % reach the goal ({rules})"] if probability is not None
          else folded("exact     not available: ", missing, 10))]
    document = {**runs_document(runs, total), "interrupted": interrupted,
                "observed": {"rate": total.won / total.runs, "interval": [low, high]},
                "exact": {"rules": options.rules.name, "rules_in_words": rules, "probability": probability,
                          **({"reason": missing} if probability is None else {})},
                "seeds": [options.seed, options.seed + options.runs - 1]}
    files = write_report(folder, document, runs, options.balance,
                         f"{options.runs} runs, {options.rules.label}, base unit {options.base_unit:.2f}, "
                         f"seeds {options.seed} to {options.seed + options.runs - 1}", chart=not options.no_chart)
    show(options, document, lines, files)
    done = "before the exact figure" if len(runs) == options.runs else f"after {len(runs)} of {options.runs} runs"
    return finish(options, interrupted, f"interrupted {done}", complete=probability is not None)


def maximum_of(options: argparse.Namespace) -> str:
    """The table's maximum that binds the runs' stakes, as the overall figures name it."""
    from ..system_runs import maximum_name
    from ..systems import SYSTEMS

    return "street" if options.rules.system is None else maximum_name(SYSTEMS[options.rules.system])


def finish(options: argparse.Namespace, interrupted: bool, text: str, *, complete: bool = True) -> int:
    """The exit status of many runs, and the line that says they were cut short."""
    if not interrupted:
        return answered(complete)
    print(f"trio-tempo {options.command}: {text}", file=sys.stderr)
    return EXIT_INTERRUPTED


REPLAY_LENGTH = HISTORY_SEED_LENGTH + 1  # the history the first street choice reads, and one spin


def recording(options: argparse.Namespace, path: str, *, needed: int) -> Recording:
    """The recorded numbers, at least ``needed`` of them, checked whole and read again as they are played."""
    try:
        numbers = read_numbers(path, column=options.column)
    except RecordingError as error:
        raise CommandError(str(error)) from None
    if len(numbers) < needed:
        raise CommandError(f"{path}: {counted(len(numbers), 'number')} recorded; a replay needs at least {needed}: the "
                           f"{HISTORY_SEED_LENGTH} results the first street choice reads, then the spins")
    return numbers
