"""Rewriting the host's files: a failure part way leaves the old file whole
and no stray file behind; a rewrite keeps the file's permission bits."""

from __future__ import annotations

import os
import stat
import sys
import threading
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


# --- temporary files left by a killed rewrite ------------------------------------

if sys.platform != "win32":
    import fcntl

LEFT_OVER = ".page.txt.0123456789abcdef.tmp"
NOT_LEFT_OVER = [
    ".page.txt.fedcba9876543210.tmp",    # held by a rewrite under way
    ".page.txt.0123456789ABCDEF.tmp",    # not a name a rewrite gives
    ".page.txt.0123456789abcde.tmp",
    ".page.txt.0123456789abcdef.tmp~",
    ".other.txt.0123456789abcdef.tmp",   # another page's
    "page.txt.0123456789abcdef.tmp",
]


@pytest.mark.skipif(sys.platform == "win32", reason="advisory locks")
@pytest.mark.parametrize("rewrite", [INSERT, DELETE], ids=["insertion", "deletion"])
def test_a_rewrite_removes_what_a_killed_rewrite_of_the_page_left(installer, page, rewrite):
    for name in [LEFT_OVER, *NOT_LEFT_OVER]:
        (page.parent / name).write_text("half a page")
    under_way = os.open(page.parent / NOT_LEFT_OVER[0], os.O_RDONLY)
    fcntl.flock(under_way, fcntl.LOCK_EX)
    try:
        rewrite(installer, str(page))
    finally:
        os.close(under_way)
    assert sorted(os.listdir(page.parent)) == sorted([page.name, *NOT_LEFT_OVER])
    assert page.read_bytes() != CONTENT


# --- pages that are not files -----------------------------------------------------

def call_in_time(call):
    """call() on a thread, which must end: a read of a FIFO without a writer
    would wait for ever. The call on a small page takes milliseconds; 30 s
    tells a wait for ever from it on any machine."""
    outcome = []

    def run():
        try:
            outcome.append(("returned", call()))
        except Exception as error:
            outcome.append(("raised", error))

    thread = threading.Thread(target=run, daemon=True)
    thread.start()
    thread.join(timeout=30)
    assert not thread.is_alive(), "the call is waiting on the page"
    return outcome[0]


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs and devices")
@pytest.mark.parametrize("kind", ["fifo", "device"])
def test_a_page_that_is_no_file_is_refused(installer, tmp_path, capsys, kind):
    path = tmp_path / "page.txt"
    if kind == "fifo":
        os.mkfifo(path)
    else:
        path.symlink_to(os.devnull)
    refused = f"[Errno 22] Not a regular file: '{path}'"
    assert call_in_time(lambda: INSERT(installer, str(path))) == ("returned", None)
    assert capsys.readouterr().out == f"An error occurred: {refused}\n"
    how, error = call_in_time(lambda: DELETE(installer, str(path)))
    assert how == "raised" and type(error) is OSError and str(error) == refused
