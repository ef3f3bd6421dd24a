"""What the host keeps of each run (its reports): series, summary record, e-mail, in an output folder.

Nothing is sent anywhere; the e-mail is written as a standard ``.eml`` file.
"""

from __future__ import annotations

import contextlib
import csv
import datetime
import errno
import io
import json
import stat
from collections.abc import Callable, Iterator
from pathlib import Path
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from email.message import EmailMessage

try:
    import fcntl
except ImportError:  # no advisory locks on this platform
    fcntl = None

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


DATE_FORMAT = "%d/%m/%Y"  # the date of a summary record, as the live run writes it


def summary_of(record: Any) -> dict[str, Any]:
    """The items of a summary record (the live run's ``save_data`` list) by name."""
    return dict(zip(SUMMARY_FIELDS, record))


def hand_over_run(reports: Any, balances: list[float], *, casino: Any, strategy: str, base_unit: Any,
                  initial_balance: Any, goal: Any, balance: Any, outcome: str, duration: str) -> None:
    """What the live run hands the host at its end, for a run it does not finish itself (one ended early, a
    classic system's): the two series (the spins, from 0, and ``balances``, from the initial balance) and the
    summary record of today, item for item as the live run lays it out (see ``SUMMARY_FIELDS``)."""
    fields = {"date": datetime.date.today().strftime(DATE_FORMAT), "casino": casino, "strategy": strategy,
              "base_unit": base_unit, "initial_balance": initial_balance, "goal": goal, "balance": balance,
              "outcome": outcome, "duration": duration}
    reports.save_balance(list(range(len(balances))))
    reports.save_balance(balances)
    reports.save_data([fields[name] for name in SUMMARY_FIELDS])

# What a caller may add about the run (``ReportWriter.details``): the column
# names of the summary log beyond the record's nine, and the lines of the
# e-mail, in this order. A run on a seeded wheel names its seed (a number),
# a replay the recording it spun; the other is None, an empty cell.
DETAIL_FIELDS = (
    ("run", "Run"),
    ("progression", "Progression"),
    ("max_loss", "Loss limit"),
    ("seed", "Seed"),
    ("spins", "Spins"),
    ("stop", "Stopped because"),
    ("recording", "Recording"),
)
LOG_FIELDS = (*SUMMARY_FIELDS, *(name for name, _ in DETAIL_FIELDS))
# The columns of the logs written before the recording had a column of its
# own, when a replay's seed cell read "recording FILE". Such a log keeps its
# columns and that convention: its rows stay aligned with its header and
# with one another, and nothing of a replay is lost from it.
EARLIER_LOG_FIELDS = LOG_FIELDS[:-1]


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
    """Whether the summary log at ``path`` is absent, empty or has columns this writer appends to (its own or
    the earlier ones). A log that is not a regular file (a FIFO, a device) is refused with an OSError: reading
    it could wait, or never end."""
    try:
        status = path.stat()
    except FileNotFoundError:
        return True
    if not stat.S_ISREG(status.st_mode):
        raise OSError(errno.EINVAL, "not a regular file", str(path))
    with path.open(newline="", encoding="utf-8") as stream:
        return _log_columns(stream) in (None, LOG_FIELDS, EARLIER_LOG_FIELDS)


def _log_columns(stream: Any) -> tuple[str, ...] | None:
    """The header of the log open in ``stream`` (read from its start), None for an empty log."""
    stream.seek(0)
    first = stream.readline(_HEADER_LIMIT)
    header = next(csv.reader([first]), None) if first else None
    return None if header is None else tuple(header)


def log_row(columns: tuple[str, ...], values: dict[str, Any]) -> list[Any]:
    """The cells of a summary log row under ``columns``: this writer's, or the earlier ones, where a replay's
    seed cell names its recording."""
    if columns == EARLIER_LOG_FIELDS and values.get("recording") is not None:
        values = {**values, "seed": f"recording {values['recording']}"}
    return [values.get(name) for name in columns]


_HEADER_LIMIT = 4096  # characters of the log's first line read: far more than its header


@contextlib.contextmanager
def _locked(stream: Any) -> Iterator[None]:
    """An exclusive advisory lock on an open file, where the platform has them."""
    if fcntl is None:
        yield
        return
    fcntl.flock(stream.fileno(), fcntl.LOCK_EX)
    try:
        yield
    finally:
        fcntl.flock(stream.fileno(), fcntl.LOCK_UN)


def _named(error: OSError, path: Path) -> OSError:
    """The error, with the file it is about named (a failed write names none)."""
    if error.filename is None:
        error.filename = str(path)
    return error


@contextlib.contextmanager
def writing(path: Path) -> Iterator[None]:
    """A failed write inside names ``path`` as its file, unless it names one already: a write or a flush that
    fails (a full disk, a file grown past its limit) says only why, not where."""
    try:
        yield
    except OSError as error:
        _named(error, path)
        raise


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
      written when the file is new. Appends take an exclusive lock on the
      log, so that runs that end at the same time write the header once
      and whole rows; with ``log_on_keep`` the row waits for ``keep()``,
      and a record saved again replaces the one waiting;
    - ``report.eml`` for the last ``send_email`` (``report_2.eml``... for later
      ones).

    ``details``, when set, answers what the caller knows about the run beyond
    what the host is handed (``DETAIL_FIELDS``); it is asked at each write,
    so the figures are those of that moment.
    """

    def __init__(self, output_dir: str | Path, *, summary_log: str | Path | None = None,
                 log_on_keep: bool = False) -> None:
        self.output_dir = Path(output_dir)
        self.log_on_keep = log_on_keep
        self._waiting_row: dict[str, Any] | None = None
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
        try:
            path.write_text(json.dumps(_jsonable(values)) + "\n", encoding="utf-8")
        except OSError as error:
            raise _named(error, path) from None
        return path

    def save_data(self, record: Any) -> Path:
        items = list(record)
        self.records.append(items)
        named = summary_of(_jsonable(items))
        details = self._details()
        path = self._path("summary.json")
        try:
            path.write_text(json.dumps({**named, **_jsonable_values(details), "record": _jsonable(items)},
                                       indent=2) + "\n", encoding="utf-8")
        except OSError as error:
            raise _named(error, path) from None
        row = {**summary_of(items), **details}
        if self.log_on_keep:
            self._waiting_row = row
        else:
            self._append_to_log(row)
        return path

    def keep(self) -> None:
        """Adds the row waiting (with ``log_on_keep``) to the summary log."""
        if self._waiting_row is not None:
            self._append_to_log(self._waiting_row)
            self._waiting_row = None

    def _append_to_log(self, row: dict[str, Any]) -> None:
        log = self.summary_log
        try:
            log.parent.mkdir(parents=True, exist_ok=True)
            with log.open("a+", newline="", encoding="utf-8") as stream, _locked(stream):
                # Under the lock: the first of several runs to get it writes the header.
                text = io.StringIO()
                columns = _log_columns(stream)
                if columns is None:
                    columns = LOG_FIELDS
                    csv.writer(text).writerow(columns)
                elif columns not in (LOG_FIELDS, EARLIER_LOG_FIELDS):
                    raise OSError(errno.EINVAL, "the log has other columns", str(log))
                csv.writer(text).writerow(log_row(columns, row))
                stream.write(text.getvalue())  # "a+" writes at the end wherever it read
                stream.flush()  # written before the lock is let go
        except OSError as error:
            raise _named(error, log) from None
        if log not in self.files:
            self.files.append(log)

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
        # The e-mail modules are a while to load: loaded by the runs that write one.
        from email.message import EmailMessage
        from email.utils import formatdate, make_msgid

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
                    *(f"{label}: {details[name]}" for name, label in DETAIL_FIELDS
                      if details.get(name) is not None),
                ]
            )
            + "\n"
        )
        self.emails.append(message)
        index = len(self.emails)
        path = self._path("report.eml" if index == 1 else f"report_{index}.eml")
        try:
            path.write_bytes(bytes(message))
        except OSError as error:
            raise _named(error, path) from None
        return path
