"""``trio-tempo play``: a live run of Trio_Tempo_Strategy on a seeded simulated table.

Every setting is checked before the first spin. Each run writes into a folder
of its own under ``--output`` (the series, the summary, the per-spin log, the
chart and the e-mail) and adds one row to the summary log there. A run that
the table ends (a stake it refuses) or that is interrupted keeps what was
played: its files are written from the spins the table settled.

``--spins FILE`` replays recorded numbers instead of the seeded wheel;
``--runs N`` plays N runs on fresh tables and reports them together.
"""

from __future__ import annotations

import argparse
import contextlib
import csv
import os
import shutil
import sys
from collections.abc import Iterator
from dataclasses import dataclass, field
from pathlib import Path
from typing import Any, TextIO

from ..chips import ChipBreakdownError
from ..clock import RealClock, VirtualClock
from ..host import binding_of
from ..ladder import GOAL_END, LOSS_LIMIT_END, STREET_LIMIT_END, LiveLadder
from ..live_chart import LiveGraph, RunMarks
from ..money import format_cents
from ..rules import systems_in_words
from ..run_records import ReportWriter, format_time, hand_over_run, summary_of, writing
from ..settings_file import write_progression
from ..table import RecordingExhausted, SettledSpin, Table, TableError
from ..wording import counted, quoted
from .batch import REPLAY_LENGTH, add_recording_options, add_run_options, recording, table_maximums
from .checks import SUMMARY_LOG_NAME, check_output, check_table, ladder_settings
from .common import (
    EXIT_FAILURE,
    EXIT_INTERRUPTED,
    EXIT_OK,
    FORMATTER,
    CommandError,
    add_output_options,
    bad_option,
    check_address,
    check_amounts,
    folded,
    load_strategy,
    new_run_folder,
    result,
    strategy_prints,
    terminate_as_interrupt,
    whole_number,
)
from .run_files import SPIN_LOG_NAME, file_lines, run_files

STRATEGY_NAME = "Trio Tempo"
SPIN_LOG_FIELDS = ("spin", "number", "streets", "stake", "payout", "level", "balance")
ENDED = {GOAL_END: "Won", LOSS_LIMIT_END: "Lost", STREET_LIMIT_END: "Stopped at the table's street maximum"}


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser("play", help="a live run on the simulated table", formatter_class=FORMATTER,
                                   description="A live run of Trio_Tempo_Strategy on a simulated table. Every "
                                               "setting is checked before the first spin; each run writes into "
                                               "a folder of its own under --output. --rules names a classic "
                                               "system instead: its run on the same seeded wheel, with the same "
                                               "files.", epilog=systems_in_words(even_chance_limit=True))
    add_run_options(parser)
    parser.add_argument("--spins", metavar="FILE",
                        help="spin the numbers recorded in FILE instead of the seeded wheel (the first 13 are the "
                             "history the run reads before its first spin; a classic system reads no history "
                             "and spins them all)")
    add_recording_options(parser)
    parser.add_argument("--runs", type=run_count, metavar="N",
                        help="play N runs on fresh tables (seeds SEED, SEED+1, ...) and report them together, "
                             "with the exact probability beside the observed rate")
    parser.add_argument("--via-settings-file", action="store_true",
                        help="hand the progression over in the settings file (the run gets number 0)")
    parser.add_argument("--no-chart", action="store_true", help="no live chart (and no chart PNG)")
    parser.add_argument("--show-chart", action="store_true", help="also show the chart in a window")
    parser.add_argument("--real-time", action="store_true",
                        help="wait in real time (15 s betting, 5 s spin) instead of on a virtual clock")
    add_output_options(parser)
    parser.set_defaults(run=run)


RUNS_BOUND = 100_000  # runs of one batch, at most: minutes of work, its rows and chart well under 1 GB


def run_count(text: str) -> int:
    try:
        count = whole_number(text)
    except argparse.ArgumentTypeError:
        raise argparse.ArgumentTypeError(f"expected a whole number of runs, got {quoted(text)}") from None
    if not 1 <= count <= RUNS_BOUND:
        raise argparse.ArgumentTypeError(f"expected 1 to {RUNS_BOUND} runs, got {quoted(text)}")
    return count


# --- what the run plays ----------------------------------------------------------

class Progress:
    """One line on a terminal, rewritten in place after every spin; never wider than the terminal."""

    # Shown in this order; when the terminal is narrow, dropped from the first of DROPPED on.
    DROPPED = ("streets", "level", "stake")

    def __init__(self, stream: TextIO, *, live: bool) -> None:
        self.stream = stream
        self.live = live and stream.isatty()
        self.shown = 0

    def columns(self) -> int:
        try:
            return os.get_terminal_size(self.stream.fileno()).columns
        except (OSError, ValueError):
            return 80

    def update(self, spin: SettledSpin, played: int, level: int) -> None:
        """After the ``played``-th spin bet on, played at ``level``."""
        if not self.live:
            return
        fields = {
            "spin": f"spin {played}",
            "level": f"level {level}",
            "streets": "streets " + (",".join(str(street) for street in sorted(spin.layout)) or "-"),
            "stake": f"stake {format_cents(spin.staked_cents)}",
            "balance": f"balance {format_cents(spin.bankroll_cents)}",
        }
        width = max(1, self.columns() - 1)  # the last column would wrap on some terminals
        dropped = list(self.DROPPED)
        line = "  ".join(fields.values())
        while len(line) > width and dropped:
            del fields[dropped.pop(0)]
            line = "  ".join(fields.values())
        line = line[:width]
        self.stream.write("\r" + line.ljust(min(self.shown, width)))
        self.stream.flush()
        self.shown = len(line)

    def finish(self) -> None:
        if self.live and self.shown:
            self.stream.write("\n")
            self.stream.flush()
            self.shown = 0


@dataclass
class RunRecord:
    """What the command follows of one live run, spin by spin, from the table's side."""

    options: argparse.Namespace
    table: Table
    folder: Path
    ladder: LiveLadder
    progress: Progress
    spin_log: TextIO
    started: float
    played: list[SettledSpin] = field(default_factory=list)
    interrupted: bool = False
    failure: str | None = None  # what ended the run before its own end: a stake the table refused, ...
    recording_ended: bool = False  # a replay's recording ran out before the run's own end

    def __post_init__(self) -> None:
        self.start_log(self.spin_log)

    def start_log(self, stream: TextIO) -> None:
        self.spin_log = stream
        self.writer = csv.writer(stream)
        with writing(self.folder / SPIN_LOG_NAME):
            self.writer.writerow(SPIN_LOG_FIELDS)

    def on_spin(self, spin: SettledSpin) -> None:
        if spin.staked_cents == 0:  # a spin the run did not bet on
            return
        level = self.ladder.level
        self.ladder.settle(hit=spin.payout_cents > 0)
        self.played.append(spin)
        with writing(self.folder / SPIN_LOG_NAME):
            self.writer.writerow(spin_row(len(self.played), spin, level))
            self.spin_log.flush()
        self.progress.update(spin, len(self.played), level)

    def replay_from_table(self) -> None:
        """The spins played and their log again from the table's own record.

        An interruption can strike between two steps of following a spin;
        what the table settled is what was played.
        """
        self.ladder = LiveLadder(self.ladder.settings)
        self.played = []
        with spin_log_at(self.folder / SPIN_LOG_NAME) as stream:
            self.start_log(stream)
            for spin in list(self.table.settled):
                self.on_spin(spin)

    @property
    def ended_early(self) -> bool:
        return self.interrupted or self.failure is not None or self.recording_ended

    # What the run's files say beyond what the host is handed.
    def stop(self) -> str:
        if self.interrupted:
            return f"interrupted after {counted(len(self.played), 'spin')}"
        if self.failure is not None:
            return f"the run ended at spin {len(self.played) + 1}: {self.failure}"
        if self.recording_ended:
            return f"the recording ran out after {counted(len(self.played), 'spin')}"
        return self.ladder.stop_reason(self.table.max_bets[2]) or "the run ended"

    def headline(self) -> str:
        """How the run ended, spins and why it stopped, in a few words."""
        reason = "" if self.interrupted else f": {self.stop()}"
        return f"{self.ended()} after {counted(len(self.played), 'spin')}{reason}"

    def outcome(self) -> str:
        """The strategy's word for the host's records (it calls a run the street maximum stopped "Tied")."""
        if self.ended_early:
            return "Interrupted" if self.interrupted else "Unfinished" if self.recording_ended else "Stopped"
        return str(summary_of(self.table.reports.records[-1])["outcome"])

    def end(self) -> str | None:
        """How the run ended by its own stop test (see ladder.Stop), None for one ended early."""
        stop = None if self.ended_early else self.ladder.stop(self.table.max_bets[2])
        return None if stop is None else stop.end

    def ended(self) -> str:
        """How the run ended, in words that say what happened."""
        return ENDED.get(self.end(), self.outcome())

    def details(self) -> dict[str, Any]:
        options = self.options
        return {"run": self.folder.name, "progression": options.rules.progression, "max_loss": options.max_loss,
                "seed": options.seed if options.spins is None else None, "spins": len(self.played),
                "stop": self.stop(), "recording": options.spins}

    def balance(self) -> float:
        return self.played[-1].bankroll if self.played else self.table.initial_balance

    def marks(self) -> RunMarks:
        options = self.options
        initial = round(options.balance, 2)
        return RunMarks(initial + round(options.goal, 2), initial - round(options.max_loss, 2), self.headline(),
                        f"{options.rules.label}, base unit {options.base_unit:.2f}, balance {options.balance:.2f}, "
                        f"goal {options.goal:.2f}, loss limit {options.max_loss:.2f}, "
                        + (f"seed {options.seed}" if options.spins is None else f"recording {options.spins}"))


@contextlib.contextmanager
def spin_log_at(path: Path) -> Iterator[TextIO]:
    """The spin log, open for writing; a failure to write what is left of it at the close names it too."""
    stream = path.open("w", newline="", encoding="utf-8")
    try:
        yield stream
    finally:
        with writing(path):
            stream.close()


def spin_row(spin_number: int, spin: SettledSpin, level: int) -> list[Any]:
    return [spin_number, spin.result, " ".join(str(street) for street in sorted(spin.layout)),
            format_cents(spin.staked_cents), format_cents(spin.payout_cents), level, format_cents(spin.bankroll_cents)]


def settings_file_progression(progression: str, folder: Path) -> int:
    """Writes the progression where the host's settings form leaves it; the run reads it (number 0)."""
    write_progression(progression, folder / "appdata")
    return 0


def play_run(options: argparse.Namespace, record: RunRecord, strategy: Any, number: Any) -> None:
    """The strategy's live run; an interruption or a failure ends it with what was played kept."""
    try:
        with terminate_as_interrupt(), strategy_prints(options):
            strategy.Trio_Tempo_Strategy(options.casino, options.table, options.currency, options.base_unit,
                                         options.balance, options.goal, options.max_loss, number,
                                         options.to_addr, options.host_version, not options.no_chart)
    except KeyboardInterrupt:
        record.interrupted = True
    except RecordingExhausted:
        record.recording_ended = True
    except (TableError, ChipBreakdownError) as error:  # the table's refusal, a stake its chips cannot build
        record.failure = str(error)
    finally:
        record.progress.finish()


def keep_what_was_played(options: argparse.Namespace, record: RunRecord) -> None:
    """The series, summary and chart of the spins played, for a run that did not reach its own end."""
    record.progress.live = False
    record.replay_from_table()
    balances = [record.table.initial_balance] + [spin.bankroll for spin in record.played]
    hand_over_run(record.table.reports, balances, casino=options.casino, strategy=STRATEGY_NAME,
                  base_unit=options.base_unit, initial_balance=round(options.balance, 2),
                  goal=round(options.goal, 2), balance=record.balance(), outcome=record.outcome(),
                  duration=format_time(record.table.clock.time() - record.started))
    if not options.no_chart:
        chart = LiveGraph("Live Stats", STRATEGY_NAME, None, round(options.balance, 2),
                          output_dir=record.folder, marks=record.marks)
        chart.update_graph(STRATEGY_NAME, list(range(len(balances))), balances, 0)
        chart.run()


def run(options: argparse.Namespace) -> int:
    check_combination(options)
    table_maximums(options)
    check_amounts(options, [("--base-unit", options.base_unit)])
    check_address("--to-addr", options.to_addr)
    output = check_output(options)
    if options.runs is not None:
        from .batch import many_runs

        return many_runs(options, output)
    if options.rules.system is not None:
        from .system_play import play_system

        return play_system(options, output, lambda needed: recording(options, options.spins, needed=needed))
    clock = RealClock() if options.real_time else VirtualClock()
    table_options = dict(clock=clock, chips=options.chips, max_bets=options.max_bets)
    if options.spins is not None:
        from ..runs import RecordedWheel

        table = RecordedWheel(recording(options, options.spins, needed=REPLAY_LENGTH)).table(
            initial_balance=options.balance, **table_options)
    else:
        table = Table(options.balance, seed=options.seed, **table_options)
    check_table(options, table)

    folder = new_run_folder("--output", output)
    # The run's row joins the summary log only once all its files are written.
    table.reports = ReportWriter(folder, summary_log=output / SUMMARY_LOG_NAME, log_on_keep=True)
    strategy = load_strategy(table, show_chart=options.show_chart)
    try:
        number = (settings_file_progression(options.rules.progression, folder) if options.via_settings_file
                  else options.rules.progression)
        with spin_log_at(folder / SPIN_LOG_NAME) as spin_log:
            record = RunRecord(options, table, folder, LiveLadder(ladder_settings(options)),
                               Progress(sys.stderr, live=not options.quiet), spin_log, clock.time())
            table.add_observer(record.on_spin)
            table.reports.details = record.details
            binding_of(sys.modules["Spin_Pilot"]).chart_marks = record.marks
            play_run(options, record, strategy, number)
        if record.ended_early:
            keep_what_was_played(options, record)
        table.reports.keep()
    except OSError as error:
        # A run whose files cannot all be written leaves none of them.
        shutil.rmtree(folder, ignore_errors=True)
        where = error.filename if error.filename is not None else f"the run's files into {folder}"
        raise CommandError(f"cannot write {where}: {error.strerror or error}; the run's files were not kept",
                           EXIT_FAILURE) from None
    report(options, record)
    if record.interrupted:
        print(f"trio-tempo play: {record.stop()}", file=sys.stderr)
        return EXIT_INTERRUPTED
    if record.failure is not None:
        raise CommandError(record.stop(), EXIT_FAILURE)
    return EXIT_OK


def check_combination(options: argparse.Namespace) -> None:
    if options.column is not None and options.spins is None:
        raise bad_option("--column", "needs a recording (--spins FILE)")
    if options.runs is not None:
        for option, given in (("--spins", options.spins is not None), ("--real-time", options.real_time),
                              ("--show-chart", options.show_chart), ("--via-settings-file", options.via_settings_file)):
            if given:
                raise bad_option("--runs", f"plays runs on fresh seeded tables, not with {option} "
                                           f"(backtest replays a recording run after run)")


def report(options: argparse.Namespace, record: RunRecord) -> None:
    reports = record.table.reports
    summary = summary_of(reports.records[-1])
    charts = [chart.png_path for chart in binding_of(sys.modules["Spin_Pilot"]).charts if chart.png_path]
    chart = charts[-1] if charts else (record.folder / "live_stats.png" if (record.folder / "live_stats.png").exists()
                                       else None)
    files = run_files(reports, record.folder, chart)
    document = {
        "end": record.end(), "outcome": record.outcome(), "stop": record.stop(), "spins": len(record.played),
        "balance": summary["balance"], "initial_balance": summary["initial_balance"], "goal": summary["goal"],
        "max_loss": options.max_loss,
        "base_unit": options.base_unit, "rules": options.rules.name, "progression": options.rules.progression,
        "seed": options.seed if options.spins is None else None, "recording": options.spins,
        "interrupted": record.interrupted,
        "duration": summary["duration"], "files": files,
    }
    net = round(summary["balance"] - summary["initial_balance"], 2)
    lines = [*folded("", f"{record.ended()} after {counted(len(record.played), 'spin')}: net {net:+.2f}, balance "
                         f"{summary['balance']:.2f}", 2),
             *([] if record.interrupted else folded("stopped  ", record.stop(), 9)),
             f"setting  start {options.balance:.2f}, goal {options.goal:.2f}, loss limit {options.max_loss:.2f}",
             *file_lines(files)]
    result(options, document, lines)
