"""Recorded winning numbers read from a file, for replaying them on the simulated table.

Accepted files:

- plain text: one number a line, or numbers separated by spaces or commas;
- CSV with a header: the column named by ``column``, or the only one.

Blank lines and lines starting with ``#`` are skipped. The numbers are those
of a single-zero wheel, 0 to 36, oldest first. Any fault is a
``RecordingError`` that names the file, the line and what was wrong, quoting
at most a few dozen characters of what the file holds.

A recording is streamed, never held whole: ``Recording`` checks the file in
one pass as it is opened (so that a fault is reported before anything is
played) and then reads the numbers again, one at a time, as they are played.
Only a regular file is read (a FIFO or a device could block for ever or never
end), and a line may hold at most ``LINE_LIMIT`` bytes.
"""

from __future__ import annotations

import csv
import os
import re
import stat
from collections.abc import Iterator
from pathlib import Path

from .wording import quoted

WHEEL_TOP = 36
LINE_LIMIT = 1 << 16  # bytes one line may hold; far beyond any list of numbers a line
_SEPARATORS = re.compile(r"[\s,]+")
_WHOLE_NUMBER = re.compile(r"[+-]?[0-9]+")
_NUMERIC = re.compile(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?")


class RecordingError(ValueError):
    """A recording that cannot be read as winning numbers."""


class Recording:
    """The winning numbers of a recording file, oldest first: checked whole when made, then read as played.

    ``len()`` is the count of numbers; each ``iter()`` reads the file afresh."""

    def __init__(self, path: str | Path, *, column: str | None = None) -> None:
        self.path = Path(path)
        self.column = column
        count = 0
        for _ in self._numbers():
            count += 1
        if count == 0:
            raise RecordingError(f"{self.path}: no numbers in the file, only a header")
        self.count = count

    def __len__(self) -> int:
        return self.count

    def __iter__(self) -> Iterator[int]:
        return self._numbers()

    def _numbers(self) -> Iterator[int]:
        index: int | None = None  # the column read, in CSV form
        header: list[str] | None = None
        content = False
        for line_number, line in self._lines():
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            where = f"{self.path}, line {line_number}"
            if not content:
                content = True
                first = _tokens(line)
                if not any(_NUMERIC.fullmatch(token.strip().strip('"')) for token in first):
                    header = [name.strip() for name in _csv_row(where, line)]
                    index = self._column_index(where, header)
                    continue
                if self.column is not None:
                    raise RecordingError(f"{where}: --column {quoted(self.column)} needs a CSV file with a "
                                         f"header, but the first line holds numbers")
            if header is None:
                for token in _tokens(line):
                    yield _number(where, token)
                continue
            row = _csv_row(where, line)
            if index >= len(row) or not row[index].strip():
                raise RecordingError(f"{where}: no value in the column {quoted(header[index])}")
            yield _number(where, row[index].strip())
        if not content:
            raise RecordingError(f"{self.path}: no numbers in the file (it is empty, or only blank lines and "
                                 f"comments)")

    def _column_index(self, where: str, header: list[str]) -> int:
        names = quoted(", ".join(header))[1:-1]
        if self.column is None:
            if len(header) != 1:
                raise RecordingError(f"{where}: the header names {len(header)} columns ({names}): choose one "
                                     f"with --column")
            return 0
        if self.column not in header:
            raise RecordingError(f"{where}: no column {quoted(self.column)} in the header ({names})")
        return header.index(self.column)

    def _lines(self) -> Iterator[tuple[int, str]]:
        """The file's lines, numbered from 1 as ``str.splitlines`` counts them, each at most LINE_LIMIT bytes."""
        with self._open() as stream:
            line_number = 0
            first = True
            while raw := stream.readline(LINE_LIMIT + 1):
                if len(raw) > LINE_LIMIT and not raw.endswith(b"\n"):
                    raise RecordingError(f"{self.path}, line {line_number + 1}: longer than {LINE_LIMIT} bytes")
                try:
                    text = raw.decode("utf-8-sig" if first else "utf-8")
                except UnicodeDecodeError as error:
                    line_number += raw[:error.start].count(b"\n") + 1
                    raise RecordingError(f"{self.path}, line {line_number}: not UTF-8 text ({error.reason})") from None
                first = False
                for line in text.splitlines():
                    line_number += 1
                    yield line_number, line

    def _open(self):
        try:
            status = os.stat(self.path)
            if stat.S_ISDIR(status.st_mode):
                raise IsADirectoryError(21, "Is a directory")
            if not stat.S_ISREG(status.st_mode):
                raise RecordingError(f"cannot read {self.path}: not a regular file")  # a pipe, a device
            return open(self.path, "rb")
        except OSError as error:
            raise RecordingError(f"cannot read {self.path}: {error.strerror or error}") from None


def read_numbers(path: str | Path, *, column: str | None = None) -> Recording:
    """The winning numbers of a recording, oldest first, checked whole and read again as they are played."""
    return Recording(path, column=column)


def _tokens(line: str) -> list[str]:
    return [token for token in _SEPARATORS.split(line.strip()) if token]


def _csv_row(where: str, line: str) -> list[str]:
    try:
        return next(csv.reader([line]))
    except csv.Error as error:
        raise RecordingError(f"{where}: not a CSV row ({error})") from None


def _number(where: str, token: str) -> int:
    if token == "00":
        raise RecordingError(f"{where}: 00 is a pocket of an American wheel; the strategy is for a "
                             f"single-zero wheel (0 to 36)")
    # Digits as written, so that neither "1_0" nor digits of other scripts pass as a number.
    if not _WHOLE_NUMBER.fullmatch(token):
        raise RecordingError(f"{where}: {quoted(token)} is not a whole number 0 to 36")
    if len(token.lstrip("+-").lstrip("0")) > 2:
        raise RecordingError(f"{where}: {quoted(token)} is outside 0 to 36")
    value = int(token)
    if not 0 <= value <= WHEEL_TOP:
        raise RecordingError(f"{where}: {value} is outside 0 to 36")
    return value
