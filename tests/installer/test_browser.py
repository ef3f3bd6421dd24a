"""The patched host page, driven in a headless browser: the progression menu
appears, is required and is submitted only while "Trio Tempo" is picked."""

from __future__ import annotations

import subprocess
import sys
from pathlib import Path

import pytest

from . import model

INSTALLER = "Add_strategy_Trio_Tempo"
PROGRESSION_FIELD = "trio_tempo_prog"

# The installer finds the host's web folder through a frozen bundle's
# sys._MEIPASS; set it before the import, in a process of its own so that
# the import really runs.
IMPORT_WITH_BUNDLE_FOLDER = f"import sys; sys._MEIPASS = sys.argv[1]; import {INSTALLER}"


def patch_with_model(folder: Path) -> None:
    model.run_import_steps(folder)


def patch_with_import(folder: Path) -> None:
    result = subprocess.run(
        [sys.executable, "-c", IMPORT_WITH_BUNDLE_FOLDER, str(folder)],
        cwd=folder.parent,
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 0, f"import {INSTALLER} failed:\n{result.stderr}"
    # Unpatched anchors all present: the four insertions print nothing.
    assert result.stdout == ""


def progression_entries(form_data: list[tuple[str, str]]) -> list[tuple[str, str]]:
    return [pair for pair in form_data if pair[0] == PROGRESSION_FIELD]


def test_import_patches_the_bundle_folder_like_the_model(host_web_copy: Path, tmp_path: Path):
    expected = tmp_path / "expected"
    expected.mkdir()
    for name in ("index.html", "scripts.js"):
        expected.joinpath(name).write_bytes(host_web_copy.joinpath(name).read_bytes())
    patch_with_model(expected)

    patch_with_import(host_web_copy)

    for name in ("index.html", "scripts.js"):
        assert host_web_copy.joinpath(name).read_bytes() == expected.joinpath(name).read_bytes(), name


patchers = pytest.mark.parametrize(
    "patch", [patch_with_model, patch_with_import], ids=["model", "import"]
)


@patchers
def test_progression_menu_follows_the_strategy_pick(browser, host_web_copy: Path, patch):
    patch(host_web_copy)
    page = browser.open(host_web_copy)
    assert browser.console_errors() == []
    assert page.strategies() == ["", "Corners", "Follow Your Hot Number", "Grand Meridian", "Trio Tempo"]

    # Hidden and optional until the strategy is picked.
    assert page.progression_container_visible() is False
    assert page.progression_menu_required() is None

    page.select_strategy("Trio Tempo")
    assert page.progression_container_visible() is True
    assert page.progression_menu_required() == "required"
    # The pre-selected prompt is disabled, so nothing is submitted yet.
    assert progression_entries(page.form_data()) == []

    page.select_progression("Fibonacci")
    assert page.progression_menu_value() == "Fibonacci"
    assert progression_entries(page.form_data()) == [(PROGRESSION_FIELD, "Fibonacci")]

    page.select_strategy("Grand Meridian")
    assert page.progression_container_visible() is False
    assert page.progression_menu_required() is None
    assert page.progression_menu_value() == ""
    assert progression_entries(page.form_data()) == []

    page.select_strategy("Trio Tempo")
    page.select_progression("Martingale")
    assert progression_entries(page.form_data()) == [(PROGRESSION_FIELD, "Martingale")]
    assert browser.console_errors() == []


@patchers
def test_hot_number_strategy_keeps_its_own_input(browser, host_web_copy: Path, patch):
    # The progression container sits beside the hot-number container, not
    # inside it: each shows only for its own strategy.
    patch(host_web_copy)
    page = browser.open(host_web_copy)
    page.select_strategy("Follow Your Hot Number")
    assert page.progression_container_visible() is False
    assert page.hot_number_input_visible() is True

    page.select_strategy("Trio Tempo")
    assert page.progression_container_visible() is True
    assert page.hot_number_input_visible() is False
    assert browser.console_errors() == []


def test_the_page_works_again_after_the_command_uninstalls_the_strategy(browser, host_web_copy: Path):
    def trio_tempo(*args):
        result = subprocess.run([sys.executable, "-m", "tabletop", *args, str(host_web_copy)],
                                capture_output=True, text=True, timeout=120)
        assert result.returncode == 0, result.stderr
        return result.stdout

    trio_tempo("install")
    assert trio_tempo("uninstall").count("removed  ") == 4
    page = browser.open(host_web_copy)
    assert page.strategies() == ["", "Corners", "Follow Your Hot Number", "Grand Meridian"]
    assert "Trio_Tempo_prog_container" not in host_web_copy.joinpath("index.html").read_text()
    assert "TrioTempo" not in host_web_copy.joinpath("scripts.js").read_text()
    page.select_strategy("Follow Your Hot Number")
    assert page.hot_number_input_visible() is True
    page.select_strategy("Grand Meridian")
    assert page.hot_number_input_visible() is False
    assert browser.console_errors() == []
    # And it takes the strategy again.
    assert trio_tempo("install").count("added  ") == 4
    page = browser.open(host_web_copy)
    page.select_strategy("Trio Tempo")
    assert page.progression_container_visible() is True
    assert browser.console_errors() == []
