"""The five functions on hostile files: any bytes on disk, every kind of line
end, text that does not decode, NUL bytes, lines of hundreds of kilobytes,
anchors and markers anywhere or nowhere. Each function leaves the bytes the
reference leaves, prints what it prints and raises what it raises; and a file
is never left half written: afterwards it holds its old bytes or the new ones,
with no stray file beside it."""

from __future__ import annotations

import contextlib
import io
import os
import tempfile
import traceback
from collections.abc import Callable
from pathlib import Path
from typing import NamedTuple

from hypothesis import given, settings
from hypothesis import strategies as st

from . import model
from .conftest import INSTALLER

INSERTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
DELETIONS = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]
PAGE = "page.txt"

# What a line is made of: anchors and the strings blocks count, blanks, NUL and
# the other characters that end a line for str.splitlines but not for a text
# file, a byte order mark, letters outside ASCII.
PIECES = [
    b"X", b"XY", b" X ", b"aX", b"a", b" ", b"\x00", b"\t", b"\x0b\x0c\x1c\x1d\x1e", "\x85\u2028\u2029".encode(),
    "\ufeff".encode(), "é".encode(), b"<div", b"</div>", b"<DIV>", b"{", b"}", b"M", b"<div M>", b"{M}",
]
LINE_ENDS = [b"\n", b"\r\n", b"\r", b""]
# For UTF-8: a stray continuation byte, sequences cut short, an overlong form,
# an encoded surrogate, bytes that never occur.
UNDECODABLE = [b"\x80", b"\xc3", b"\xe2\x82", b"\xc0\xaf", b"\xed\xa0\x80", b"\xff", b"\xf8\x88\x80\x80\x80"]
# Repeated to make one huge line, or a huge number of short ones.
HUGE_CHUNKS = [b"ab", b"X", b"{", b"</div>", "é".encode(), b"x\n", b"\r\n", b"\r", b"\x00"]
# Around the reader's chunk size a line end or a character can fall in two
# chunks.
HUGE_LENGTHS = st.one_of(st.integers(100_000, 400_000), st.sampled_from([8191, 8192, 8193, 16383, 16384]))


@st.composite
def file_contents(draw) -> bytes:
    piece = st.one_of(st.sampled_from(PIECES), st.text(max_size=2).map(str.encode))
    lines = [b"".join(pieces) + end for pieces, end in
             draw(st.lists(st.tuples(st.lists(piece, max_size=5), st.sampled_from(LINE_ENDS)), max_size=8))]
    if lines and draw(st.sampled_from([False, False, True])):
        at = draw(st.integers(0, len(lines) - 1))
        cut = draw(st.integers(0, len(lines[at])))
        chunk, length = draw(st.sampled_from(HUGE_CHUNKS)), draw(HUGE_LENGTHS)
        huge = (chunk * (length // len(chunk) + 1))[:length]
        lines[at] = lines[at][:cut] + huge + lines[at][cut:]
    content = b"".join(lines)
    if draw(st.sampled_from([False, False, True])):
        at = draw(st.integers(0, len(content)))
        content = content[:at] + draw(st.sampled_from(UNDECODABLE)) + content[at:]
    return content


# "\r" is never in a line read in text mode; a lone surrogate is in no line and
# cannot be printed on a console that encodes strictly.
anchors = st.one_of(
    st.sampled_from(["X", "XY", " X ", "X ", "aX", "", "é", "\x00", "\x85", "\u2028", "\ufeff", "\r", "X\n", "\n",
                     "ab", "<div", "M", "absent", "\udcff"]),
    st.text(max_size=3),
)
# A lone surrogate cannot be written: the write fails part way.
snippets = st.one_of(st.sampled_from(["\nK\n", "", "K", "\r\n", "\r", "\n\n", "é\n", "\x00", "\nK\udcff\n"]),
                     st.text(max_size=5))
markers = st.lists(st.sampled_from(["M", "X", "<div", "{", "}", "", "é", "\x00", "\n", "ab", 5, b"M"]), max_size=3)
# Markers walked afresh at every line, so a one-shot iterator is used up by the
# first line.
MARKER_KINDS = [list, tuple, iter]
# The messages go to a console that encodes, as the host's does.
consoles = st.sampled_from(["utf-8", "ascii"])


class Outcome(NamedTuple):
    on_disk: bytes
    printed: bytes
    error: tuple[type, str] | None
    folder: list[str]


def run(implementation, function: str, folder: Path, content: bytes, console_encoding: str, *args) -> Outcome:
    folder.mkdir()
    page = folder / PAGE
    page.write_bytes(content)
    console = io.TextIOWrapper(io.BytesIO(), encoding=console_encoding, errors="strict", newline="",
                               write_through=True)
    error = None
    with contextlib.redirect_stdout(console):
        try:
            getattr(implementation, function)(str(page), *args)
        except Exception as raised:
            error = raised
    if error is not None and implementation is not model:
        assert f"{INSTALLER}.{function}" in [entry.name for entry in traceback.extract_tb(error.__traceback__)]
    return Outcome(page.read_bytes(), console.detach().getvalue(),
                   None if error is None else (type(error), str(error)), sorted(os.listdir(folder)))


def assert_same_as_reference(installer, function: str, content: bytes, console: str,
                             arguments: Callable[[], tuple]) -> None:
    with tempfile.TemporaryDirectory() as folder:
        native = run(installer, function, Path(folder, "native"), content, console, *arguments())
        expected = run(model, function, Path(folder, "model"), content, console, *arguments())
    assert native.printed == expected.printed
    assert native.error == expected.error
    assert native.folder == [PAGE]
    # Where the reference failed, writing in place may have left half of the
    # new content; the module keeps the old file whole.
    failed = expected.error is not None or b"An error occurred: " in expected.printed
    assert native.on_disk == (content if failed else expected.on_disk)


@settings(max_examples=500, deadline=None)
@given(function=st.sampled_from(INSERTIONS), content=file_contents(), code_to_add=snippets, target_line=anchors,
       console=consoles)
def test_insertion_on_hostile_files(installer, function, content, code_to_add, target_line, console):
    assert_same_as_reference(installer, function, content, console, lambda: (code_to_add, target_line))


@settings(max_examples=300, deadline=None)
@given(function=st.sampled_from(DELETIONS), content=file_contents(), start_markers=markers,
       kind=st.sampled_from(MARKER_KINDS))
def test_deletion_on_hostile_files(installer, function, content, start_markers, kind):
    assert_same_as_reference(installer, function, content, "utf-8", lambda: (kind(start_markers),))
