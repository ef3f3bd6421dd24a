"""Recorded winning numbers read from a file, for replaying them on the simulated table.

Accepted files:

- plain text: one number a line, or numbers separated by spaces or commas;
- CSV with a header: the column named by ``column``, or the only one.

Blank lines and lines starting with ``#`` are skipped. The numbers are those
of a single-zero wheel, 0 to 36, oldest first. Any fault is a
``RecordingError`` that names the file, the line and what was wrong.
"""

from __future__ import annotations

import csv
import io
import re
from pathlib import Path

WHEEL_TOP = 36
_SEPARATORS = re.compile(r"[\s,]+")
_WHOLE_NUMBER = re.compile(r"[+-]?[0-9]+")


class RecordingError(ValueError):
    """A recording that cannot be read as winning numbers."""


def read_numbers(path: str | Path, *, column: str | None = None) -> list[int]:
    """The winning numbers of a recording, oldest first."""
    path = Path(path)
    try:
        text = path.read_bytes().decode("utf-8-sig")
    except UnicodeDecodeError as error:
        line = path.read_bytes()[:error.start].count(b"\n") + 1
        raise RecordingError(f"{path}, line {line}: not UTF-8 text ({error.reason})") from None
    except OSError as error:
        raise RecordingError(f"cannot read {path}: {error.strerror or error}") from None
    lines = [(number, line) for number, line in enumerate(text.splitlines(), start=1)
             if line.strip() and not line.lstrip().startswith("#")]
    if not lines:
        raise RecordingError(f"{path}: no numbers in the file (it is empty, or only blank lines and comments)")
    first = _tokens(lines[0][1])
    if not any(_looks_numeric(token) for token in first):  # a header names its columns
        numbers = _from_csv(path, lines, column)
    elif column is not None:
        raise RecordingError(f"{path}, line {lines[0][0]}: --column {column!r} needs a CSV file with a header, "
                             f"but the first line holds numbers")
    else:
        numbers = [_number(path, line_number, token) for line_number, line in lines for token in _tokens(line)]
    if not numbers:
        raise RecordingError(f"{path}: no numbers in the file, only a header")
    return numbers


def _tokens(line: str) -> list[str]:
    return [token for token in _SEPARATORS.split(line.strip()) if token]


def _looks_numeric(token: str) -> bool:
    return bool(re.fullmatch(r"[+-]?(\d+(\.\d*)?|\.\d+)([eE][+-]?\d+)?", token.strip().strip('"')))


def _from_csv(path: Path, lines: list[tuple[int, str]], column: str | None) -> list[int]:
    rows = list(csv.reader(io.StringIO("\n".join(line for _, line in lines))))
    header = [name.strip() for name in rows[0]]
    if column is None:
        if len(header) != 1:
            raise RecordingError(f"{path}, line {lines[0][0]}: the header names {len(header)} columns "
                                 f"({', '.join(header)}): choose one with --column")
        index = 0
    elif column in header:
        index = header.index(column)
    else:
        raise RecordingError(f"{path}, line {lines[0][0]}: no column {column!r} in the header "
                             f"({', '.join(header)})")
    numbers = []
    for (line_number, _), row in zip(lines[1:], rows[1:]):
        if index >= len(row) or not row[index].strip():
            raise RecordingError(f"{path}, line {line_number}: no value in the column {header[index]!r}")
        numbers.append(_number(path, line_number, row[index].strip()))
    return numbers


def _number(path: Path, line: int, token: str) -> int:
    where = f"{path}, line {line}"
    if token == "00":
        raise RecordingError(f"{where}: 00 is a pocket of an American wheel; the strategy is for a "
                             f"single-zero wheel (0 to 36)")
    # Digits as written, so that neither "1_0" nor digits of other scripts pass as a number.
    if not _WHOLE_NUMBER.fullmatch(token):
        raise RecordingError(f"{where}: {token!r} is not a whole number 0 to 36")
    value = int(token)
    if not 0 <= value <= WHEEL_TOP:
        raise RecordingError(f"{where}: {value} is outside 0 to 36")
    return value
