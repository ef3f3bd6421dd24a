"""The two block-deletion functions: which lines a block takes with it, and
that their errors reach the caller."""

from __future__ import annotations

import os
import tempfile
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from . import model
from .conftest import on_disk

HTML = "delete_blocks_from_html_file"
JS = "delete_blocks_from_js_file"


@pytest.mark.parametrize(
    ("function", "content", "markers", "expected"),
    [
        # A marker line without an opening is a block of one line.
        (HTML, "a\nM\nb\n", ["M"], "a\nb\n"),
        # A one-line element is a block of one line.
        (HTML, 'a\n<div id="M"><div></div></div>\nb\n', ["M"], "a\nb\n"),
        (HTML, '<div M>\n  <div>\n  </div>\n</div>\nb\n', ["M"], "b\n"),
        # Openings never all closed: everything to the end goes.
        (HTML, "a\n<div M>\n<div>\n</div>\nb\n", ["M"], "a\n"),
        # More closings than openings ends the block at that line.
        (HTML, "<div M>\nx\n</div></div>\nb\n", ["M"], "b\n"),
        # An inner marker restarts the count: the block ends with the inner element.
        (HTML, "<div A>\n<div B>\n</div>\nouter\n</div>\nz\n", ["A", "B"], "outer\n</div>\nz\n"),
        # Longer tag names count as openings; upper-case ones count neither way.
        (HTML, "<div M>\n<divider>\n<DIV>\n</div>\n</DIV>\n</div>\nz\n", ["M"], "z\n"),
        # Markers tried in order; the first that occurs is enough.
        (HTML, "a\nB\nA\n", ["A", "B"], "a\n"),
        (HTML, "a\nb\n", [], "a\nb\n"),
        # Braces count anywhere, in text and comments too.
        (JS, "function f() { // M\n  if (x) {\n  }\n}\nkeep\n", ["M"], "keep\n"),
        (JS, 'M = "{";\nb\n}\nc\n', ["M"], "c\n"),
        (JS, "a\n{M}\nb\n", ["M"], "a\nb\n"),
        # A tuple of markers and a file without them: the same lines, platform line ends.
        (JS, "a {\r\n}\rb", ("M",), "a {\n}\nb"),
    ],
)
def test_blocks_dropped(installer, page, capsys, function, content, markers, expected):
    page.write_bytes(content.encode())
    assert getattr(installer, function)(str(page), markers) is None
    assert page.read_bytes() == on_disk(expected)
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("function", [HTML, JS])
def test_the_file_is_rewritten_without_any_marker(installer, page, function):
    page.write_bytes(b"a\r\nb\r\n")
    before = os.stat(page)
    getattr(installer, function)(str(page), [])
    assert page.read_bytes() == on_disk("a\nb\n")
    assert os.stat(page).st_ino != before.st_ino


@pytest.mark.parametrize(
    ("content", "markers", "error"),
    [
        (None, ["M"], FileNotFoundError),
        (b"\xff\xfe{\n", ["M"], UnicodeDecodeError),
        (b"a\n", ["M", 5], TypeError),   # 5 is tried once "M" does not occur
        (b"a\n", 5, TypeError),          # not a sequence at all
    ],
    ids=["missing", "undecodable", "marker not text", "markers not iterable"],
)
@pytest.mark.parametrize("function", [HTML, JS])
def test_errors_reach_the_caller(installer, page, capsys, function, content, markers, error):
    if content is not None:
        page.write_bytes(content)
    with pytest.raises(error) as raised:
        getattr(installer, function)(str(page), markers)
    with pytest.raises(error) as expected:
        getattr(model, function)(str(page), markers)
    assert str(raised.value) == str(expected.value)
    assert f"Add_strategy_Trio_Tempo.{function}" in [entry.name for entry in raised.traceback]
    assert capsys.readouterr().out == ""
    if content is None:
        assert not page.exists()
    else:
        assert page.read_bytes() == content


def test_a_marker_that_is_not_text_is_never_tried_when_an_earlier_one_occurs(installer, page):
    page.write_text("M\n{M\n}M\n")
    installer.delete_blocks_from_js_file(str(page), ["M", 5])
    assert page.read_bytes() == b""


blocks = st.lists(
    st.sampled_from(["<div M>", "<div>", "</div>", "{ M", "{", "}", "} {", "M", "N", "x", "<div></div>", "\r"]),
    max_size=10,
).map("\n".join)


@settings(max_examples=150, deadline=None)
@given(content=blocks, markers=st.lists(st.sampled_from(["M", "N", "x"]), max_size=2),
       function=st.sampled_from([HTML, JS]))
def test_writes_what_the_reference_writes(installer, content, markers, function):
    with tempfile.TemporaryDirectory() as folder:
        written = []
        for implementation in (installer, model):
            file_path = Path(folder, implementation.__name__)
            file_path.write_text(content, newline="")
            getattr(implementation, function)(str(file_path), markers)
            written.append(file_path.read_bytes())
        assert written[0] == written[1]
