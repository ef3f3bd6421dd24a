"""Rewriting the host's files: a failure part way leaves the old file whole
and no stray file behind; a rewrite keeps the file's permission bits."""

from __future__ import annotations

import os
import stat
import sys
import types
from pathlib import Path

import pytest

from . import model
from .conftest import on_disk

CONTENT = b"a\nX\nb\nc\nd\n"


@pytest.fixture
def page(page: Path) -> Path:
    page.write_bytes(CONTENT)
    return page


def failing_os(name: str, error: OSError):
    """The os module, but with one operation failing."""
    def fail(*args, **kwargs):
        raise error

    return types.SimpleNamespace(**{**vars(os), name: fail})


DISK_FULL = OSError(28, "No space left on device")

INSERT = lambda T, path: T.add_code_after_three_lines(path, "\nK\n", "X")  # noqa: E731
DELETE = lambda T, path: T.delete_blocks_from_js_file(path, ["X"])  # noqa: E731


@pytest.mark.parametrize("failing", ["fsync", "chmod", "replace"])
def test_a_failed_insertion_keeps_the_old_file(installer, page, capsys, monkeypatch, failing):
    monkeypatch.setattr(installer, "os", failing_os(failing, DISK_FULL))
    INSERT(installer, str(page))
    assert capsys.readouterr().out == "An error occurred: [Errno 28] No space left on device\n"
    assert page.read_bytes() == CONTENT
    assert os.listdir(page.parent) == [page.name]


@pytest.mark.parametrize("failing", ["fsync", "replace"])
def test_a_failed_deletion_keeps_the_old_file(installer, page, monkeypatch, failing):
    monkeypatch.setattr(installer, "os", failing_os(failing, DISK_FULL))
    with pytest.raises(OSError, match="No space left on device") as raised:
        DELETE(installer, str(page))
    assert "Add_strategy_Trio_Tempo.delete_blocks_from_js_file" in [entry.name for entry in raised.traceback]
    assert page.read_bytes() == CONTENT
    assert os.listdir(page.parent) == [page.name]


def test_content_that_cannot_be_written_keeps_the_old_file(installer, page, capsys):
    # Written in place, the file is left half written when the snippet fails.
    installer.add_code_after_line(str(page), 5, "X")
    assert capsys.readouterr().out == "An error occurred: write() argument must be str, not int\n"
    assert page.read_bytes() == CONTENT
    assert os.listdir(page.parent) == [page.name]

    model.add_code_after_line(str(page), 5, "X")
    assert page.read_bytes() == b"a\nX"


@pytest.mark.skipif(sys.platform == "win32", reason="only the read-only bit exists there")
@pytest.mark.parametrize("mode", [0o600, 0o644, 0o755, 0o640])
@pytest.mark.parametrize("change", [INSERT, DELETE], ids=["insert", "delete"])
def test_permission_bits_are_kept(installer, page, mode, change):
    page.chmod(mode)
    change(installer, str(page))
    assert page.read_bytes() != CONTENT
    assert stat.S_IMODE(os.stat(page).st_mode) == mode
    assert os.listdir(page.parent) == [page.name]


@pytest.mark.skipif(not hasattr(os, "symlink") or sys.platform == "win32", reason="needs symbolic links")
def test_a_linked_file_is_changed_through_the_link(installer, tmp_path, page):
    link = tmp_path / "link.txt"
    link.symlink_to(page)
    INSERT(installer, str(link))
    assert link.is_symlink()
    assert page.read_bytes() == on_disk("a\nX\nb\nc\nd\n\nK\nb\nc\nd\n")


@pytest.mark.skipif(sys.platform == "win32" or os.geteuid() == 0, reason="needs a user that permissions bind")
def test_a_read_only_file_is_not_replaced(installer, page, capsys):
    page.chmod(0o444)
    INSERT(installer, str(page))
    assert capsys.readouterr().out == f"An error occurred: [Errno 13] Permission denied: '{page}'\n"
    assert page.read_bytes() == CONTENT
