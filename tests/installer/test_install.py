"""Loading the installer: its namespace, its calling rules, and the patch of
the host's page and script that the import makes."""

from __future__ import annotations

import os
import shutil
import subprocess
import types
from pathlib import Path

import pytest
from tabletop.installer import STEP_RULES, patch_folder, snippet_marker

from . import model
from .conftest import INSTALLER

FUNCTIONS = [
    "add_code_after_line", "add_code_after_two_lines", "add_code_after_three_lines",
    "delete_blocks_from_html_file", "delete_blocks_from_js_file",
]
ATTRIBUTES = ["os", "sys", *FUNCTIONS, "code1", "code2", "code3", "code4",
              "base_path", "file_path_html", "file_path_js"]
WEB_FILES = ("index.html", "scripts.js")


def import_in_bundle(python, folder: Path, code: str = "") -> subprocess.CompletedProcess:
    """Imports the installer in a new process whose bundle folder is `folder`."""
    return python(f"""
        import sys
        sys._MEIPASS = {str(folder)!r}
        import {INSTALLER} as installer
        {code}
    """)


def contents(folder: Path) -> dict[str, bytes]:
    return {name: folder.joinpath(name).read_bytes() for name in WEB_FILES if folder.joinpath(name).exists()}


def patched_by_model(folder: Path, tmp_path: Path) -> dict[str, bytes]:
    expected = tmp_path / "expected"
    shutil.copytree(folder, expected)
    model.run_import_steps(expected)
    return contents(expected)


# --- namespace and calling rules ---------------------------------------------

def test_namespace_in_order(installer):
    import sys

    assert [name for name in vars(installer) if not name.startswith("__")] == ATTRIBUTES
    assert (installer.os, installer.sys) == (os, sys)
    assert [installer.code1, installer.code2, installer.code3, installer.code4] == [
        model.code1, model.code2, model.code3, model.code4]
    assert installer.file_path_html == os.path.join(installer.base_path, "index.html")
    assert installer.file_path_js == os.path.join(installer.base_path, "scripts.js")


@pytest.mark.parametrize("name", FUNCTIONS)
def test_functions_are_plain_builtins(installer, name):
    function = getattr(installer, name)
    assert isinstance(function, types.BuiltinFunctionType)
    assert (function.__module__, function.__doc__, function.__self__) == (INSTALLER, None, None)


@pytest.mark.parametrize(("name", "args", "kwargs", "message"), [
    ("add_code_after_line", ("f", "c"), {}, "add_code_after_line() takes exactly 3 positional arguments (2 given)"),
    ("add_code_after_two_lines", ("f", "c", "t", "x"), {},
     "add_code_after_two_lines() takes exactly 3 positional arguments (4 given)"),
    ("add_code_after_three_lines", ("f",), {"target_line": "t"},
     "add_code_after_three_lines() takes exactly 3 positional arguments (1 given)"),
    ("add_code_after_line", ("f", "c", "t"), {"line": 1},
     "add_code_after_line() got an unexpected keyword argument 'line'"),
    ("add_code_after_line", ("f", "c", "t"), {"file_path": "g"},
     "add_code_after_line() got multiple values for keyword argument 'file_path'"),
    ("delete_blocks_from_html_file", (), {},
     "delete_blocks_from_html_file() takes exactly 2 positional arguments (0 given)"),
    ("delete_blocks_from_js_file", (), {"start_markers": []},
     "delete_blocks_from_js_file() takes exactly 2 positional arguments (0 given)"),
    ("delete_blocks_from_js_file", ("f", []), {"markers": []},
     "delete_blocks_from_js_file() got an unexpected keyword argument 'markers'"),
])
def test_argument_errors_are_raised_before_anything_is_read(installer, tmp_path, capsys, name, args, kwargs, message):
    with pytest.raises(TypeError) as raised:
        getattr(installer, name)(*args, **kwargs)
    assert str(raised.value) == message
    assert raised.traceback[-1].name == f"{INSTALLER}.{name}"
    assert capsys.readouterr().out == ""


def test_only_the_entry_point_is_exported(installer):
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not installed")
    output = subprocess.run([nm, "-D", "--defined-only", installer.__file__], capture_output=True, text=True,
                            check=True).stdout
    exported = [line.split()[-1] for line in output.splitlines() if line.split()[1] in "TDBRtdbr"]
    assert exported == [f"PyInit_{INSTALLER}"]


def test_a_second_import_in_the_same_process_repeats_nothing(python, host_web_copy):
    result = import_in_bundle(python, host_web_copy, f"""
        import importlib, shutil
        for name in ("index.html", "scripts.js"):
            shutil.copy({str(Path(__file__).with_name("host_web"))!r} + "/" + name, sys._MEIPASS)
        functions = [installer.add_code_after_line, installer.delete_blocks_from_js_file]
        print(importlib.import_module("{INSTALLER}") is installer)
        importlib.reload(installer)
        print([installer.add_code_after_line, installer.delete_blocks_from_js_file] == functions)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == ["True", "True"]
    assert contents(host_web_copy) == contents(Path(__file__).with_name("host_web"))


def test_a_module_without_a_file_fails_its_import_and_touches_nothing(python, host_web_copy):
    original = str(Path(__file__).with_name("host_web"))
    result = python(f"""
        import filecmp, importlib.util, sys, traceback
        sys._MEIPASS = {str(host_web_copy)!r}
        spec = importlib.util.find_spec("{INSTALLER}")
        module = importlib.util.module_from_spec(spec)
        del module.__file__
        try:
            spec.loader.exec_module(module)
        except NameError as error:
            print(error)
            print(traceback.extract_tb(error.__traceback__)[-1].name)
        sys.modules.pop("{INSTALLER}", None)  # as a failed import statement does
        print(filecmp.cmpfiles({original!r}, sys._MEIPASS, ["index.html", "scripts.js"], shallow=False)[0])
        import {INSTALLER}
        print({INSTALLER}.base_path == sys._MEIPASS)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "name '__file__' is not defined", f"init {INSTALLER}", "['index.html', 'scripts.js']",
        # A later import starts afresh.
        "True",
    ]


def test_a_missing_builtin_fails_the_import(python, tmp_path):
    result = python(f"""
        import builtins, sys, traceback
        sys._MEIPASS = {str(tmp_path)!r}
        saved = builtins.enumerate
        del builtins.enumerate
        try:
            import {INSTALLER}
        except NameError as error:
            print(error, "|", traceback.extract_tb(error.__traceback__)[-1].name)
        builtins.enumerate = saved
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == f"name 'enumerate' is not defined | init {INSTALLER}"


def test_second_interpreter_is_refused(python, tmp_path):
    result = python(f"""
        import sys
        sys._MEIPASS = {str(tmp_path)!r}
        import {INSTALLER}
        import _xxsubinterpreters as interpreters
        interpreter = interpreters.create(isolated=False)
        try:
            interpreters.run_string(interpreter, "import {INSTALLER}")
        except Exception as error:
            print(type(error).__name__, error)
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout.endswith("RunFailedError <class 'ImportError'>: Interpreter change detected - this module "
                                  "can only be loaded into one interpreter per process.\n")


# --- the patch made at import ------------------------------------------------

def test_without_a_bundle_the_module_patches_its_own_folder(python, installer, host_web_copy, tmp_path):
    expected = patched_by_model(host_web_copy, tmp_path)
    shutil.copy(installer.__file__, host_web_copy)
    result = python(f"""
        import sys
        sys.path.insert(0, {str(host_web_copy)!r})
        import {INSTALLER} as installer
        print(installer.__file__.startswith(sys.path[0]), installer.base_path == sys.path[0])
    """)
    assert result.returncode == 0, result.stderr
    assert result.stdout == "True True\n"
    assert contents(host_web_copy) == expected


def test_a_missing_anchor_stops_only_its_own_step(python, host_web_copy, tmp_path):
    page = host_web_copy / "index.html"
    page.write_text(page.read_text().replace(model.GRAND_MERIDIAN_ANCHOR, "<option>Other</option>"))
    expected = patched_by_model(host_web_copy, tmp_path)

    result = import_in_bundle(python, host_web_copy)
    assert result.returncode == 0, result.stderr
    assert result.stdout == f"Target line '{model.GRAND_MERIDIAN_ANCHOR}' not found in file. Code not added.\n"
    assert contents(host_web_copy) == expected
    assert model.code2 in contents(host_web_copy)["index.html"].decode()


def test_missing_files_are_each_reported_and_not_created(python, tmp_path):
    result = import_in_bundle(python, tmp_path)
    assert result.returncode == 0, result.stderr
    html, js = tmp_path / "index.html", tmp_path / "scripts.js"
    assert result.stdout.splitlines() == [
        f"An error occurred: [Errno 2] No such file or directory: '{html}'",
        f"An error occurred: [Errno 2] No such file or directory: '{html}'",
        f"An error occurred: [Errno 2] No such file or directory: '{js}'",
        f"An error occurred: [Errno 2] No such file or directory: '{js}'",
    ]
    assert os.listdir(tmp_path) == []


def first_lines(snippet: str) -> str:
    return snippet.split("\n")[1].lstrip(" ")


@pytest.mark.parametrize("restored", [(), ("scripts.js",), ("index.html",)], ids=["none", "script", "page"])
def test_an_import_in_a_new_process_adds_each_snippet_once(python, host_web_copy, tmp_path, restored):
    expected = patched_by_model(host_web_copy, tmp_path)
    assert import_in_bundle(python, host_web_copy).stdout == ""
    for name in restored:  # the host shipped a fresh copy of one file
        shutil.copy(Path(__file__).with_name("host_web") / name, host_web_copy)

    result = import_in_bundle(python, host_web_copy)
    assert result.returncode == 0, result.stderr
    assert result.stdout == ""
    assert contents(host_web_copy) == expected
    for step in model.IMPORT_STEPS:
        text = host_web_copy.joinpath(step.file).read_text()
        assert text.count(first_lines(step.snippet)) == 1, step.function


def test_the_insertion_functions_themselves_still_insert_again(installer, host_web_copy, capsys):
    page = str(host_web_copy / "index.html")
    for _ in range(2):
        installer.add_code_after_line(page, installer.code1, model.GRAND_MERIDIAN_ANCHOR)
    assert Path(page).read_text().count(first_lines(model.code1)) == 2
    assert capsys.readouterr().out == ""


@pytest.mark.parametrize("index", range(len(STEP_RULES)), ids=[rule.attribute for rule in STEP_RULES])
@pytest.mark.parametrize("cut", [0, 1], ids=["marker", "marker-less-a-character"])
def test_the_marker_the_command_reports_on_is_the_one_the_import_obeys(host_web_copy, index, cut):
    attribute, file_name = STEP_RULES[index].attribute, STEP_RULES[index].file_name
    snippet = getattr(model, attribute)
    marker = snippet_marker(snippet)
    target = host_web_copy / file_name
    # Anywhere in a line: the line itself stays apart from the snippet's text.
    target.write_text(target.read_text() + "seen " + marker[:len(marker) - cut] + "\n")

    outcome = patch_folder(host_web_copy)
    assert outcome.printed == []
    assert outcome.steps[index].state == ("added" if cut else "already present")
    def dedented(text):  # the command indents what it adds as the line it follows
        return "\n".join(line.lstrip(" ") for line in text.split("\n"))

    assert (dedented(snippet) in dedented(target.read_text())) == bool(cut)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="needs FIFOs")
def test_a_fifo_page_is_refused_and_the_import_goes_on(python, host_web_copy, tmp_path):
    html = host_web_copy / "index.html"
    html.unlink()
    os.mkfifo(html)
    # Opened for reading, a FIFO would wait for a writer for ever.
    result = python(f"""
        import sys
        sys._MEIPASS = {str(host_web_copy)!r}
        import {INSTALLER} as installer
    """, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [f"An error occurred: [Errno 22] Not a regular file: '{html}'"] * 2
    assert model.code4 in (host_web_copy / "scripts.js").read_text()


@pytest.mark.parametrize("rule", STEP_RULES, ids=[rule.attribute for rule in STEP_RULES])
def test_the_anchor_the_command_checks_is_the_one_the_import_looks_for(python, host_web_copy, rule):
    # The command checks each anchor before the import runs; the import states
    # its own when it misses it. The module holds no attribute for them.
    target = host_web_copy / rule.file_name
    assert rule.anchor in target.read_text()
    target.write_text(target.read_text().replace(rule.anchor, "<!-- elsewhere -->"))
    result = import_in_bundle(python, host_web_copy)
    assert result.returncode == 0, result.stderr
    assert f"Target line '{rule.anchor}' not found in file. Code not added.\n" in result.stdout
