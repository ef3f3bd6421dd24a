"""The command's patch of a host web folder: both files or neither, under
failures and interruptions; the added lines indented as their neighbours; an
install and an uninstall giving the folder back byte for byte."""

from __future__ import annotations

import os
import shutil
import signal
import sys
import tempfile
from pathlib import Path

import pytest
from messages import one_message
from tabletop import installer
from tabletop.installer import InstallError, patch_folder, unpatch_folder

from .conftest import HOST_WEB

FILES = ("index.html", "scripts.js")


def contents(folder: Path) -> dict[str, bytes]:
    return {name: (folder / name).read_bytes() for name in FILES}


@pytest.fixture
def web(tmp_path: Path) -> Path:
    folder = tmp_path / "web"
    shutil.copytree(HOST_WEB, folder)
    return folder


def test_cycles_give_the_folder_back_byte_for_byte(web):
    original = contents(web)
    patch_folder(web)
    patched = contents(web)
    for _ in range(10):
        unpatch_folder(web)
        assert contents(web) == original
        patch_folder(web)
        assert contents(web) == patched
    assert sorted(os.listdir(web)) == list(FILES)


def test_the_added_lines_stand_as_their_neighbours(web):
    patch_folder(web)
    script = (web / "scripts.js").read_text().splitlines()
    call = script.index("    toggleTrioTempoOptions();")
    assert script[call - 1] == "    toggleCornersOptions();"
    assert "function toggleTrioTempoOptions() {" in script  # the function, at the top level as the others
    page = (web / "index.html").read_text().splitlines()
    entry = next(i for i, line in enumerate(page) if "Trio Tempo</option>" in line)
    indent = len(page[entry - 1]) - len(page[entry - 1].lstrip())
    assert page[entry] == " " * indent + '<option value="Trio Tempo">Trio Tempo</option>'


def test_a_page_patched_by_the_import_itself_is_unpatched_too(web, python):
    original = contents(web)
    result = python(f"import sys; sys._MEIPASS = {str(web)!r}; import Add_strategy_Trio_Tempo")
    assert result.returncode == 0 and result.stdout == "", result.stderr
    unpatch_folder(web)
    assert contents(web) == original


def test_a_page_with_the_snippets_moved_is_unpatched_by_the_block_deletion(web):
    patch_folder(web)
    script = web / "scripts.js"
    script.write_text(script.read_text().replace("    toggleTrioTempoOptions();\n", "toggleTrioTempoOptions();\n"))
    outcome = unpatch_folder(web)
    assert [step.state for step in outcome.steps] == ["removed"] * 4
    assert "TrioTempo" not in script.read_text()


@pytest.mark.skipif(sys.platform == "win32", reason="links")
def test_a_linked_page_is_changed_through_its_link(web, tmp_path):
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    (web / "index.html").rename(elsewhere / "index.html")
    (web / "index.html").symlink_to(elsewhere / "index.html")
    original = (elsewhere / "index.html").read_bytes()
    patch_folder(web)
    assert (web / "index.html").is_symlink()
    assert b"Trio Tempo</option>" in (elsewhere / "index.html").read_bytes()
    unpatch_folder(web)
    assert (web / "index.html").is_symlink() and (elsewhere / "index.html").read_bytes() == original
    assert sorted(os.listdir(elsewhere)) == ["index.html"]


# --- interruptions and failures while the files are replaced ------------------------

class Interrupting:
    """Stands in for one operation of the replacement and raises KeyboardInterrupt at its n-th call, as a
    Ctrl-C (or SIGTERM, which the command maps to it) would there."""

    def __init__(self, real, n: int):
        self.real, self.n, self.calls = real, n, 0

    def __call__(self, *args, **kwargs):
        self.calls += 1
        if self.calls == self.n:
            raise KeyboardInterrupt
        return self.real(*args, **kwargs)


# Each file goes through mkstemp, copymode and replace: an interruption at each
# of them, for the first file and for the second.
POINTS = [(module, name, n) for n in (1, 2) for module, name in
          ((tempfile, "mkstemp"), (shutil, "copymode"), (os, "replace"))]


@pytest.mark.parametrize("module, name, n", POINTS, ids=[f"{name}-{n}" for _, name, n in POINTS])
def test_an_interruption_at_any_point_of_the_replacement_changes_neither_file(web, monkeypatch, module, name, n):
    original = contents(web)
    monkeypatch.setattr(module, name, Interrupting(getattr(module, name), n))
    with pytest.raises(KeyboardInterrupt):
        patch_folder(web)
    monkeypatch.undo()
    assert contents(web) == original
    assert sorted(os.listdir(web)) == list(FILES)


@pytest.mark.serial
@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["SIGINT", "SIGTERM"])
@pytest.mark.parametrize("command, made, state", [("install", "patched", "added"),
                                                  ("uninstall", "unpatched", "removed")])
def test_a_signal_during_the_replacement_waits_until_both_files_are_replaced(web, monkeypatch, capsys, signum,
                                                                             command, made, state):
    from tabletop.commands import main

    if command == "uninstall":
        patch_folder(web)
    real_replace = os.replace
    sent = []

    def replace_and_signal(*args, **kwargs):
        if not sent:  # the first file's replacement: the signal arrives right then
            sent.append(os.kill(os.getpid(), signum))
        return real_replace(*args, **kwargs)

    monkeypatch.setattr(os, "replace", replace_and_signal)
    status = main([command, str(web)])
    monkeypatch.undo()
    captured = capsys.readouterr()
    assert status == 130
    # Both files changed, and said so: the steps, then the interruption, which came too late to stop them.
    assert one_message(captured.err) == (f"trio-tempo {command}: interrupted after the change was made: "
                                         f"{web / 'index.html'} and {web / 'scripts.js'} are {made}")
    assert [line.split()[0] for line in captured.out.splitlines()] == [state] * 4
    patched = [b"TrioTempo" in content or b"Trio Tempo" in content for content in contents(web).values()]
    assert patched == [command == "install"] * 2
    assert sorted(os.listdir(web)) == list(FILES)


def test_a_failed_restore_says_what_each_file_holds(web, monkeypatch):
    real_replace = installer._replace
    calls = []

    def failing(path, content):
        calls.append(path.name)
        if len(calls) >= 2:  # the second file cannot be written, nor can the first be put back
            raise OSError(28, "No space left on device")
        real_replace(path, content)

    monkeypatch.setattr(installer, "_replace", failing)
    with pytest.raises(InstallError) as raised:
        patch_folder(web)
    assert str(raised.value) == (
        f"cannot write {web / 'scripts.js'}: No space left on device; {web / 'index.html'} could not be put back "
        f"(No space left on device): it is patched, scripts.js is not")
