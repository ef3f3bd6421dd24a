"""The installer's patch applied to a host web folder, with a report per snippet.

The installer does its work when it is imported, once per process, into the
folder that ``sys._MEIPASS`` names. So the import runs in a child interpreter
of its own, which also reads the files before and after and answers what
became of each snippet.
"""

from __future__ import annotations

import json
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

INSTALLER = "Add_strategy_Trio_Tempo"

# (snippet attribute, file it goes into, what it is)
STEPS = (
    ("code1", "index.html", "strategy menu entry"),
    ("code2", "index.html", "progression menu"),
    ("code3", "scripts.js", "toggle call"),
    ("code4", "scripts.js", "toggle function"),
)

_CHILD = """
import contextlib, io, json, pathlib, sys
folder = pathlib.Path(sys.argv[1])
steps = json.loads(sys.argv[2])

def read(name):
    try:
        return (folder / name).read_text()
    except (OSError, UnicodeError):
        return None

before = {name: read(name) for _, name, _ in steps}
sys._MEIPASS = str(folder)
printed = io.StringIO()
with contextlib.redirect_stdout(printed):
    import Add_strategy_Trio_Tempo as installer
after = {name: read(name) for _, name, _ in steps}
snippets = {attribute: getattr(installer, attribute) for attribute, _, _ in steps}
json.dump({"snippets": snippets, "before": before, "after": after, "printed": printed.getvalue().splitlines()},
          sys.stdout)
"""


def snippet_marker(snippet: str) -> str:
    """The line whose presence tells the installer that a page has the snippet already:
    the snippet's first line (after its leading line feed), without its indentation."""
    return snippet.split("\n")[1].lstrip(" ")


@dataclass(frozen=True)
class Step:
    description: str
    file_name: str
    state: str  # "added", "already present" or "not added"


def patch_folder(folder: str | Path) -> tuple[list[Step], list[str]]:
    """Patches ``folder``'s index.html and scripts.js; answers each step's state and what the installer printed."""
    child = subprocess.run([sys.executable, "-P", "-c", _CHILD, str(folder), json.dumps(STEPS)],
                           capture_output=True, text=True, check=False)
    if child.returncode != 0:
        raise RuntimeError(f"{INSTALLER} could not be imported:\n{child.stderr.strip()}")
    answer = json.loads(child.stdout)
    steps = []
    for attribute, file_name, description in STEPS:
        marker = snippet_marker(answer["snippets"][attribute])
        before = marker in (answer["before"][file_name] or "")
        after = marker in (answer["after"][file_name] or "")
        state = "already present" if before else "added" if after else "not added"
        steps.append(Step(description, file_name, state))
    return steps, answer["printed"]
