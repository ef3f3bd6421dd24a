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
import itertools
import json
import sys
from collections.abc import Iterable, Iterator
from pathlib import Path
from typing import Any

from ..live_chart import RunningNet, draw_running_net
from ..recording import Recording, RecordingError, read_numbers
from ..rules import LIVE, SYSTEMS, RuleSet
from ..run_records import writing
from ..runs import Overall, RunFigures, RunSettings, Tally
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
RUNS_CSV = "runs.csv"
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


def runs_table(runs: Iterable[RunFigures]) -> Iterator[str]:
    """The table of runs: a header, then a line a run, each column as wide as its widest entry. ``runs`` is
    gone through twice (the widths, then the lines): a list, or a RunsLog reading its runs back."""
    def amount(value: float | None, text: str = "{:.2f}") -> str:
        return "-" if value is None else text.format(value)

    def cells(run: RunFigures) -> list[str]:
        return [str(run.number), run.end, str(run.spins), amount(run.net, "{:+.2f}"), amount(run.worst_drawdown),
                amount(run.largest_stake), run.brief]

    widths = [len(name) for name in RUN_COLUMNS]
    for run in runs:
        widths = [max(width, len(text)) for width, text in zip(widths, cells(run))]
    left = {1, 6}  # words to the left, numbers to the right

    def line(row: list[str]) -> str:
        return "  ".join(text.ljust(width) if column in left else text.rjust(width)
                         for column, (text, width) in enumerate(zip(row, widths))).rstrip()

    yield line(list(RUN_COLUMNS))
    for run in runs:
        yield line(cells(run))


def run_lines(options: argparse.Namespace, runs: Iterable[RunFigures]) -> Iterator[str]:
    """A line for each run, under its header; none with --quiet (runs.csv holds them)."""
    return iter(()) if getattr(options, "quiet", False) else runs_table(runs)


def progress_of(tally: Tally, wanted: int) -> str:
    """The progress line of many runs: how many played, how they ended, their net so far."""
    net = 0 if tally.net_cents is None else tally.net_cents
    return f"run {tally.runs} of {wanted}: {tally.won} won, net {net / 100:+,.2f}"


class RunsLog:
    """The runs of one command, taken in as each ends: its row written to runs.csv at once, the overall
    figures counted in, its balances added to the running net of the chart (bounded in size). No list of the
    runs is kept: the table and the JSON read them back from runs.csv, so that memory stays flat however
    many runs are played. Iterating gives the runs read back."""

    def __init__(self, folder: Path, initial_balance: float, *, chart: bool = True) -> None:
        self.path = folder / RUNS_CSV
        self.stream = self.path.open("w", newline="", encoding="utf-8")
        self.writer = csv.writer(self.stream)
        with writing(self.path):
            self.writer.writerow(RUN_FIELDS)
        self.tally = Tally()
        self.net: RunningNet | None = RunningNet(initial_balance) if chart else None

    def add(self, run: RunFigures) -> None:
        with writing(self.path):
            self.writer.writerow(["" if value is None else value for value in
                                  (getattr(run, name) for name in RUN_ATTRIBUTES)])
            self.stream.flush()  # the runs so far are in the file, whatever becomes of the command
        self.tally.add(run)
        if self.net is not None:
            if run.net is None:  # runs without balances have no running net
                self.net = None
            else:
                self.net.add(run.balances)

    def close(self) -> None:
        with writing(self.path):
            self.stream.close()

    def __len__(self) -> int:
        return self.tally.runs

    def __iter__(self) -> Iterator[RunFigures]:
        if not self.stream.closed:
            self.stream.flush()
        with self.path.open(newline="", encoding="utf-8") as stream:
            rows = csv.reader(stream)
            next(rows)
            for row in rows:
                yield run_of_row(row)


# runs.csv's columns (RUN_FIELDS) by RunFigures' names for them, and how each is read back.
RUN_ATTRIBUTES = ("number", "end", "outcome", "stop", "brief", "spins", "net", "worst_drawdown", "largest_stake",
                  "first_number", "numbers_used")
_READ = {"number": int, "spins": int, "numbers_used": int, "first_number": int, "net": float,
         "worst_drawdown": float, "largest_stake": float}


def run_of_row(row: list[str]) -> RunFigures:
    """A run as runs.csv holds it (without its balances)."""
    values = {name: (None if text == "" and name in _READ else _READ.get(name, str)(text))
              for name, text in zip(RUN_ATTRIBUTES, row)}
    return RunFigures(**values)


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


def write_report(folder: Path, document: dict[str, Any], runs: RunsLog, title: str) -> dict[str, str | None]:
    """runs.csv (closed), summary.json and (where the log kept a running net) running_net.png in ``folder``;
    answers the paths."""
    runs.close()
    drawn = None
    if runs.net is not None and len(runs):
        drawn = folder / RUNNING_NET_CHART
        draw_running_net(drawn, runs.net, title)
    files = {"folder": str(folder), "runs": str(runs.path), "summary": str(folder / "summary.json"),
             "chart": str(drawn) if drawn else None}
    summary = folder / "summary.json"
    with writing(summary), summary.open("w", encoding="utf-8") as stream:
        stream.writelines(json_with_runs({**document, "files": files}, runs))
        stream.write("\n")
    return files


def runs_document(total: Overall) -> dict[str, Any]:
    """The runs (their place: json_with_runs writes them) and the overall figures."""
    return {"runs": RUNS_PLACE, "overall": dataclasses.asdict(total)}


RUNS_PLACE = "\0runs\0"  # where the runs go in a document, as json_with_runs writes it
# What the document says of each run: every figure but the balances.
RUN_DOCUMENT = tuple(field.name for field in dataclasses.fields(RunFigures) if field.name != "balances")


def json_with_runs(document: dict[str, Any], runs: Iterable[RunFigures]) -> Iterator[str]:
    """``document`` as ``json.dump(document, indent=2)`` writes it, the runs (without their balances) in the
    place of RUNS_PLACE, written one by one as they are read."""
    before, after = json.dumps(document, indent=2).split(json.dumps(RUNS_PLACE))
    yield before + "["
    first = True
    for run in runs:
        # Laid out as indent=2 lays out a flat object two levels in; written item by item, since the indenting
        # encoder leaves a cycle of closures behind each call.
        items = ",\n".join(f"      {json.dumps(name)}: {json.dumps(getattr(run, name))}" for name in RUN_DOCUMENT)
        yield ("\n" if first else ",\n") + "    {\n" + items + "\n    }"
        first = False
    yield ("]" if first else "\n  ]") + after


def show(options: argparse.Namespace, document: dict[str, Any], lines: Iterable[str], files: dict[str, str | None],
         runs: RunsLog) -> None:
    if getattr(options, "json", False):
        sys.stdout.writelines(json_with_runs({**document, "files": files}, runs))
        sys.stdout.write("\n")
        sys.stdout.flush()
        return
    result(options, None, itertools.chain(lines, [f"folder    {files['folder']}", f"csv       {files['runs']}"],
                                          [f"chart     {files['chart']}"] if files["chart"] else []))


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
    runs = RunsLog(folder, options.balance, chart=not options.no_chart)
    progress = ProgressLine(sys.stderr, options.quiet)
    try:
        for figures in (system_play.seeded_runs if system else live_seeded_runs)(options, folder):
            runs.add(figures)
            progress.show(progress_of(runs.tally, options.runs))
    except KeyboardInterrupt:
        interrupted = True
    else:
        interrupted = False
    finally:
        progress.finish()
    if not len(runs):
        raise CommandError("interrupted before the first run ended", EXIT_INTERRUPTED)
    total = runs.tally.overall()
    # The runs played are kept whatever becomes of the exact figure.
    try:
        probability: float | None = (system_play.exact_chance if system else exact_chance)(options)
        missing = ""
    except KeyboardInterrupt:
        probability, missing, interrupted = None, "interrupted", True
    except (ValueError, MemoryError, TimeoutError) as error:
        probability, missing = None, str(error)
    low, high = wilson_interval(total.won, total.runs)
    rules = system_play.system_in_words(options) if system else rules_in_words(options.rules, options.max_bets[2])
    lines = itertools.chain(
        run_lines(options, runs), overall_lines(total, maximum=maximum_of(options)),
        [f"observed  {100 * total.won / total.runs:.2f} % reached the goal "
         f"(95% interval {100 * low:.2f} % to {100 * high:.2f} %)"],
        [f"exact     {100 * probability:.2f} % reach the goal ({rules})"] if probability is not None
        else folded("exact     not available: ", missing, 10))
    document = {**runs_document(total), "interrupted": interrupted,
                "observed": {"rate": total.won / total.runs, "interval": [low, high]},
                "exact": {"rules": options.rules.name, "rules_in_words": rules, "probability": probability,
                          **({"reason": missing} if probability is None else {})},
                "seeds": [options.seed, options.seed + options.runs - 1]}
    files = write_report(folder, document, runs,
                         f"{options.runs} runs, {options.rules.label}, base unit {options.base_unit:.2f}, "
                         f"seeds {options.seed} to {options.seed + options.runs - 1}")
    show(options, document, lines, files, runs)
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
