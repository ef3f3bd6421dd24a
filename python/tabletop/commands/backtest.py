"""``trio-tempo backtest FILE``: live runs one after another over a recording of a real table's numbers.

Each next run starts on the spin after the last one ended, on a fresh table
with a fresh balance; the 13 numbers before a run's first spin are the history
its street choice reads. The run the recording ends in the middle of is
reported as unfinished, neither won nor lost. ``--rules simulated`` replays
the simulated run instead: ``Trio_Tempo_Simulator`` with its ``random`` bound
to the recording in the module's own namespace, so that the module's own code
draws the numbers. ``--rules SYSTEM`` replays a classic system's runs
(``commands.system_play``), from the recording's first number.
"""

from __future__ import annotations

import argparse
import itertools
import os
import shutil
import sys
import time
from pathlib import Path
from typing import Any

from ..ladder import GOAL_END, LOSS_LIMIT_END
from ..recording import Recording
from ..rules import SYSTEMS, TRIO_TEMPO, systems_in_words
from ..runs import (
    RECORDING_ENDED,
    UNFINISHED,
    UNFINISHED_END,
    RecordedRandom,
    RecordedWheel,
    RunFigures,
    play_live,
)
from ..table import RecordingExhausted, Table
from ..wording import counted
from .batch import (
    REPLAY_LENGTH,
    RunsLog,
    add_recording_options,
    add_run_options,
    finish,
    maximum_of,
    overall_lines,
    recording,
    run_lines,
    run_settings,
    runs_document,
    show,
    table_maximums,
    write_report,
)
from .checks import check_table
from .common import (
    EXIT_INTERRUPTED,
    FORMATTER,
    CommandError,
    add_output_options,
    check_address,
    check_amounts,
    check_output_folder,
    load_strategy,
    new_run_folder,
    rules_in_words,
)

SIMULATOR_STOPS = {"yes": ("Won", "goal met", "goal met", GOAL_END),
                   "no": ("Lost", "the next stake would pass the loss limit", "next stake too large", LOSS_LIMIT_END)}


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("backtest", help="live runs one after another over recorded spins",
                                   formatter_class=FORMATTER,
                                   description="Plays live runs one after another over the numbers recorded "
                                               "in FILE, each on a fresh table, until the recording runs out; "
                                               "reports each run and all of them together. --rules names a "
                                               "classic system instead, whose runs start from the first "
                                               "number (a system reads no history).",
                                   epilog=systems_in_words(even_chance_limit=True))
    parser.add_argument("recording", metavar="FILE",
                        help="recorded numbers 0 to 36, oldest first: plain text, or CSV with a header")
    add_run_options(parser, seed=False, rule_sets=(*TRIO_TEMPO, *SYSTEMS))
    add_recording_options(parser)
    add_output_options(parser)
    parser.set_defaults(run=run)


class BacktestProgress:
    """One line on standard error while the runs go on, where that is a terminal: how far into the recording,
    and the runs so far. Rewritten at most a few times a second, and wiped at the end."""

    def __init__(self, numbers: int) -> None:
        self.numbers = numbers
        self.shown = False
        self.next_time = 0.0
        self.enabled = sys.stderr.isatty()

    def show(self, position: int, runs: int) -> None:
        if not self.enabled or time.monotonic() < self.next_time:
            return
        self.next_time = time.monotonic() + 0.2
        line = (f"backtest  {position} of {self.numbers} numbers ({100 * position // self.numbers} %), "
                f"{counted(runs, 'run')} ended")
        try:  # the terminal the line goes to: standard error's
            self.width = os.get_terminal_size(sys.stderr.fileno()).columns - 1
        except (OSError, ValueError):
            self.width = shutil.get_terminal_size((80, 24)).columns - 1
        sys.stderr.write("\r" + line[:self.width].ljust(self.width))
        sys.stderr.flush()
        self.shown = True

    def end(self) -> None:
        if self.shown:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()


def live_runs(options: argparse.Namespace, numbers: Recording, folder: Any, runs: RunsLog) -> bool:
    """The live runs over the recording, one after another, into ``runs``; answers whether interrupted."""
    settings = run_settings(options)
    wheel = RecordedWheel(numbers)
    progress = BacktestProgress(len(numbers))
    try:
        while wheel.position < len(numbers):
            progress.show(wheel.position, len(runs))
            table = wheel.table(initial_balance=options.balance, chips=options.chips, max_bets=options.max_bets,
                                output_dir=folder)
            first = wheel.position + 1
            run = play_live(load_strategy(table), table, settings, len(runs) + 1, first_number=first)
            runs.add(run)
            if run.end == UNFINISHED_END:
                break
    except KeyboardInterrupt:
        return True
    finally:
        progress.end()
    return False


def simulated_runs(options: argparse.Namespace, numbers: Recording, runs: RunsLog) -> bool:
    """The simulated runs over the recording, one after another, into ``runs``; answers whether interrupted."""
    strategy = load_strategy(Table(options.balance))
    wheel = RecordedRandom(numbers)
    bound = strategy.random
    strategy.random = wheel
    progress = BacktestProgress(len(numbers))
    try:
        while wheel.position < len(numbers):
            progress.show(wheel.position, len(runs))
            first = wheel.position
            try:
                answer = strategy.Trio_Tempo_Simulator(options.base_unit, options.balance, options.goal,
                                                       options.max_loss)
            except RecordingExhausted:
                outcome, stop, brief, end = (UNFINISHED, f"the recording ran out after "
                                             f"{counted(wheel.position - first, 'spin')}",
                                             RECORDING_ENDED, UNFINISHED_END)
            else:
                outcome, stop, brief, end = SIMULATOR_STOPS[answer]
            drawn = wheel.position - first
            runs.add(RunFigures(len(runs) + 1, outcome, stop, drawn, brief, first + 1, drawn, end=end))
            if outcome == UNFINISHED or drawn == 0:
                break
    except KeyboardInterrupt:
        return True
    finally:
        strategy.random = bound
        progress.end()
    return False


def system_runs(options: argparse.Namespace, numbers: Recording, runs: RunsLog) -> bool:
    """A classic system's runs over the recording, into ``runs``; answers whether interrupted."""
    from .system_play import recorded_runs

    progress = BacktestProgress(len(numbers))
    try:
        for figures, position in recorded_runs(options, numbers):
            runs.add(figures)
            progress.show(position, len(runs))
    except KeyboardInterrupt:
        return True
    finally:
        progress.end()
    return False


def run(options: argparse.Namespace) -> int:
    table_maximums(options)
    live = options.rules.live
    system = options.rules.system is not None
    numbers = recording(options, options.recording, needed=REPLAY_LENGTH if live else 1)
    check_amounts(options, [("--base-unit", options.base_unit)])
    check_address("--to-addr", options.to_addr)
    check_output_folder("--output", Path(options.output))
    if live:
        check_table(options, Table(options.balance, chips=options.chips, max_bets=options.max_bets))
    folder = new_run_folder("--output", Path(options.output), prefix="backtest-")
    runs = RunsLog(folder, options.balance)
    if system:
        interrupted = system_runs(options, numbers, runs)
    elif live:
        interrupted = live_runs(options, numbers, folder, runs)
    else:
        interrupted = simulated_runs(options, numbers, runs)
    if not len(runs):
        raise CommandError("interrupted before the first run ended", EXIT_INTERRUPTED)
    total = runs.tally.overall()
    if system:
        from .system_play import system_in_words

        rules = system_in_words(options)
    else:
        rules = rules_in_words(options.rules, options.max_bets[2])
    lines = itertools.chain([f"replayed  {len(numbers)} numbers from {options.recording}", f"rules     {rules}"],
                            run_lines(options, runs), overall_lines(total, maximum=maximum_of(options)))
    document = {"recording": options.recording, "numbers": len(numbers), "rules": options.rules.name,
                "rules_in_words": rules, "interrupted": interrupted,
                **runs_document(total)}
    title = (f"Backtest of {options.recording}: {total.runs} runs, {options.rules.label}, "
             f"base unit {options.base_unit:.2f}")
    files = write_report(folder, document, runs, title)
    show(options, document, lines, files, runs)
    return finish(options, interrupted, f"interrupted after {counted(len(runs), 'run')}")
