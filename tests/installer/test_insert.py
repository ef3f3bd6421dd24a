"""The three insertion functions: where the snippet lands, what they print,
and that no ordinary error escapes them."""

from __future__ import annotations

import contextlib
import io
import os
import tempfile
from pathlib import Path

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from . import model
from .conftest import on_disk

INSERTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
SNIPPET = "\nK\n"


def not_found(target: str) -> str:
    return "Target line '" + target + "' not found in file. Code not added.\n"


@pytest.mark.parametrize(
    ("function", "content", "target", "expected"),
    [
        # The worked example: five lines, anchor X, snippet "\nK\n".
        ("add_code_after_line", "a\nX1\nb\nc\nd\n", "X", "a\nX1\nK\nb\nc\nd\n"),
        ("add_code_after_two_lines", "a\nX1\nb\nc\nd\n", "X", "a\nX1\nb\n\nK\nb\nc\nd\n"),
        ("add_code_after_three_lines", "a\nX1\nb\nc\nd\n", "X", "a\nX1\nb\nc\nd\n\nK\nb\nc\nd\n"),
        # Anchor on a last line without a line end: the snippet follows its text.
        ("add_code_after_line", "a\nX", "X", "a\nX\nK\n"),
        ("add_code_after_two_lines", "a\nX", "X", "a\nX\nK\n"),
        ("add_code_after_three_lines", "a\nX", "X", "a\nX\nK\n"),
        # Anchor on the last line: nothing to copy.
        ("add_code_after_two_lines", "a\nX\n", "X", "a\nX\n\nK\n"),
        ("add_code_after_three_lines", "a\nX\n", "X", "a\nX\n\nK\n"),
        # Fewer than three lines after the anchor: nothing copied at all.
        ("add_code_after_three_lines", "X\nb\n", "X", "X\n\nK\nb\n"),
        ("add_code_after_three_lines", "X\nb\nc\n", "X", "X\n\nK\nb\nc\n"),
        ("add_code_after_three_lines", "X\nb\nc\nd", "X", "X\nb\nc\nd\nK\nb\nc\nd"),
        # Only the first anchor line gets the snippet.
        ("add_code_after_line", "X1\nX2\n", "X", "X1\nK\nX2\n"),
        ("add_code_after_two_lines", "X1\nX2\nX3\n", "X", "X1\nX2\n\nK\nX2\nX3\n"),
        # A substring of a longer line matches, blanks and all.
        ("add_code_after_line", "  a X b \n", "X b ", "  a X b \nK\n"),
        # An empty anchor is in every line.
        ("add_code_after_line", "a\nb\n", "", "a\nK\nb\n"),
        # Every line end is read as a line feed and written as the platform's.
        ("add_code_after_line", "a\r\nX\r\nb\rc", "X", "a\nX\nK\nb\nc"),
    ],
)
def test_snippet_placement(installer, page, capsys, function, content, target, expected):
    page.write_bytes(content.encode())
    getattr(installer, function)(str(page), SNIPPET, target)
    assert page.read_bytes() == on_disk(expected)
    assert capsys.readouterr().out == ""


def test_a_snippet_without_leading_line_feed_continues_the_anchor_line(installer, page):
    page.write_text("X\nb\n")
    installer.add_code_after_line(str(page), "+", "X")
    assert page.read_bytes() == on_disk("X+b\n")


@pytest.mark.parametrize("function", INSERTIONS)
@pytest.mark.parametrize(
    ("content", "target"),
    [("a\nX\n", "Y"), ("", ""), ("a\nX\n", "X ")],
    ids=["absent", "empty file", "trailing blank missing"],
)
def test_missing_anchor_leaves_the_file_alone(installer, page, capsys, function, content, target):
    page.write_bytes(content.encode())
    before = os.stat(page)
    getattr(installer, function)(str(page), SNIPPET, target)
    assert capsys.readouterr().out == not_found(target)
    after = os.stat(page)
    assert page.read_bytes() == content.encode()
    assert (after.st_ino, after.st_mtime_ns) == (before.st_ino, before.st_mtime_ns)


def model_output(capsys, function: str, *args) -> str:
    getattr(model, function)(*args)
    return capsys.readouterr().out


@pytest.mark.parametrize("function", INSERTIONS)
@pytest.mark.parametrize(
    ("content", "code_to_add", "target"),
    [
        (None, SNIPPET, "X"),              # missing file
        (b"\xff\xfeX\n", SNIPPET, "X"),    # does not decode
        (b"a\nX\n", SNIPPET, 5),           # anchor that is not text
        (b"", SNIPPET, 5),                 # ... met first when building the message
    ],
    ids=["missing", "undecodable", "anchor not text", "message not text"],
)
def test_errors_are_printed_not_raised(installer, page, capsys, function, content, code_to_add, target):
    if content is not None:
        page.write_bytes(content)
    assert getattr(installer, function)(str(page), code_to_add, target) is None
    printed = capsys.readouterr().out
    assert printed.startswith("An error occurred: ")
    assert printed == model_output(capsys, function, str(page), code_to_add, target)
    if content is None:
        assert not page.exists()
    else:
        assert page.read_bytes() == content


def test_a_failing_message_is_reported_as_an_error(installer, page, monkeypatch):
    printed = []

    def print_failing_once(message):
        printed.append(message)
        if len(printed) == 1:
            raise ValueError("console gone")

    monkeypatch.setattr(installer, "print", print_failing_once, raising=False)
    page.write_text("a\n")
    installer.add_code_after_line(str(page), SNIPPET, "X")
    assert printed == [not_found("X").rstrip("\n"), "An error occurred: console gone"]


@pytest.mark.parametrize("interruption", [KeyboardInterrupt, SystemExit])
def test_interruptions_pass_through(installer, page, monkeypatch, interruption):
    def interrupted(message):
        raise interruption()

    monkeypatch.setattr(installer, "print", interrupted, raising=False)
    page.write_text("a\n")
    with pytest.raises(interruption) as raised:
        installer.add_code_after_two_lines(str(page), SNIPPET, "X")
    assert [entry.name for entry in raised.traceback][-2:] == [
        "Add_strategy_Trio_Tempo.add_code_after_two_lines", "interrupted"]


def test_keyword_arguments(installer, page):
    page.write_text("a\nX\nb\n")
    installer.add_code_after_line(target_line="X", file_path=str(page), code_to_add=SNIPPET)
    assert page.read_bytes() == on_disk("a\nX\nK\nb\n")


lines = st.lists(st.sampled_from(["X", "aX", "b", "", " X ", "c\r", "X\n"]), max_size=8).map("\n".join)


@settings(max_examples=150, deadline=None)
@given(content=lines, target=st.sampled_from(["X", " X", "X ", "", "b"]), function=st.sampled_from(INSERTIONS))
def test_writes_what_the_reference_writes(installer, content, target, function):
    # Any file, any anchor: the same bytes, the same message.
    with tempfile.TemporaryDirectory() as folder:
        outputs = []
        for implementation in (installer, model):
            file_path = Path(folder, implementation.__name__)
            file_path.write_text(content, newline="")
            with contextlib.redirect_stdout(io.StringIO()) as printed:
                getattr(implementation, function)(str(file_path), SNIPPET, target)
            outputs.append((file_path.read_bytes(), printed.getvalue()))
        assert outputs[0] == outputs[1]
