"""Reference model of the installer module `Add_strategy_Trio_Tempo`.

Plain Python, written to read line for line like the behaviour it stands for,
so that tests can compare the native module with it. Two forms of each
function live here:

* the pure form works on a list of lines (each keeping its line feed) and
  returns the new list of elements to write;
* the file form has the native function's name and arguments, reads and
  writes the file with the interpreter's `open` (text mode, default encoding,
  universal newlines) and reports through `print` exactly as the module does.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Sequence
from typing import NamedTuple

# --- Pure forms: lines in, elements out --------------------------------------

def lines_with_code_after_line(
    lines: Sequence[str], code_to_add: str, target_line: str
) -> list[str] | None:
    """The snippet continues the anchor line; None when no line holds the anchor."""
    new_lines: list[str] = []
    found = False
    for line in lines:
        new_lines.append(line)
        if not found and target_line in line:
            if line.endswith("\n"):
                new_lines[-1] = line[:-1]
            new_lines.append(code_to_add)
            found = True
    return new_lines if found else None


def lines_with_code_after_two_lines(
    lines: Sequence[str], code_to_add: str, target_line: str
) -> list[str] | None:
    """A copy of the line after the anchor goes ahead of the snippet."""
    new_lines: list[str] = []
    found = False
    for i, line in enumerate(lines):
        new_lines.append(line)
        if not found and target_line in line:
            if i + 1 < len(lines):
                new_lines.append(lines[i + 1])
            new_lines.append(code_to_add)
            found = True
    return new_lines if found else None


def lines_with_code_after_three_lines(
    lines: Sequence[str], code_to_add: str, target_line: str
) -> list[str] | None:
    """Copies of the three lines after the anchor go ahead of the snippet,
    but only when all three exist."""
    new_lines: list[str] = []
    found = False
    for i, line in enumerate(lines):
        new_lines.append(line)
        if not found and target_line in line:
            if i + 3 < len(lines):
                new_lines.append(lines[i + 1])
                new_lines.append(lines[i + 2])
                new_lines.append(lines[i + 3])
            new_lines.append(code_to_add)
            found = True
    return new_lines if found else None


def lines_without_blocks(
    lines: Sequence[str], start_markers: Sequence[str], opening: str, closing: str
) -> list[str]:
    """Drops every block that starts at a marker line and runs until the
    openings counted from that line on are closed again."""
    new_lines: list[str] = []
    in_block = False
    count = 0
    for line in lines:
        # any() tries the markers in order and stops at the first that occurs,
        # so a non-text marker only raises once it is actually tried.
        if any(marker in line for marker in start_markers):
            in_block = True
            count = 0
        if in_block:
            count += line.count(opening)
            count -= line.count(closing)
            if count <= 0:
                in_block = False
        else:
            new_lines.append(line)
    return new_lines


def lines_without_html_blocks(lines: Sequence[str], start_markers: Sequence[str]) -> list[str]:
    return lines_without_blocks(lines, start_markers, "<div", "</div>")


def lines_without_js_blocks(lines: Sequence[str], start_markers: Sequence[str]) -> list[str]:
    return lines_without_blocks(lines, start_markers, "{", "}")


# --- File forms: the module's five functions --------------------------------

InsertLines = Callable[[Sequence[str], str, str], "list[str] | None"]


def _add_code(file_path, code_to_add, target_line, insert: InsertLines) -> None:
    # Every ordinary error is reported and swallowed; SystemExit and
    # KeyboardInterrupt are not Exceptions and pass through.
    try:
        with open(file_path) as file:
            lines = file.readlines()
        new_lines = insert(lines, code_to_add, target_line)
        if new_lines is None:
            print("Target line '" + target_line + "' not found in file. Code not added.")
            return
        with open(file_path, "w") as file:
            file.writelines(new_lines)
    except Exception as error:
        print(f"An error occurred: {error}")


def add_code_after_line(file_path, code_to_add, target_line) -> None:
    _add_code(file_path, code_to_add, target_line, lines_with_code_after_line)


def add_code_after_two_lines(file_path, code_to_add, target_line) -> None:
    _add_code(file_path, code_to_add, target_line, lines_with_code_after_two_lines)


def add_code_after_three_lines(file_path, code_to_add, target_line) -> None:
    _add_code(file_path, code_to_add, target_line, lines_with_code_after_three_lines)


def _delete_blocks(file_path, start_markers, remove_blocks) -> None:
    # Nothing is caught here: errors reach the caller.
    with open(file_path) as file:
        lines = file.readlines()
    new_lines = remove_blocks(lines, start_markers)
    with open(file_path, "w") as file:
        file.writelines(new_lines)


def delete_blocks_from_html_file(file_path, start_markers) -> None:
    _delete_blocks(file_path, start_markers, lines_without_html_blocks)


def delete_blocks_from_js_file(file_path, start_markers) -> None:
    _delete_blocks(file_path, start_markers, lines_without_js_blocks)


# --- The four snippets -------------------------------------------------------
# Each row is (leading blanks, text, one blank at the end?), laid out as the
# snippet's lines are; every snippet starts with a line feed and every line
# ends with one.

def _snippet(rows: Sequence[tuple[int, str, bool]]) -> str:
    return "\n" + "".join(
        " " * blanks + text + (" " if trailing_blank else "") + "\n"
        for blanks, text, trailing_blank in rows
    )


code1 = _snippet([
    (44, '<option value="Trio Tempo">Trio Tempo</option>', False),
])

code2 = _snippet([
    (36, '<div id="Trio_Tempo_prog_container" class="hidden">', False),
    (40, '<select id="trio_tempo_prog" name="trio_tempo_prog">', False),
    (44, '<option value="" disabled selected>Select a progression:</option>', False),
    (44, '<option value="Fibonacci">Fibonacci</option>', False),
    (44, '<option value="Martingale">Martingale</option>', False),
    (40, '</select>', False),
])

code3 = _snippet([
    (0, 'toggleTrioTempoOptions();', False),
])

code4 = _snippet([
    (0, 'function toggleTrioTempoOptions() {', False),
    (4, "var strategyDropdown = document.getElementById('option_menu_strategy');", False),
    (4, "var TrioTempoOptions = document.getElementById('Trio_Tempo_prog_container');", True),
    (4, "var TrioTempoMenu = document.getElementById('trio_tempo_prog');", True),
    (0, '', False),
    (4, '// Event listener for strategy selection', False),
    (4, "strategyDropdown.addEventListener('change', function () {", False),
    (8, "if (this.value === 'Trio Tempo') {", False),
    (12, "TrioTempoOptions.classList.remove('hidden');", True),
    (12, "TrioTempoMenu.setAttribute('required', 'required');", False),
    (8, '} else {', False),
    (12, "TrioTempoOptions.classList.add('hidden');", True),
    (12, "TrioTempoMenu.removeAttribute('required');", True),
    (12, 'TrioTempoMenu.value = "";', True),
])


# --- The import's four insertions --------------------------------------------

GRAND_MERIDIAN_ANCHOR = '<option value="Grand Meridian">Grand Meridian</option> '
HOT_NUMBER_INPUT_ANCHOR = " " * 40 + (
    '<input type="number" id="followYourHotNumber_center_input" '
    'name="followYourHotNumber_center" placeholder="Your hot number" min="1" max="36">'
)
CORNERS_CALL_ANCHOR = "toggleCornersOptions();"
HOT_NUMBER_RESET_ANCHOR = 'followHotNumberInput.value = "";'


class ImportStep(NamedTuple):
    file: str        # "index.html" or "scripts.js", inside base_path
    function: str    # name of the insertion function
    snippet: str
    anchor: str


IMPORT_STEPS: tuple[ImportStep, ...] = (
    ImportStep("index.html", "add_code_after_line", code1, GRAND_MERIDIAN_ANCHOR),
    ImportStep("index.html", "add_code_after_two_lines", code2, HOT_NUMBER_INPUT_ANCHOR),
    ImportStep("scripts.js", "add_code_after_line", code3, CORNERS_CALL_ANCHOR),
    ImportStep("scripts.js", "add_code_after_three_lines", code4, HOT_NUMBER_RESET_ANCHOR),
)

FILE_FUNCTIONS = {
    "add_code_after_line": add_code_after_line,
    "add_code_after_two_lines": add_code_after_two_lines,
    "add_code_after_three_lines": add_code_after_three_lines,
}


def run_import_steps(base_path) -> None:
    """What importing the module does to the host's web folder `base_path`."""
    for step in IMPORT_STEPS:
        FILE_FUNCTIONS[step.function](os.path.join(base_path, step.file), step.snippet, step.anchor)
