"""The installer's patch applied to a host web folder, all or nothing, and taken out again.

The installer does its work when it is imported, once per process, into the
folder that ``sys._MEIPASS`` names. So the import runs in a child interpreter
of its own, on copies of the two files in a scratch folder; the host's files
are replaced only once both copies came out whole, and a replacement that
fails halfway, or is interrupted, puts back the file already replaced. The
snippets the import adds are indented as the lines they follow. Removal takes
each snippet out exactly as it went in, with the copies of the lines that
close it, so that an install and an uninstall give the page back byte for
byte; a snippet set some other way goes through the module's own
block-deletion functions.

Before anything runs, both files are checked: present, readable as text,
writable (the rewrite goes through a new file in their folder), and holding
the anchor lines each missing snippet needs.
"""

from __future__ import annotations

import json
import locale
import os
import shutil
import signal
import subprocess
import sys
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path
from typing import Any

INSTALLER = "Add_strategy_Trio_Tempo"
PAGE, SCRIPT = "index.html", "scripts.js"
FILES = (PAGE, SCRIPT)

HOT_NUMBER_INPUT = ('<input type="number" id="followYourHotNumber_center_input" name="followYourHotNumber_center" '
                    'placeholder="Your hot number" min="1" max="36">')


@dataclass(frozen=True)
class StepRule:
    attribute: str      # the snippet's attribute on the module
    file_name: str
    description: str
    anchor: str         # the line the snippet goes after
    lines_after: int    # lines the anchor must have after it (the copies that close the snippet)


STEP_RULES = (
    StepRule("code1", PAGE, "strategy menu entry", '<option value="Grand Meridian">Grand Meridian</option> ', 0),
    StepRule("code2", PAGE, "progression menu", " " * 40 + HOT_NUMBER_INPUT, 1),
    StepRule("code3", SCRIPT, "toggle call", "toggleCornersOptions();", 0),
    StepRule("code4", SCRIPT, "toggle function", 'followHotNumberInput.value = "";', 3),
)
# Lines that start the blocks the deletion functions take out: each snippet's
# opening line (the rest of a block follows from its tags or braces).
DELETION_MARKERS = {
    PAGE: ['<option value="Trio Tempo">Trio Tempo</option>', 'id="Trio_Tempo_prog_container"'],
    SCRIPT: ["toggleTrioTempoOptions"],
}

# Runs in the child: imports the installer into the scratch folder (to add) or
# into an empty bundle folder and then deletes the blocks (to remove), and
# answers what the installer printed.
_CHILD = """
import contextlib, io, json, pathlib, sys
folder, bundle, markers = pathlib.Path(sys.argv[1]), sys.argv[2], json.loads(sys.argv[3])
sys._MEIPASS = bundle
printed = io.StringIO()
# Removing, the import patches an empty bundle folder: what it prints then is not about these files.
with contextlib.redirect_stdout(printed if markers is None else io.StringIO()):
    import Add_strategy_Trio_Tempo as installer
with contextlib.redirect_stdout(printed):
    if markers is not None:
        installer.delete_blocks_from_html_file(str(folder / "index.html"), markers["index.html"])
        installer.delete_blocks_from_js_file(str(folder / "scripts.js"), markers["scripts.js"])
json.dump(printed.getvalue().splitlines(), sys.stdout)
"""


def snippet_marker(snippet: str) -> str:
    """The line whose presence, anywhere in a line of the file, tells the installer that the file has the
    snippet already: the snippet's first line (after its leading line feed), without its indentation."""
    return snippet.split("\n")[1].lstrip(" ")


class InstallError(RuntimeError):
    """The folder cannot be patched (or unpatched) as it stands; nothing was changed."""


class InterruptedAfterChange(KeyboardInterrupt):
    """An interruption that came while the files were replaced, handed on once all of them were: the change is
    made. Says which files it changed; ``outcome`` is the change's."""

    def __init__(self, text: str, outcome: Outcome | None = None) -> None:
        super().__init__(text)
        self.outcome = outcome


@dataclass(frozen=True)
class Step:
    description: str
    file_name: str
    state: str  # "added", "already present", "not added"; for removal "removed", "not present", "not removed"


@dataclass(frozen=True)
class Outcome:
    steps: list[Step]
    printed: list[str]       # what the installer printed (its own error messages)
    changed: list[str]       # files replaced (or, for a dry run, that would be)


def read_files(folder: Path) -> dict[str, str]:
    """Both files' text, checked as the rewrite will need them; InstallError names the first fault."""
    encoding = locale.getpreferredencoding(False)  # what the installer reads and writes with
    texts = {}
    for name in FILES:
        path = folder / name
        if not path.is_file():
            raise InstallError(f"{path} is missing" if not path.exists() else f"{path} is not a file")
        try:
            texts[name] = path.read_text(encoding=encoding)
        except UnicodeError as error:
            raise InstallError(f"{path} is not {encoding} text: {error.reason}") from None
        except OSError as error:
            raise InstallError(f"cannot read {path}: {error.strerror or error}") from None
        if not os.access(path, os.W_OK):
            raise InstallError(f"cannot write {path}: it is read-only")
        # Through a link, the file it points to is the one rewritten, in its own folder.
        target_folder = Path(os.path.realpath(path)).parent
        if not os.access(target_folder, os.W_OK | os.X_OK):
            raise InstallError(f"cannot write into {target_folder}: the files are rewritten through a new "
                               f"file there")
    return texts


def check_anchors(folder: Path, texts: dict[str, str], snippet_lines: dict[str, str]) -> None:
    """Every snippet not yet present has its anchor line, with the lines after it that it needs."""
    for rule in STEP_RULES:
        path = folder / rule.file_name
        lines = texts[rule.file_name].splitlines()
        if any(snippet_lines[rule.attribute] in line for line in lines):
            continue
        at = next((index for index, line in enumerate(lines) if rule.anchor in line), None)
        if at is None:
            raise InstallError(f"{path} has no line with {rule.anchor.strip()!r}, "
                               f"after which the {rule.description} goes")
        if len(lines) - at - 1 < rule.lines_after:
            raise InstallError(f"{path}: the line with {rule.anchor.strip()!r} needs "
                               f"{rule.lines_after} more lines after it to close the {rule.description}")


def installer_snippets() -> dict[str, str]:
    """The four snippets as the installer holds them (read in a child: importing it patches)."""
    with tempfile.TemporaryDirectory(prefix="trio-tempo-") as bundle:
        code = (f"import contextlib, io, json, sys; sys._MEIPASS = sys.argv[1]\n"
                f"with contextlib.redirect_stdout(io.StringIO()):\n    import {INSTALLER} as m\n"
                f"print(json.dumps({{a: getattr(m, a) for a in ('code1', 'code2', 'code3', 'code4')}}))")
        return json.loads(_child([code, bundle]))


def snippet_first_lines() -> dict[str, str]:
    """Each snippet's marker, as the installer holds the snippet."""
    return {attribute: snippet_marker(snippet) for attribute, snippet in installer_snippets().items()}


# --- the snippets in their neighbours' indentation, and taken out exactly ------------

def _indent(line: str) -> int:
    return len(line) - len(line.lstrip(" "))


def fitted_snippet(snippet: str, indent: int) -> str:
    """The snippet with its lines moved right or left together, so that its first line stands at ``indent``."""
    lines = snippet.split("\n")
    shift = indent - _indent(lines[1])

    def moved(line: str) -> str:
        return " " * max(0, _indent(line) + shift) + line.lstrip(" ") if line.strip(" ") else line

    return "\n".join(moved(line) for line in lines)


def neighbour_indent(text_before: str) -> int:
    """The indentation of the last line holding anything in ``text_before``."""
    return next((_indent(line) for line in reversed(text_before.split("\n")) if line.strip()), 0)


def indent_added(text: str, snippet: str) -> str:
    """``text`` with ``snippet``, just inserted by the installer, indented as the line it follows."""
    at = text.find(snippet)
    if at < 0:
        return text
    return text[:at] + fitted_snippet(snippet, neighbour_indent(text[:at])) + text[at + len(snippet):]


def take_out(text: str, snippet: str, rule: StepRule) -> str | None:
    """``text`` as it was before the snippet went in with its copies of the lines after the anchor, or None
    where the snippet does not stand there as the installer (or the command) put it."""
    marker = snippet_marker(snippet)
    at = text.find(marker)
    if at < 0:
        return None
    start = text.rfind("\n", 0, at)  # the snippet's own leading line feed
    if start < 0 or text[start + 1:at].strip(" "):
        return None
    inserted = fitted_snippet(snippet, at - start - 1)
    if not text.startswith(inserted, start):
        return None
    before, after = text[:start], text[start + len(inserted):]
    lines = before.split("\n")
    if rule.lines_after == 0:  # the snippet continues the anchor line, whose line end it took
        return before + "\n" + after if rule.anchor in lines[-1] else None
    copies = "\n".join(lines[-rule.lines_after - 1:-1]) + "\n"
    if len(lines) < rule.lines_after + 2 or rule.anchor not in lines[-rule.lines_after - 2]:
        return None
    return before + after[len(copies):] if after.startswith(copies) else None


def _child(arguments: list[str]) -> str:
    # -P: the working folder is not searched, so a namesake there is not imported.
    child = subprocess.run([sys.executable, "-P", "-c", *arguments], capture_output=True, text=True, check=False)
    if child.returncode != 0:
        last = child.stderr.strip().splitlines()[-1:] or ["no message"]
        raise InstallError(f"{INSTALLER} could not be imported: {last[0]}")
    return child.stdout


@contextmanager
def scratch_copy(folder: Path) -> Iterator[Path]:
    with tempfile.TemporaryDirectory(prefix="trio-tempo-") as scratch:
        copy = Path(scratch) / "web"
        copy.mkdir()
        for name in FILES:
            shutil.copyfile(folder / name, copy / name)
        (Path(scratch) / "bundle").mkdir()
        yield copy


def _run_on_copy(copy: Path, *, remove: bool) -> list[str]:
    markers = json.dumps(DELETION_MARKERS) if remove else "null"
    bundle = str(copy.parent / "bundle") if remove else str(copy)
    return json.loads(_child([_CHILD, str(copy), bundle, markers]))


def _add(copy: Path, snippets: dict[str, str], texts: dict[str, str]) -> list[str]:
    """The installer's import on the copy, each snippet it added indented as the line it follows."""
    printed = _run_on_copy(copy, remove=False)
    for rule in STEP_RULES:
        path = copy / rule.file_name
        if snippet_marker(snippets[rule.attribute]) not in texts[rule.file_name]:
            path.write_text(indent_added(path.read_text(), snippets[rule.attribute]))
    return printed


def _remove(copy: Path, snippets: dict[str, str]) -> list[str]:
    """Each snippet taken out exactly where it stands as installed (the page comes back byte for byte);
    any left over, set in some other way, by the installer's own block-deletion functions."""
    for rule in STEP_RULES:
        path = copy / rule.file_name
        text = path.read_text()
        taken = take_out(text, snippets[rule.attribute], rule)
        if taken is not None:
            path.write_text(taken)
    left = any(snippet_marker(snippets[rule.attribute]) in (copy / rule.file_name).read_text()
               for rule in STEP_RULES)
    return _run_on_copy(copy, remove=True) if left else []


def replace_files(folder: Path, copy: Path, names: list[str], made: str = "patched") -> None:
    """Puts the copies in place of the host's files, both or neither: Ctrl-C and SIGTERM wait until both are
    replaced, and any failure (an interruption too) puts back the ones already replaced. A file that is a link
    is changed through it, as the installer's own import does. An interruption handed on once every file is
    replaced is InterruptedAfterChange, saying that each file is ``made`` (patched, unpatched)."""
    targets = {name: Path(os.path.realpath(folder / name)) for name in names}
    originals = {name: targets[name].read_bytes() for name in names}
    contents = {name: (copy / name).read_bytes() for name in names}
    kept: list[str] = []
    try:
        _replace_held(folder, targets, originals, contents, names, kept, made)
    except KeyboardInterrupt:
        if kept != names:  # nothing changed: each file replaced was put back
            raise
        files = " and ".join(str(folder / name) for name in names)
        raise InterruptedAfterChange(f"interrupted after the change was made: {files} "
                                     f"{'are' if len(names) > 1 else 'is'} {made}") from None


def _replace_held(folder: Path, targets: dict[str, Path], originals: dict[str, bytes], contents: dict[str, bytes],
                  names: list[str], kept: list[str], made: str) -> None:
    """The replacements of ``replace_files``; ``kept`` names the files replaced and not put back."""
    with _signals_held():
        try:
            for name in names:
                _replace(targets[name], contents[name])
                kept.append(name)
        except BaseException as error:
            failed = folder / name
            cause = (f"cannot write {failed}: {error.strerror or error}" if isinstance(error, OSError)
                     else f"interrupted while writing {failed}")
            put_back = list(kept)
            for replaced in put_back:
                try:
                    _replace(targets[replaced], originals[replaced])
                except OSError as restore_error:
                    raise InstallError(f"{cause}; {folder / replaced} could not be put back "
                                       f"({restore_error.strerror or restore_error}): it is {made}, "
                                       f"{failed.name} is not") from None
                kept.remove(replaced)
            if isinstance(error, OSError):
                raise InstallError(f"{cause}; {', '.join(put_back) or 'no file'} put back as it was") from None
            raise


@contextmanager
def _signals_held() -> Iterator[None]:
    """Ctrl-C and SIGTERM held back while the files are replaced, and handed to their own handlers after.
    Handlers are the main thread's to set; elsewhere the signals are left alone."""
    caught: list[int] = []
    previous: dict[int, Any] = {}
    try:
        for signum in (signal.SIGINT, signal.SIGTERM):
            previous[signum] = signal.signal(signum, lambda signum, frame: caught.append(signum))
    except ValueError:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
        yield
        return
    try:
        yield
    finally:
        for signum, handler in previous.items():
            signal.signal(signum, handler)
        for signum in dict.fromkeys(caught):
            if callable(previous[signum]):
                previous[signum](signum, None)
            elif previous[signum] == signal.SIG_DFL:
                signal.raise_signal(signum)


def _replace(path: Path, content: bytes) -> None:
    handle, temporary = tempfile.mkstemp(dir=path.parent, prefix=f".{path.name}.")
    try:
        with os.fdopen(handle, "wb") as stream:
            stream.write(content)
        shutil.copymode(path, temporary)
        os.replace(temporary, path)
    except BaseException:
        Path(temporary).unlink(missing_ok=True)
        raise


def _change(folder: str | Path, *, remove: bool, dry_run: bool) -> Outcome:
    folder = Path(folder)
    texts = read_files(folder)
    snippets = installer_snippets()
    if not remove:
        check_anchors(folder, texts, {attribute: snippet_marker(s) for attribute, s in snippets.items()})
    with scratch_copy(folder) as copy:
        printed = _remove(copy, snippets) if remove else _add(copy, snippets, texts)
        steps = []
        for rule in STEP_RULES:
            marker = snippet_marker(snippets[rule.attribute])
            before, after = marker in texts[rule.file_name], marker in (copy / rule.file_name).read_text()
            steps.append(Step(rule.description, rule.file_name, _state(before, after, remove=remove)))
        failed = [step for step in steps if step.state.startswith("not ") and step.state != "not present"]
        if failed:
            reasons = "; ".join(printed) or "no message"
            raise InstallError(f"the {failed[0].description} ({failed[0].file_name}) could not be "
                               f"{'removed' if remove else 'added'} ({reasons}); no file was changed")
        changed = [name for name in FILES if (copy / name).read_bytes() != (folder / name).read_bytes()]
        outcome = Outcome(steps, printed, changed)
        if not dry_run:
            try:
                replace_files(folder, copy, changed, "unpatched" if remove else "patched")
            except InterruptedAfterChange as interruption:
                interruption.outcome = outcome
                raise
    return outcome


def _state(before: bool, after: bool, *, remove: bool) -> str:
    if remove:
        return "not present" if not before else "removed" if not after else "not removed"
    return "already present" if before else "added" if after else "not added"


def patch_folder(folder: str | Path, *, dry_run: bool = False) -> Outcome:
    """Adds the four snippets to ``folder``'s index.html and scripts.js, both or neither."""
    return _change(folder, remove=False, dry_run=dry_run)


def unpatch_folder(folder: str | Path, *, dry_run: bool = False) -> Outcome:
    """Takes the four snippets out again with the installer's block-deletion functions, both files or neither."""
    return _change(folder, remove=True, dry_run=dry_run)
