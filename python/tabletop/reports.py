"""The run report the host keeps: series, summary record, e-mail, in an output folder.

Nothing is sent anywhere; the e-mail is written as a standard ``.eml`` file.
"""

from __future__ import annotations

import csv
import json
from collections.abc import Callable
from email.message import EmailMessage
from email.utils import formatdate, make_msgid
from pathlib import Path
from typing import Any

# Names of the series files, by the order of the live run's save_balance calls.
SERIES_FILE_NAMES = ("series_spins.json", "series_balances.json")
SUMMARY_FIELDS = (
    "date",
    "casino",
    "strategy",
    "base_unit",
    "initial_balance",
    "goal",
    "balance",
    "outcome",
    "duration",
)
DEFAULT_SENDER = "tabletop@localhost"


def summary_of(record: Any) -> dict[str, Any]:
    """The items of a summary record (the live run's ``save_data`` list) by name."""
    return dict(zip(SUMMARY_FIELDS, record))

# What a caller may add about the run (``ReportWriter.details``): the column
# names of the summary log beyond the record's nine, and the lines of the
# e-mail, in this order.
DETAIL_FIELDS = (
    ("run", "Run"),
    ("progression", "Progression"),
    ("max_loss", "Loss limit"),
    ("seed", "Seed"),
    ("spins", "Spins"),
    ("stop", "Stopped because"),
)
LOG_FIELDS = (*SUMMARY_FIELDS, *(name for name, _ in DETAIL_FIELDS))


def counted(number: int, noun: str) -> str:
    """A count and its noun as a reader says it: "1 spin", "2 spins"."""
    return f"{number} {noun}" if number == 1 else f"{number} {noun}s"


def format_time(seconds: int | float) -> str:
    """Whole seconds as "HH:MM:SS" (hours may pass 99)."""
    total = int(seconds)
    sign = "-" if total < 0 else ""
    hours, rest = divmod(abs(total), 3600)
    minutes, secs = divmod(rest, 60)
    return f"{sign}{hours:02d}:{minutes:02d}:{secs:02d}"


def _jsonable(value: Any) -> Any:
    if isinstance(value, (str, int, float, bool)) or value is None:
        return value
    if isinstance(value, (list, tuple)):
        return [_jsonable(item) for item in value]
    return str(value)


def _jsonable_values(values: dict[str, Any]) -> dict[str, Any]:
    return {name: _jsonable(value) for name, value in values.items()}


def log_header_matches(path: Path) -> bool:
    """Whether the summary log at ``path`` is absent, empty or has this writer's columns."""
    try:
        with path.open(newline="", encoding="utf-8") as stream:
            header = next(csv.reader(stream), None)
    except FileNotFoundError:
        return True
    return header is None or tuple(header) == LOG_FIELDS


class ReportWriter:
    """Writes what the host's storing operations hand over into ``output_dir``.

    The folder is created on the first write. Files:

    - ``series_spins.json``, ``series_balances.json``: the first and second
      ``save_balance`` series (a JSON list each); any later call writes
      ``series_3.json``, ``series_4.json`` and so on;
    - ``summary.json`` (the nine items by name plus the raw list under
      ``"record"``, and the details);
    - the summary log ``summary_log`` (``summary.csv`` in the folder unless
      given): a CSV file that grows by one row per record, the header
      written when the file is new;
    - ``report.eml`` for the last ``send_email`` (``report_2.eml``... for later
      ones).

    ``details``, when set, answers what the caller knows about the run beyond
    what the host is handed (``DETAIL_FIELDS``); it is asked at each write,
    so the figures are those of that moment.
    """

    def __init__(self, output_dir: str | Path, *, summary_log: str | Path | None = None) -> None:
        self.output_dir = Path(output_dir)
        self.summary_log = Path(summary_log) if summary_log is not None else self.output_dir / "summary.csv"
        self.details: Callable[[], dict[str, Any]] | None = None
        self.series: list[list[Any]] = []
        self.records: list[list[Any]] = []
        self.emails: list[EmailMessage] = []
        self.files: list[Path] = []

    def _details(self) -> dict[str, Any]:
        return self.details() if self.details is not None else {}

    def _path(self, name: str) -> Path:
        self.output_dir.mkdir(parents=True, exist_ok=True)
        path = self.output_dir / name
        self.files.append(path)
        return path

    def save_balance(self, series: Any) -> Path:
        values = list(series)
        self.series.append(values)
        index = len(self.series)
        name = SERIES_FILE_NAMES[index - 1] if index <= len(SERIES_FILE_NAMES) else f"series_{index}.json"
        path = self._path(name)
        path.write_text(json.dumps(_jsonable(values)) + "\n", encoding="utf-8")
        return path

    def save_data(self, record: Any) -> Path:
        items = list(record)
        self.records.append(items)
        named = summary_of(_jsonable(items))
        details = self._details()
        path = self._path("summary.json")
        path.write_text(json.dumps({**named, **_jsonable_values(details), "record": _jsonable(items)}, indent=2)
                        + "\n", encoding="utf-8")
        self._append_to_log(items, details)
        return path

    def _append_to_log(self, items: list[Any], details: dict[str, Any]) -> None:
        self.summary_log.parent.mkdir(parents=True, exist_ok=True)
        new = not self.summary_log.exists() or self.summary_log.stat().st_size == 0
        with self.summary_log.open("a", newline="", encoding="utf-8") as stream:
            writer = csv.writer(stream)
            if new:
                writer.writerow(LOG_FIELDS)
            writer.writerow([*items[:len(SUMMARY_FIELDS)], *(details.get(name, "") for name, _ in DETAIL_FIELDS)])
        if self.summary_log not in self.files:
            self.files.append(self.summary_log)

    def send_email(
        self,
        casino: Any,
        table: Any,
        to_addr: Any,
        outcome: Any,
        currency: Any,
        base_unit: Any,
        initial_balance: Any,
        balance: Any,
        goal: Any,
        duration: Any,
        strategy_name: Any,
        from_addr: Any = DEFAULT_SENDER,
    ) -> Path:
        details = self._details()
        message = EmailMessage()
        message["From"] = str(from_addr)
        message["To"] = str(to_addr)
        message["Subject"] = f"{strategy_name}: {outcome} on {casino} {table}"
        message["Date"] = formatdate(localtime=True)
        message["Message-ID"] = make_msgid(domain="tabletop.local")
        message.set_content(
            "\n".join(
                [
                    f"Strategy: {strategy_name}",
                    f"Outcome: {outcome}",
                    f"Casino: {casino}",
                    f"Table: {table}",
                    f"Currency: {currency}",
                    f"Base unit: {base_unit}",
                    f"Initial balance: {initial_balance}",
                    f"Final balance: {balance}",
                    f"Goal: {goal}",
                    f"Duration: {duration}",
                    *(f"{label}: {details[name]}" for name, label in DETAIL_FIELDS if name in details),
                ]
            )
            + "\n"
        )
        self.emails.append(message)
        index = len(self.emails)
        path = self._path("report.eml" if index == 1 else f"report_{index}.eml")
        path.write_bytes(bytes(message))
        return path
