"""Checks of a live run's settings against its table and its output folder, made before the first spin."""

from __future__ import annotations

import argparse
from pathlib import Path

from ..chips import ChipBreakdownError
from ..ladder import Settings, reachable_stages
from ..money import to_cents
from ..reports import log_header_matches
from ..table import Table
from .common import bad_option, check_output_folder

SUMMARY_LOG_NAME = "summary.csv"


def ladder_settings(options: argparse.Namespace) -> Settings:
    return Settings(options.base_unit, options.balance, options.goal, options.max_loss, options.rules.progression)


def check_table(options: argparse.Namespace, table: Table) -> None:
    """That the table takes every stake the ladder can reach before the run's own stop tests end it."""
    street_limit = table.max_bets[2]
    for stage in reachable_stages(ladder_settings(options), street_limit):
        where = f"at level {stage.level} (stake {stage.stake:.2f})"
        if to_cents(stage.per_street, exact=False) > table.street_limit_cents:
            raise bad_option("--max-bets", f"the street maximum {street_limit} is below the "
                                           f"{stage.per_street:.2f} a street that the ladder places {where}")
        try:
            if stage.placement and table.optimize_bet_placement(6, stage.stake) != "Old way":
                continue
            if stage.chips_asked is not None:
                table.find_best_combination(stage.chips_asked)
        except ChipBreakdownError:
            chips = " ".join(f"{chip:g}" for chip in table.chips)
            raise bad_option("--base-unit", f"the chips {chips} (--chips) cannot build {stage.chips_asked:.2f}, "
                                            f"which base unit {options.base_unit} asks for {where}") from None


def check_output(options: argparse.Namespace) -> Path:
    output = Path(options.output)
    check_output_folder("--output", output)
    log = output / SUMMARY_LOG_NAME
    try:
        matches = log_header_matches(log)
    except OSError as error:
        raise bad_option("--output", f"cannot read the summary log {log}: {error.strerror or error}") from None
    except UnicodeError as error:
        raise bad_option("--output", f"cannot read the summary log {log}: {error}") from None
    if not matches:
        raise bad_option("--output", f"the summary log {log} has other columns (an older log): "
                                     f"move it away or choose another folder")
    return output


