"""The run report the host keeps: series, summary record, e-mail, in an output folder.

Nothing is sent anywhere; the e-mail is written as a standard ``.eml`` file.
"""

from __future__ import annotations

import csv
import json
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


class ReportWriter:
    """Writes what the host's storing operations hand over into ``output_dir``.

    The folder is created on the first write. Files:

    - ``series_spins.json``, ``series_balances.json``: the first and second
      ``save_balance`` series (a JSON list each); any later call writes
      ``series_3.json``, ``series_4.json`` and so on;
    - ``summary.json`` (the nine items by name plus the raw list under
      ``"record"``) and ``summary.csv`` (header and one row per record);
    - ``report.eml`` for the last ``send_email`` (``report_2.eml``... for later
      ones).
    """

    def __init__(self, output_dir: str | Path) -> None:
        self.output_dir = Path(output_dir)
        self.series: list[list[Any]] = []
        self.records: list[list[Any]] = []
        self.emails: list[EmailMessage] = []
        self.files: list[Path] = []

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
        path = self._path("summary.json")
        path.write_text(json.dumps({**named, "record": _jsonable(items)}, indent=2) + "\n", encoding="utf-8")
        csv_path = self._path("summary.csv")
        with csv_path.open("w", newline="", encoding="utf-8") as stream:
            writer = csv.writer(stream)
            writer.writerow(SUMMARY_FIELDS)
            writer.writerows(self.records)
        return path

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
                ]
            )
            + "\n"
        )
        self.emails.append(message)
        index = len(self.emails)
        path = self._path("report.eml" if index == 1 else f"report_{index}.eml")
        path.write_bytes(bytes(message))
        return path
