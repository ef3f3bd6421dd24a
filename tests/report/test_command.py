"""``trio-tempo report`` run as a player runs it, in its own process."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest


def trio_tempo(*args, cwd: Path) -> subprocess.CompletedProcess:
    return subprocess.run([sys.executable, "-m", "tabletop", *args], capture_output=True, text=True, cwd=cwd,
                          timeout=300)


@pytest.mark.parametrize("args, says", [
    (["-o", "folder"], "--output folder: is a folder"),
    (["-o", "file/page.html"], "--output file/page.html: cannot create the folder file"),
    (["--png", "file"], "--png file: cannot create the folder"),
])
def test_what_cannot_be_written_is_refused_before_any_work(tmp_path, args, says):
    (tmp_path / "folder").mkdir()
    (tmp_path / "file").write_text("a file")
    before = sorted(tmp_path.rglob("*"))
    finished = trio_tempo("report", *args, cwd=tmp_path)
    assert finished.returncode == 2
    assert finished.stderr.startswith(f"trio-tempo report: error: {says}") and finished.stderr.count("\n") == 1
    assert finished.stdout == ""
    assert sorted(tmp_path.rglob("*")) == before
