"""``play``, ``play --runs`` and ``backtest`` with ``--rules SYSTEM``: a classic system's runs on the simulated table.

The table spins the numbers (seeded as for the live run, or a recording) and
the system's player keeps the money (``tabletop.system_runs``). A single run
writes the files of a live run into a folder of its own (the two series, the
summary and its row of ``summary.csv``, the spin log, the chart, the e-mail);
many runs give the same table of runs and report as the live runs do.
"""

from __future__ import annotations

import argparse
import csv
import shutil
import sys
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import Any, TextIO

from ..clock import RealClock, VirtualClock
from ..ladder import GOAL_END, LOSS_LIMIT_END, STREET_LIMIT_END
from ..live_chart import CHART_FILE_NAME
from ..odds import UNASKED_SYSTEM_SECONDS, system_odds
from ..recording import Recording
from ..run_records import ReportWriter
from ..runs import EVEN_CHANCE_LIMIT_END, UNFINISHED_END, RecordedWheel, RunFigures, RunSettings
from ..system_runs import SPIN_LOG_FIELDS, SystemOnTable, SystemSpin, chart_of, maximum_name, table_limit, write_report
from ..systems import SYSTEMS, System
from ..table import Table
from ..wording import counted
from .checks import SUMMARY_LOG_NAME
from .common import (
    EXIT_FAILURE,
    EXIT_INTERRUPTED,
    EXIT_OK,
    CommandError,
    ProgressLine,
    bad_option,
    folded,
    new_run_folder,
    result,
    terminate_as_interrupt,
)
from .run_files import SPIN_LOG_NAME, file_lines, run_files

# How a finished run ended, in the words of the report's first line.
ENDED = {GOAL_END: "Won", LOSS_LIMIT_END: "Lost", STREET_LIMIT_END: "Stopped at the table's street maximum",
         EVEN_CHANCE_LIMIT_END: "Stopped at the table's even-chance maximum"}


def system_of(options: argparse.Namespace) -> System:
    return SYSTEMS[options.rules.system]


def run_settings(options: argparse.Namespace) -> RunSettings:
    return RunSettings(options.base_unit, options.balance, options.goal, options.max_loss, options.rules.name,
                       options.casino, options.table, options.currency, options.to_addr, options.host_version)


def line_of(options: argparse.Namespace) -> tuple[int, ...]:
    return tuple(options.line)


def system_in_words(options: argparse.Namespace) -> str:
    """The system and the table's maximum that binds it, in words: "Labouchere on red, even-chance limit 3000.00"."""
    system = system_of(options)
    words = f"{system.label}, {maximum_name(system)} limit {table_limit(system, options.max_bets):.2f}"
    return words + (f", line {' '.join(map(str, options.line))}" if system.reads_line else "")


def check_system_options(options: argparse.Namespace) -> None:
    if getattr(options, "via_settings_file", False):
        raise bad_option("--via-settings-file", f"hands a live run its progression; --rules {options.rules.name} "
                                                f"is a classic system, played by the command itself")


def recorded_table(numbers: Recording | Iterator[int], options: argparse.Namespace, **table_options: Any) -> Table:
    """A table that spins the recorded numbers from the first (a system reads no history)."""
    return RecordedWheel(numbers, history=0).table(initial_balance=options.balance, chips=options.chips,
                                                   max_bets=options.max_bets, **table_options)


# --- one run, with its files ------------------------------------------------------

class SpinLog:
    """The run's spins.csv, one row a spin as it is settled, and the progress line on a terminal."""

    def __init__(self, system: System, stream: TextIO, progress: ProgressLine) -> None:
        self.system = system
        self.stream = stream
        self.writer = csv.writer(stream)
        self.writer.writerow(SPIN_LOG_FIELDS)
        self.progress = progress

    def __call__(self, spin: SystemSpin) -> None:
        self.writer.writerow(spin.row(self.system))
        self.stream.flush()
        self.progress.show(f"spin {spin.spin}  stake {spin.stake:.2f}  balance {spin.balance:.2f}")


def play_system(options: argparse.Namespace, output: Path, recording: Callable[[int], Recording]) -> int:
    """``play --rules SYSTEM``: one run on a seeded table (or over the recording ``--spins`` names)."""
    check_system_options(options)
    system = system_of(options)
    clock = RealClock() if options.real_time else VirtualClock()
    if options.spins is not None:
        table = recorded_table(recording(1), options, clock=clock)
    else:
        table = Table(options.balance, seed=options.seed, clock=clock, chips=options.chips, max_bets=options.max_bets)
    folder = new_run_folder("--output", output)
    reports = ReportWriter(folder, summary_log=output / SUMMARY_LOG_NAME, log_on_keep=True)
    wheel = f"seed {options.seed}" if options.spins is None else f"recording {options.spins}"
    progress = ProgressLine(sys.stderr, options.quiet)
    interrupted = False
    started = clock.time()
    try:
        with (folder / SPIN_LOG_NAME).open("w", newline="", encoding="utf-8") as stream:
            run = SystemOnTable(system, run_settings(options), table, line=line_of(options),
                                on_spin=SpinLog(system, stream, progress))
            try:
                with terminate_as_interrupt():
                    run.play()
            except KeyboardInterrupt:
                interrupted = True
            finally:
                progress.finish()
        stop = run.stop()
        ended = f"{ENDED.get(stop.end, 'Interrupted' if interrupted else 'Unfinished')} after " \
                f"{counted(len(run.spins), 'spin')}"
        headline = ended if interrupted else f"{ended}: {stop.text}"
        reports.details = lambda: {"run": folder.name, "progression": options.rules.name,
                                   "max_loss": options.max_loss,
                                   "seed": options.seed if options.spins is None else None,
                                   "spins": len(run.spins), "stop": stop.text, "recording": options.spins}
        outcome = "Interrupted" if interrupted else run.outcome()
        chart = None if options.no_chart else chart_of(run, folder, lambda: run.marks(headline, wheel),
                                                       show=options.show_chart)
        write_report(run, reports, outcome=outcome, seconds=clock.time() - started, chart=chart)
        reports.keep()
    except OSError as error:
        # A run whose files cannot all be written leaves none of them.
        shutil.rmtree(folder, ignore_errors=True)
        where = error.filename if error.filename is not None else folder
        raise CommandError(f"cannot write {where}: {error.strerror or error}; the run's files were not kept",
                           EXIT_FAILURE) from None
    report(options, run, reports, folder, ended=ended, outcome=outcome, interrupted=interrupted)
    if interrupted:
        print(f"trio-tempo play: {stop.text}", file=sys.stderr)
        return EXIT_INTERRUPTED
    return EXIT_OK


def report(options: argparse.Namespace, run: SystemOnTable, reports: ReportWriter, folder: Path, *, ended: str,
           outcome: str, interrupted: bool) -> None:
    stop = run.stop()
    chart = folder / CHART_FILE_NAME
    files = run_files(reports, folder, chart if chart.exists() else None)
    initial = run.player.initial_balance
    net = round(run.balance - initial, 2)
    document = {"end": None if interrupted or stop.end == UNFINISHED_END else stop.end, "outcome": outcome,
                "stop": stop.text, "spins": len(run.spins), "balance": run.balance, "initial_balance": initial,
                "goal": run.player.goal, "max_loss": options.max_loss, "base_unit": options.base_unit,
                "rules": options.rules.name, "rules_in_words": system_in_words(options), "progression": None,
                "seed": options.seed if options.spins is None else None, "recording": options.spins,
                "interrupted": interrupted, "duration": str(reports.records[-1][8]), "files": files}
    lines = [*folded("", f"{ended}: net {net:+.2f}, balance {run.balance:.2f}", 2),
             *([] if interrupted else folded("stopped  ", stop.text, 9)),
             f"rules    {system_in_words(options)}",
             f"setting  start {options.balance:.2f}, goal {options.goal:.2f}, loss limit {options.max_loss:.2f}",
             *file_lines(files)]
    result(options, document, lines)


# --- many runs ---------------------------------------------------------------------

def seeded_runs(options: argparse.Namespace, folder: Path) -> Iterator[RunFigures]:
    """``play --runs N``: the system's runs on fresh tables seeded SEED, SEED+1, ..."""
    system, settings = system_of(options), run_settings(options)
    for index in range(options.runs):
        table = Table(options.balance, seed=options.seed + index, chips=options.chips, max_bets=options.max_bets,
                      output_dir=folder)
        run = SystemOnTable(system, settings, table, line=line_of(options))
        run.play()
        yield run.figures(index + 1)


def recorded_runs(options: argparse.Namespace, numbers: Recording) -> Iterator[tuple[RunFigures, int]]:
    """``backtest --rules SYSTEM``: runs one after another over the recording, each next run from the number after
    the last one ended; answers each run's figures and the numbers read so far."""
    system, settings = system_of(options), run_settings(options)
    wheel = RecordedWheel(numbers, history=0)
    number = 0
    while wheel.position < len(numbers):
        first = wheel.position + 1
        table = wheel.table(initial_balance=options.balance, chips=options.chips, max_bets=options.max_bets)
        run = SystemOnTable(system, settings, table, line=line_of(options))
        run.play()
        number += 1
        figures = run.figures(number, first_number=first)
        yield figures, wheel.position
        if figures.end == UNFINISHED_END:
            return


def exact_chance(options: argparse.Namespace) -> float:
    """The exact chance of the goal under the same rules and table maximum; the solver's errors as they come."""
    system = system_of(options)
    return system_odds(system.name, options.base_unit, options.balance, options.goal, options.max_loss,
                       table_limit=table_limit(system, options.max_bets), line=line_of(options),
                       time_limit=UNASKED_SYSTEM_SECONDS).probability
