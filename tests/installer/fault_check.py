"""What a fault test of the installer checks, in this process or in a child
one: one call of each function under the fault against its documented or its
reference outcome, the same calls for leaks, and a normal call afterwards.

The installer binds `open` and `enumerate` once, when it is imported; to make
them fail, a child process imports it with stand-ins in their place
(`import_with_stand_ins`), which pass every call on until a test gives them a
fault for the time of a call."""

from __future__ import annotations

import builtins
import contextlib
import io
import os
import sys
import tempfile
import traceback
from collections.abc import Callable
from contextlib import AbstractContextManager as ContextManager
from pathlib import Path
from typing import NamedTuple

import pytest
from faults import Injected
from leak_check import assert_no_leak

from . import model

INSTALLER = "Add_strategy_Trio_Tempo"
INSERTIONS = ["add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines"]
DELETIONS = ["delete_blocks_from_html_file", "delete_blocks_from_js_file"]
PAGE = "page.txt"
CONTENT = b"a\nX\nb\nc\nd\n"
SNIPPET = "\nK\n"


def failing(text: str):
    def fail(*args, **kwargs):
        raise Injected(text)
    return fail


class Outcome(NamedTuple):
    printed: str
    error: tuple | None  # type, text and the same of its context
    on_disk: bytes
    folder: list[str]


def describe(error: BaseException | None) -> tuple | None:
    return None if error is None else (type(error), str(error), describe(error.__context__))


def arguments(function: str, target: str) -> tuple:
    return (SNIPPET, target) if function in INSERTIONS else ([target],)


def call(implementation, function: str, page: Path, target: str) -> None:
    getattr(implementation, function)(str(page), *arguments(function, target))


def outcome(implementation, function: str, folder: Path, target: str) -> Outcome:
    folder.mkdir()
    page = folder / PAGE
    page.write_bytes(CONTENT)
    error = None
    with contextlib.redirect_stdout(io.StringIO()) as printed:
        try:
            call(implementation, function, page, target)
        except Exception as raised:
            error = raised
    if error is not None and implementation is not model:
        assert f"{INSTALLER}.{function}" in [entry.name for entry in traceback.extract_tb(error.__traceback__)]
    return Outcome(printed.getvalue(), describe(error), page.read_bytes(), sorted(os.listdir(folder)))


def documented(function: str, error_type: type, text: str) -> Outcome:
    """An insertion prints the error, a deletion raises it; the file stays."""
    if function in INSERTIONS:
        return Outcome(f"An error occurred: {text}\n", None, CONTENT, [PAGE])
    return Outcome("", (error_type, text, None), CONTENT, [PAGE])


def check(installer, fault: Callable[[], ContextManager], expected: tuple | None = None, target: str = "X") -> None:
    """Each function under `fault()`: the outcome `expected` documents, as
    (error type, text), or else the reference's under the same fault, except
    that where the reference failed after writing part of the file the old
    file is whole; no leak on the way that fails; a normal call afterwards.

    Functions that fail with the same outcome fail on the same way through
    the module, which is checked for leaks once."""
    leak_checked = set()
    for function in INSERTIONS + DELETIONS:
        with tempfile.TemporaryDirectory() as name:
            folder = Path(name)
            with fault():
                native = outcome(installer, function, folder / "native", target)
            if expected is None:
                with fault():
                    reference = outcome(model, function, folder / "model", target)
                failed = reference.error is not None or "An error occurred: " in reference.printed
                assert native == reference._replace(on_disk=CONTENT if failed else reference.on_disk), function
            else:
                assert native == documented(function, *expected), (function, native)

            failure = native.printed, native.error
            if any(failure) and failure not in leak_checked:
                leak_checked.add(failure)
                page = folder / "native" / PAGE

                def under_fault():
                    with fault(), contextlib.redirect_stdout(io.StringIO()), contextlib.suppress(Exception):
                        call(installer, function, page, target)
                assert_no_leak(under_fault, rounds=2, calls=50)

            assert outcome(installer, function, folder / "after", target) == outcome(
                model, function, folder / "reference after", target), function


@contextlib.contextmanager
def bound(*modules, **names):
    """`names` bound into the namespace of each of `modules` for a while."""
    with pytest.MonkeyPatch.context() as patch:
        for module in modules:
            for name, value in names.items():
                patch.setattr(module, name, value, raising=False)
        yield


# --- in a child process: the built-ins bound once ----------------------------

REAL = {"open": builtins.open, "enumerate": builtins.enumerate}
_faults: dict[str, Callable] = {}


def _stand_in(name: str):
    def stand_in(*args, **kwargs):
        return _faults.get(name, REAL[name])(*args, **kwargs)
    stand_in.__name__ = name
    return stand_in


def import_with_stand_ins():
    """The installer, bound to stand-ins for `open` and `enumerate`; they stay
    in the built-ins, so that the reference meets the same faults."""
    assert INSTALLER not in sys.modules
    for name in REAL:
        setattr(builtins, name, _stand_in(name))
    sys._MEIPASS = tempfile.mkdtemp()
    try:
        with contextlib.redirect_stdout(io.StringIO()):
            installer = __import__(INSTALLER)
    finally:
        del sys._MEIPASS
    return installer


def replacing(name: str | tuple[str, ...], value: Callable | tuple[Callable, ...]) -> Callable[[], ContextManager]:
    """A fault: the built-in `name` is `value` for the time of a call (or
    each of several names its value)."""
    names, values = (name, value) if isinstance(name, tuple) else ((name,), (value,))

    @contextlib.contextmanager
    def fault():
        _faults.update(zip(names, values))
        try:
            yield
        finally:
            for replaced in names:
                del _faults[replaced]
    return fault


# Operands that print each operation made on them, so that the order and the
# kind of the operations (`+=` or `+`) show in what a call printed.

class LoudPosition(int):
    def __add__(self, other):
        print(f"position {int(self)} + {other}")
        return LoudPosition(int(self) + int(other))


class LoudCount(int):
    def _print(self, text, result):
        print(f"count {text}")
        return LoudCount(result)

    def __add__(self, other):
        return self._print(f"{int(self)} + {int(other)}", int(self) + int(other))

    def __radd__(self, other):
        return self._print(f"{int(other)} + {int(self)}", int(other) + int(self))

    def __iadd__(self, other):
        return self._print(f"{int(self)} += {int(other)}", int(self) + int(other))

    def __sub__(self, other):
        return self._print(f"{int(self)} - {int(other)}", int(self) - int(other))

    def __rsub__(self, other):
        return self._print(f"{int(other)} - {int(self)}", int(other) - int(self))

    def __isub__(self, other):
        return self._print(f"{int(self)} -= {int(other)}", int(self) - int(other))


class LoudLine(str):
    def count(self, text, *args):
        return LoudCount(str.count(self, text, *args))


class LoudLines(list):
    def __len__(self):
        print("len(lines)")
        return super().__len__()


def loud_open(file, mode="r", *args, **kwargs):
    """An `open` whose files read for text give loud lines."""
    opened = REAL["open"](file, mode, *args, **kwargs)
    if mode[0] != "r":
        return opened
    return FileWith(opened, {"readlines": lambda: LoudLines(LoudLine(line) for line in opened.readlines())})


def loud_enumerate(lines):
    return ((LoudPosition(i), line) for i, line in REAL["enumerate"](lines))


class FileWith:
    """A real file with some of its methods replaced; a replaced `close`
    runs after the real one."""

    def __init__(self, file, methods: dict[str, Callable]):
        self._file, self._methods = file, methods

    def __getattr__(self, name):
        return self._methods.get(name) or getattr(self._file, name)

    def close(self):
        self._file.close()
        self._methods.get("close", lambda: None)()

    def __enter__(self):
        return self

    def __exit__(self, *exception):
        self.close()


def opening(modes: str, **methods: Callable):
    """An `open` whose files opened with one of `modes` have `methods` replaced."""
    def open_(file, mode="r", *args, **kwargs):
        opened = REAL["open"](file, mode, *args, **kwargs)
        return FileWith(opened, methods) if mode[0] in modes else opened
    return open_
