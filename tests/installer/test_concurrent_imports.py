"""Imports of the installer in several processes at once, into one bundle
folder: every round ends with each snippet in its file exactly once and
nothing printed, however the processes interleave.

The processes are released together by a barrier (the end of a pipe they all
wait on), so that they meet inside the rewrites; the verdict is read from the
files and the output only, never from how long anything took."""

from __future__ import annotations

import json
import shutil

import pytest

from . import model
from .conftest import HOST_WEB, INSTALLER

# Forks `processes` children per round; each waits on the barrier, imports the
# installer with the round's folder as its bundle and writes what it printed
# to a file of its own. Answers, per round, what each child printed and how it
# ended.
_ROUNDS = """
import contextlib, io, json, os, shutil, sys
processes, rounds, source, work = {processes}, {rounds}, {source!r}, {work!r}
answers = []
for round in range(rounds):
    folder = os.path.join(work, f"round{{round}}")
    shutil.copytree(source, folder)
    gate_out, gate_in = os.pipe()
    children = []
    for child in range(processes):
        pid = os.fork()
        if pid == 0:
            os.close(gate_in)
            os.read(gate_out, 1)  # returns when the parent closes its end: all start together
            printed = io.StringIO()
            status = 0
            try:
                sys._MEIPASS = folder
                with contextlib.redirect_stdout(printed):
                    import {installer}
            except BaseException as error:
                printed.write(repr(error))
                status = 1
            with open(os.path.join(work, f"out{{round}}.{{child}}"), "w") as out:
                out.write(printed.getvalue())
            os._exit(status)
        children.append(pid)
    os.close(gate_out)
    os.close(gate_in)
    statuses = [os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1]) for pid in children]
    printed = [open(os.path.join(work, f"out{{round}}.{{child}}")).read() for child in range(processes)]
    answers.append({{"statuses": statuses, "printed": printed, "entries": sorted(os.listdir(folder))}})
json.dump(answers, sys.stdout)
"""


@pytest.mark.serial
@pytest.mark.parametrize("processes, rounds", [(2, 200), (8, 200), (20, 200)])
def test_concurrent_imports_patch_each_file_once(python, tmp_path, processes, rounds):
    expected = tmp_path / "expected"
    shutil.copytree(HOST_WEB, expected)
    model.run_import_steps(expected)
    expected_files = {name: expected.joinpath(name).read_bytes() for name in ("index.html", "scripts.js")}
    work = tmp_path / "work"
    work.mkdir()

    code = _ROUNDS.format(installer=INSTALLER, processes=processes, rounds=rounds, source=str(HOST_WEB), work=str(work))
    result = python(code, timeout=900)
    assert result.returncode == 0, result.stderr
    for round, answer in enumerate(json.loads(result.stdout)):
        assert answer["statuses"] == [0] * processes, (round, answer)
        assert answer["printed"] == [""] * processes, (round, answer)
        assert answer["entries"] == ["index.html", "scripts.js"], round  # no temporary file left
        folder = work / f"round{round}"
        for name, content in expected_files.items():
            assert folder.joinpath(name).read_bytes() == content, (round, name)
