"""The reference model against the worked example and the snippet tables."""

from __future__ import annotations

from pathlib import Path

import pytest

from . import model

WORKED_EXAMPLE = "a\nX1\nb\nc\nd\n"


@pytest.mark.parametrize(
    ("function", "expected"),
    [
        (model.add_code_after_line, "a\nX1\nK\nb\nc\nd\n"),
        (model.add_code_after_two_lines, "a\nX1\nb\n\nK\nb\nc\nd\n"),
        (model.add_code_after_three_lines, "a\nX1\nb\nc\nd\n\nK\nb\nc\nd\n"),
    ],
    ids=["after_line", "after_two_lines", "after_three_lines"],
)
def test_worked_example(tmp_path: Path, capsys, function, expected):
    file_path = tmp_path / "page.txt"
    file_path.write_text(WORKED_EXAMPLE)

    function(str(file_path), "\nK\n", "X")

    assert file_path.read_text() == expected
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize(
    ("snippet", "line_count", "lines_with_trailing_blank"),
    [
        (model.code1, 1, []),
        (model.code2, 6, []),
        (model.code3, 1, []),
        (model.code4, 14, [3, 4, 9, 12, 13, 14]),
    ],
    ids=["code1", "code2", "code3", "code4"],
)
def test_snippet_shape(snippet, line_count, lines_with_trailing_blank):
    assert snippet.startswith("\n") and snippet.endswith("\n")
    lines = snippet[1:].split("\n")[:-1]
    assert len(lines) == line_count
    assert [n for n, line in enumerate(lines, 1) if line.endswith(" ")] == lines_with_trailing_blank
