"""``trio-tempo report``: the exact picture of a setting as one self-contained HTML page.

The page holds a summary in plain words, the charts (balance fan with a live
run over it, final net result, length of a run, chance of the goal against
the base unit with the 1000-run estimates), the comparison of rule sets and
base units, and the settings. ``--png DIR`` also writes the charts as PNG
files; ``--json`` prints the figures the page states.
"""

from __future__ import annotations

import argparse
import datetime
import os
import sys
from pathlib import Path
from typing import TYPE_CHECKING, Any

from ..rules import by_progression
from .common import (
    DEFAULT_CANDIDATES,
    EXIT_FAILURE,
    EXIT_INTERRUPTED,
    FORMATTER,
    CommandError,
    ProgressLine,
    add_output_options,
    add_rules,
    add_settings,
    add_street_limit,
    bad_option,
    check_amounts,
    check_output_folder,
    message,
    positive_amount,
    result,
    version,
)
from .risk import add_risk_options
from .solving import Limits, add_solver_options, comparison_row

if TYPE_CHECKING:  # the report stack is loaded when a report is written
    from ..report import ReportData, Settings

DEFAULT_PAGE = "trio-tempo-report.html"
PNG_NAMES = {"fan": "balance_fan.png", "net": "final_net.png", "length": "run_length.png",
             "chance": "chance_by_base_unit.png"}


def add_parser(subparsers: argparse._SubParsersAction) -> None:
    parser = subparsers.add_parser(
        "report", help="the exact picture of a setting as one HTML page", formatter_class=FORMATTER,
        description="Writes one self-contained HTML page (no network, no other files) with the exact chance "
                    "of the goal, how runs end, the final net result, the length of a run, the balance spin "
                    "by spin with one live run over it, the chance against the base unit beside the 1000-run "
                    "estimates, and the comparison of rule sets and base units.")
    add_settings(parser, output=False)
    add_rules(parser, "rules of the summary and the charts")
    add_street_limit(parser)
    parser.add_argument("--candidates", type=positive_amount, nargs="+", metavar="UNIT", default=None,
                        help="base units to compare and to estimate, in the host's order "
                             f"(default: {' '.join(f'{unit:g}' for unit in DEFAULT_CANDIDATES)})")
    parser.add_argument("--currency", default="EUR", help="currency the amounts are named in")
    add_risk_options(parser)
    add_solver_options(parser)
    parser.add_argument("-o", "--output", default=DEFAULT_PAGE, metavar="FILE.html", help="the page to write")
    parser.add_argument("--png", metavar="DIR", default=None, help="also write the charts as PNG files into DIR")
    add_output_options(parser)
    parser.set_defaults(run=run)


def settings_of(options: argparse.Namespace) -> Settings:
    from ..report import Settings

    return Settings(options.base_unit, options.balance, options.goal, options.max_loss,
                    progression=options.rules.progression,
                    street_limit=options.street_limit, candidates=tuple(options.candidates or DEFAULT_CANDIDATES),
                    seed=options.seed,
                    seconds_per_spin=options.seconds_per_spin, currency=options.currency,
                    time_limit=options.time_limit, memory_limit=options.memory_limit, threads=options.threads,
                    visits=options.visits, bankroll_chance=options.bankroll_chance / 100)


def check_page(path: Path) -> None:
    """The page can be written there: refused before any work, not after it. Nothing is created here."""
    from ..report.page import GENERATOR_MARK

    if path.is_dir() and not path.is_symlink():
        raise bad_option("--output", f"{path} is a folder; expected the name of an HTML file")
    check_output_folder("--output", path.parent)
    check_replaceable("--output", path, GENERATOR_MARK.encode(), "a page", "name")


def check_pngs(folder: Path) -> None:
    """The charts can be written into ``folder``, each replacing at most a chart this command wrote."""
    from ..report.page import PNG_SOFTWARE

    check_output_folder("--png", folder)
    for name in PNG_NAMES.values():
        check_replaceable("--png", folder / name, PNG_SOFTWARE.encode(), "a chart", "folder")


def check_replaceable(option: str, path: Path, mark: bytes, kind: str, instead: str) -> None:
    """One rule for every file the report writes: a new name, or a regular file that this command wrote
    (it holds ``mark`` near its start), which is then replaced whole. A link, or anything else, is left alone."""
    if path.is_symlink():
        raise bad_option(option, f"{path} is a link, which is not replaced; remove it or choose another {instead}")
    if not path.exists():
        return
    if not path.is_file():
        raise bad_option(option, f"{path} is not a regular file; expected the name of {kind}")
    if not os.access(path, os.W_OK):
        raise bad_option(option, f"{path} is not writable")
    if not written_here(path, mark):
        raise bad_option(option, f"{path} exists and is not {kind} this command wrote; remove it or choose "
                                 f"another {instead}")


def written_here(path: Path, mark: bytes) -> bool:
    """A file written earlier by this command, which it may replace."""
    try:
        with open(path, "rb") as file:
            head = file.read(4096)
    except OSError:
        return False
    return mark in head


def write_atomically(path: Path, data: bytes) -> None:
    """The whole file or the old one: a temporary file in the same folder, then renamed."""
    temporary = path.with_name(f".{path.name}.{os.getpid()}.tmp")
    try:
        with open(temporary, "xb") as file:  # the permissions a new file gets here
            file.write(data)
        os.replace(temporary, path)
    except BaseException:
        temporary.unlink(missing_ok=True)
        raise


class StageLine(ProgressLine):
    """The report's progress: the stage it is at and the share of all the work done."""

    def __call__(self, stage: str, fraction: float) -> None:
        self.show(f"report: {stage} {100 * fraction:3.0f} %")


def document(data: ReportData, page: Path, pngs: list[Path]) -> dict[str, Any]:
    """The figures of the page as data."""
    from ..report import summary_figures
    from ..report.data import risk_figures, rules_name

    settings = data.settings
    return {
        "page": str(page),
        "png": [str(path) for path in pngs],
        "version": data.version,
        "written": data.written,
        "settings": {
            "base_unit": settings.base_unit, "initial_balance": settings.initial_balance, "goal": settings.goal,
            "max_loss": settings.max_loss, "rules": by_progression(settings.progression).name,
            "rules_in_words": rules_name(settings.progression), "progression": settings.progression,
            "street_limit": settings.street_limit if settings.progression else None,
            "candidates": list(settings.candidates), "seed": settings.seed, "currency": settings.currency,
            "visits": settings.visits, "bankroll_chance": settings.bankroll_chance,
        },
        "summary": summary_figures(data.profile),
        "risk": risk_figures(data.profile, data.visits),
        "comparison": [comparison_row(by_progression(row.progression).name, row.base_unit, row.solved)
                       for row in data.comparison],
        "estimates": [
            {"base_unit": e.base_unit, "chance": e.chance, "successes": e.successes, "runs": e.runs,
             "interval": [e.low, e.high]} for e in data.estimates],
        "live_run": None if data.live_run is None else {
            "progression": data.live_run.progression, "seed": data.live_run.seed,
            "outcome": data.live_run.outcome, "spins": max(0, len(data.live_run.balances) - 1),
            "final_balance": data.live_run.balances[-1] if data.live_run.balances else None,
            "stop": data.live_run.stop, "note": data.live_run.note},
        "notes": list(data.notes),
    }


def run(options: argparse.Namespace) -> int:
    from ..report import draw, gather, render
    from ..report.data import SettingRefused
    from ..report.drawing import start_workers

    check_amounts(options, [("--base-unit", options.base_unit)])
    settings = settings_of(options)
    page = Path(options.output)
    check_page(page)
    png_folder = Path(options.png) if options.png else None
    if png_folder is not None:
        check_pngs(png_folder)
    progress = StageLine(sys.stderr, options.quiet)
    start_workers()  # they load the drawing while the figures are worked out
    try:
        written = datetime.datetime.now().astimezone().strftime("%Y-%m-%d %H:%M %Z")
        limits = Limits(options)
        try:
            # The estimates and the live run within the time limit too, not only the solves.
            with limits.bounded():
                data = gather(settings, version(), written, progress)
        except SettingRefused as error:
            raise CommandError(str(error)) from None
        except TimeoutError:
            raise CommandError(f"{limits.stopped()}; no page written", status=EXIT_FAILURE) from None
        charts = draw(data, lambda fraction: progress("drawing the charts", fraction))
        page.parent.mkdir(parents=True, exist_ok=True)
        write_atomically(page, render(data, charts).encode("utf-8"))
        pngs = []
        if png_folder is not None:
            png_folder.mkdir(parents=True, exist_ok=True)
            for chart in charts:
                path = png_folder / PNG_NAMES[chart.name]
                write_atomically(path, chart.wide)
                pngs.append(path)
    except KeyboardInterrupt:
        progress.finish()
        print("trio-tempo report: interrupted; no page written", file=sys.stderr)
        return EXIT_INTERRUPTED
    except OSError as error:
        progress.finish()
        raise CommandError(f"cannot write {error.filename or page}: {error.strerror}", status=EXIT_FAILURE) from None
    progress.finish()
    for note in data.notes:
        message(options, f"note: {note}")
    result(options, document(data, page, pngs), [f"page  {page}", *(f"png   {path}" for path in pngs)])
    return 0
