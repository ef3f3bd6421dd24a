"""Making the installer's calls into the interpreter fail or answer the wrong
kind: the names it looks up at each use (`print`, `os`), the built-ins it
binds once (`open`, `enumerate`) and what its import asks (`sys._MEIPASS`,
`os.path`). Whatever the fault, the documented message or error reaches the
caller with the function's traceback entry, nothing crashes or leaks, the file
stays as it was and the next normal call works as on a fresh import."""

from __future__ import annotations

import json
import os
import types

import pytest
from faults import Injected, os_with, path_with

from . import model
from .conftest import INSTALLER
from .fault_check import bound, check, failing
from .test_install import contents, patched_by_model

# The names looked up at each use: bound for the time of a call, into the
# reference's namespace too. Expected: None for the reference's outcome, or the
# error an insertion prints and a deletion raises.
NAMESPACE_FAULTS = {
    # Reporting the missing anchor fails, and so does reporting that: the
    # second error reaches the caller, raised while the first was handled.
    "print raises": ({"print": failing("no console")}, None, "absent"),
    "print not callable": ({"print": None}, None, "absent"),
    # The safe rewrite's calls, which writing in place does not make.
    "os without path": ({"os": None}, (AttributeError, "'NoneType' object has no attribute 'path'"), "X"),
    "realpath raises": ({"os": path_with(realpath=failing("no path"))}, (Injected, "no path"), "X"),
    "fsdecode answers a number": ({"os": os_with(fsdecode=lambda path: 5)},
                                  (TypeError, "expected str, bytes or os.PathLike object, not int"), "X"),
    "split answers bytes": ({"os": path_with(split=lambda path: (b"folder", b"page.txt"))},
                            (TypeError, 'can only concatenate str (not "bytes") to str'), "X"),
    "split answers a number": ({"os": path_with(split=lambda path: 5)},
                               (TypeError, "cannot unpack non-iterable int object"), "X"),
    "split answers three parts": ({"os": path_with(split=lambda path: ("a", "b", "c"))},
                                  (ValueError, "too many values to unpack (expected 2)"), "X"),
    "join answers None": ({"os": path_with(join=lambda *parts: None)},
                          (TypeError, "expected str, bytes or os.PathLike object, not NoneType"), "X"),
    "stat answers no mode": ({"os": os_with(stat=lambda path: object())},
                             (AttributeError, "'object' object has no attribute 'st_mode'"), "X"),
    "mode not a number": ({"os": os_with(stat=lambda path: types.SimpleNamespace(st_mode="rw"))},
                          (TypeError, "unsupported operand type(s) for &: 'str' and 'int'"), "X"),
    # Removing the new file after a failed replace fails too: the replace is
    # what is reported.
    "replace and remove fail": (
        {"os": os_with(replace=failing("no replace"), remove=lambda path: (os.remove(path), failing("no remove")()))},
        (Injected, "no replace"), "X"),
}


@pytest.mark.parametrize(("names", "expected", "target"), NAMESPACE_FAULTS.values(), ids=NAMESPACE_FAULTS.keys())
def test_namespace_fault(installer, names, expected, target):
    check(installer, lambda: bound(installer, model, **names), expected, target)


# The built-ins bound once, run in a child process: the stand-in and what is
# expected (None for the reference's outcome) as code.
BOUND_FAULTS = {
    "readlines raises": ("open", 'opening("r", readlines=failing("no reading"))', "None"),
    "closing after reading fails": ("open", 'opening("r", close=failing("no closing"))', "None"),
    # The failing close takes over, with the failed read as its context.
    "reading and closing fail": (
        "open", 'opening("r", readlines=failing("no reading"), close=failing("no closing"))', "None"),
    "readlines answers bytes": ("open", 'opening("r", readlines=lambda: [b"a\\n", b"X\\n", b"b\\n"])', "None"),
    "readlines answers lists": ("open", 'opening("r", readlines=lambda: [["a"], ["X"], ["b"], ["c"], ["d"]])', "None"),
    "readlines answers a number": ("open", 'opening("r", readlines=lambda: 5)', "None"),
    "open answers binary files": ("open", "lambda *args: io.BytesIO(CONTENT)", "None"),
    # Written in place, the reference leaves part of the file.
    "writing fails": ("open", 'opening("wx", writelines=failing("disk gone"))', "None"),
    "closing after writing fails": ("open", 'opening("wx", close=failing("no closing"))', "None"),
    # Calls the safe rewrite makes and writing in place does not.
    "flush fails": ("open", 'opening("x", flush=failing("no flush"))', '(Injected, "no flush")'),
    "fileno answers text": ("open", 'opening("x", fileno=lambda: "3")',
                            '(TypeError, "argument must be an int, or have a fileno() method.")'),
    "enumerate raises": ("enumerate", 'failing("no numbers")', "None"),
    "enumerate answers a number": ("enumerate", "lambda lines: 5", "None"),
    "enumerate answers lists": (
        "enumerate", 'lambda lines: ([i, line] for i, line in REAL["enumerate"](lines))', "None"),
    "enumerate answers text positions": (
        "enumerate", 'lambda lines: ((str(i), line) for i, line in REAL["enumerate"](lines))', "None"),
    "enumerate answers three items": (
        "enumerate", 'lambda lines: ((i, line, i) for i, line in REAL["enumerate"](lines))', "None"),
    # Lines, counts and positions that print their operations: every one in
    # the interpreter's order and of its kind (the counter adds in place).
    "operands that print their operations": (("open", "enumerate"), "(loud_open, loud_enumerate)", "None"),
}


@pytest.fixture(scope="module")
def bound_fault_results() -> dict[str, str]:
    """What the child process that checks every fault of BOUND_FAULTS found,
    filled in by the first test that needs it."""
    return {}


def check_bound_faults(python) -> dict[str, str]:
    """One child process for all cases. It names each case before checking
    it, so that a crash is put down to its case."""
    cases = ", ".join(f"{case!r}: ({name!r}, {stand_in}, {expected})"
                      for case, (name, stand_in, expected) in BOUND_FAULTS.items())
    result = python(f"""
        import json, traceback
        from installer.fault_check import *
        module = import_with_stand_ins()
        for case, (name, stand_in, expected) in {{{cases}}}.items():
            print(json.dumps([case, "crashed"]), flush=True)
            try:
                check(module, replacing(name, stand_in), expected)
            except BaseException:
                print(json.dumps([case, traceback.format_exc()]), flush=True)
            else:
                print(json.dumps([case, "checked"]), flush=True)
    """)
    found = dict(json.loads(line) for line in result.stdout.splitlines())
    for case in BOUND_FAULTS:
        if found.get(case) == "crashed":
            found[case] = f"crashed with status {result.returncode}:\n{result.stderr}"
    return found


@pytest.mark.parametrize("case", BOUND_FAULTS)
def test_bound_builtin_fault(python, bound_fault_results, case):
    if not bound_fault_results:
        bound_fault_results.update(check_bound_faults(python))
    assert bound_fault_results.get(case, "not reached: an earlier case crashed") == "checked"


# What the import asks before it touches any file, made to fail in a child
# process: the import fails with the error and the entry of its run, touches
# nothing, and an import after it patches the files.
IMPORT_FAULTS = {
    "_MEIPASS a number": ("sys._MEIPASS = 5", TypeError, "expected str, bytes or os.PathLike object, not int"),
    "_MEIPASS bytes": ("sys._MEIPASS = FOLDER.encode()", TypeError, "Can't mix strings and bytes in path components"),
    "_MEIPASS None": ("sys._MEIPASS = None", TypeError, "expected str, bytes or os.PathLike object, not NoneType"),
    # The module's own folder is worked out inside a bundle too.
    "abspath raises": ('os.path.abspath = failing("no abspath")', Injected, "no abspath"),
    "dirname answers a number": ("del sys._MEIPASS; os.path.dirname = lambda path: 5", TypeError,
                                 "expected str, bytes or os.PathLike object, not int"),
    "join raises": ('os.path.join = failing("no join")', Injected, "no join"),
}


@pytest.mark.parametrize(("fault", "error", "text"), IMPORT_FAULTS.values(), ids=IMPORT_FAULTS.keys())
def test_import_fault(python, host_web_copy, tmp_path, fault, error, text):
    expected = patched_by_model(host_web_copy, tmp_path)
    unpatched = contents(host_web_copy)
    result = python(f"""
        import os, sys, traceback
        from installer.fault_check import failing
        FOLDER = {str(host_web_copy)!r}
        real = {{name: getattr(os.path, name) for name in ("abspath", "dirname", "join")}}
        sys._MEIPASS = FOLDER
        {fault}

        def attempt():
            try:
                import {INSTALLER}
            except Exception as error:
                return error

        error = attempt()
        # Between the importing function and the failing call: the run of the import.
        print(type(error).__name__, "|", error, "|", traceback.extract_tb(error.__traceback__)[1].name)
        print(sorted(os.listdir(FOLDER)))
        for name, value in real.items():
            setattr(os.path, name, value)
        sys._MEIPASS = FOLDER
        import {INSTALLER} as installer
        print(installer.base_path == FOLDER)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"{error.__name__} | {text} | init {INSTALLER}",
                                          str(sorted(unpatched)), "True"]
    assert contents(host_web_copy) == expected


def test_a_failing_import_leaks_nothing(python):
    result = python(f"""
        import sys
        from leak_check import assert_no_leak
        sys._MEIPASS = 5

        def attempt():
            try:
                import {INSTALLER}
            except TypeError:
                pass
            else:
                raise AssertionError("imported")

        assert_no_leak(attempt, rounds=2, calls=100)
    """)
    assert result.returncode == 0, result.stderr
