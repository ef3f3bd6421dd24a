"""The installer's patch applied to a host web folder, all or nothing, and taken out again.

The installer does its work when it is imported, once per process, into the
folder that ``sys._MEIPASS`` names. So the import runs in a child interpreter
of its own, on copies of the two files in a scratch folder; the host's files
are replaced only once both copies came out whole, and a replacement that
fails halfway puts back the file already replaced. Removal goes through the
module's own block-deletion functions, the same way.

Before anything runs, both files are checked: present, readable as text,
writable (the rewrite goes through a new file in their folder), and holding
the anchor lines each missing snippet needs.
"""

from __future__ import annotations

import json
import locale
import os
import shutil
import subprocess
import sys
import tempfile
from collections.abc import Iterator
from contextlib import contextmanager
from dataclasses import dataclass
from pathlib import Path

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

# Runs in the child: imports the installer into an empty bundle folder or the
# scratch folder, optionally deletes the blocks, and answers the snippets and
# both files' text before and after.
_CHILD = """
import contextlib, io, json, pathlib, sys
folder, bundle = pathlib.Path(sys.argv[1]), sys.argv[2]
steps, markers = json.loads(sys.argv[3]), json.loads(sys.argv[4])

def read(name):
    return (folder / name).read_text()

before = {name: read(name) for name in ("index.html", "scripts.js")}
sys._MEIPASS = bundle
printed = io.StringIO()
# Removing, the import patches an empty bundle folder: what it prints then is not about these files.
with contextlib.redirect_stdout(printed if markers is None else io.StringIO()):
    import Add_strategy_Trio_Tempo as installer
with contextlib.redirect_stdout(printed):
    if markers is not None:
        installer.delete_blocks_from_html_file(str(folder / "index.html"), markers["index.html"])
        installer.delete_blocks_from_js_file(str(folder / "scripts.js"), markers["scripts.js"])
after = {name: read(name) for name in before}
snippets = {attribute: getattr(installer, attribute) for attribute, _ in steps}
json.dump({"snippets": snippets, "before": before, "after": after, "printed": printed.getvalue().splitlines()},
          sys.stdout)
"""


def snippet_marker(snippet: str) -> str:
    """The line whose presence, anywhere in a line of the file, tells the installer that the file has the
    snippet already: the snippet's first line (after its leading line feed), without its indentation."""
    return snippet.split("\n")[1].lstrip(" ")


class InstallError(RuntimeError):
    """The folder cannot be patched (or unpatched) as it stands; nothing was changed."""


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
    if not os.access(folder, os.W_OK | os.X_OK):
        raise InstallError(f"cannot write into {folder}: the files are rewritten through a new file there")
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


def snippet_first_lines() -> dict[str, str]:
    """Each snippet's marker, as the installer holds the snippet (read in a child: importing it patches)."""
    with tempfile.TemporaryDirectory(prefix="trio-tempo-") as bundle:
        code = (f"import contextlib, io, json, sys; sys._MEIPASS = sys.argv[1]\n"
                f"with contextlib.redirect_stdout(io.StringIO()):\n    import {INSTALLER} as m\n"
                f"print(json.dumps({{a: getattr(m, a) for a in ('code1', 'code2', 'code3', 'code4')}}))")
        snippets = json.loads(_child([code, bundle]))
    return {attribute: snippet_marker(snippet) for attribute, snippet in snippets.items()}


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


def _run_on_copy(copy: Path, *, remove: bool) -> tuple[list[tuple[bool, bool]], list[str]]:
    markers = json.dumps(DELETION_MARKERS) if remove else "null"
    bundle = str(copy.parent / "bundle") if remove else str(copy)
    steps = json.dumps([(rule.attribute, rule.file_name) for rule in STEP_RULES])
    answer = json.loads(_child([_CHILD, str(copy), bundle, steps, markers]))
    pairs = []
    for rule in STEP_RULES:
        marker = snippet_marker(answer["snippets"][rule.attribute])
        pairs.append((marker in answer["before"][rule.file_name], marker in answer["after"][rule.file_name]))
    return pairs, answer["printed"]


def replace_files(folder: Path, copy: Path, names: list[str]) -> None:
    """Puts the copies in place of the host's files; a failure puts back the ones already replaced."""
    originals = {name: (folder / name).read_bytes() for name in names}
    done: list[str] = []
    try:
        for name in names:
            _replace(folder / name, (copy / name).read_bytes())
            done.append(name)
    except OSError as error:
        failed = folder / name
        for replaced in done:
            _replace(folder / replaced, originals[replaced])
        raise InstallError(f"cannot write {failed}: {error.strerror or error}; "
                           f"{', '.join(done) or 'no file'} put back as it was") from None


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
    if not remove:
        check_anchors(folder, texts, snippet_first_lines())
    with scratch_copy(folder) as copy:
        pairs, printed = _run_on_copy(copy, remove=remove)
        steps = [Step(rule.description, rule.file_name, _state(before, after, remove=remove))
                 for rule, (before, after) in zip(STEP_RULES, pairs)]
        failed = [step for step in steps if step.state.startswith("not ") and step.state != "not present"]
        if failed:
            reasons = "; ".join(printed) or "no message"
            raise InstallError(f"the {failed[0].description} ({failed[0].file_name}) could not be "
                               f"{'removed' if remove else 'added'} ({reasons}); no file was changed")
        changed = [name for name in FILES if (copy / name).read_bytes() != (folder / name).read_bytes()]
        if not dry_run:
            replace_files(folder, copy, changed)
    return Outcome(steps, printed, changed)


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
