"""The installer's functions leak nothing, on their good paths and their
error paths alike."""

from __future__ import annotations

import contextlib
import io
from pathlib import Path

import pytest
from leak_check import assert_no_leak, raising


def quietly(action):
    """The action with its messages going nowhere, so they are not kept."""
    def run():
        with contextlib.redirect_stdout(io.StringIO()):
            action()
    return run


ACTIONS = {
    # A whole rewrite: new file written, permission bits taken, old one replaced.
    "rewrite": lambda T, page: T.delete_blocks_from_html_file(page, ["M"]),
    # The insertion up to the rewrite, copies included; the new file goes again.
    "insert, write fails": lambda T, page: T.add_code_after_three_lines(page, 5, "X"),
    "anchor missing": lambda T, page: T.add_code_after_two_lines(page, "\nK\n", "nowhere"),
    "file missing": lambda T, page: T.add_code_after_line(page + ".missing", "\nK\n", "X"),
    "deletion raises": lambda T, page: raising(T.delete_blocks_from_js_file, page, ["a", 5])(),
    "argument error": lambda T, page: raising(T.add_code_after_line, page, "x", line="X")(),
    # A rewrite that removes what a killed rewrite of the page left.
    "rewrite after a killed one": lambda T, page: (
        Path(page).with_name(".page.txt.0123456789abcdef.tmp").write_text("half"),
        T.delete_blocks_from_html_file(page, ["M"])),
}


@pytest.mark.parametrize("action", ACTIONS.values(), ids=ACTIONS.keys())
def test_no_leak(installer, tmp_path: Path, action):
    page = tmp_path / "page.txt"
    page.write_text("a\nX\nb\nc\nd\n")
    assert_no_leak(quietly(lambda: action(installer, str(page))), rounds=2, calls=300)
    assert page.read_text() == "a\nX\nb\nc\nd\n"
