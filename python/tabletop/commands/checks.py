"""Checks of a live run's settings against its table and its output folder, made before the first spin."""

from __future__ import annotations

import argparse
from pathlib import Path

from ..ladder import Settings
from ..run_records import log_header_matches
from ..table import Table
from ..table_check import table_refusal
from .common import bad_option, check_output_folder

SUMMARY_LOG_NAME = "summary.csv"


def ladder_settings(options: argparse.Namespace) -> Settings:
    return Settings(options.base_unit, options.balance, options.goal, options.max_loss, options.rules.progression)


def check_table(options: argparse.Namespace, table: Table, *, street_option: str = "--max-bets",
                chips_option: str | None = "--chips") -> None:
    """That the table takes every stake the ladder can reach before the run's own stop tests end it."""
    refused = table_refusal(ladder_settings(options), table, street_option=street_option, chips_option=chips_option)
    if refused is not None:
        raise bad_option(*refused)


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


