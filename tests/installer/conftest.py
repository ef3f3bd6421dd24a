from __future__ import annotations

import importlib
import os
import shutil
import sys
from pathlib import Path

import pytest

from .browser import browser_session

HOST_WEB = Path(__file__).with_name("host_web")
INSTALLER = "Add_strategy_Trio_Tempo"


def on_disk(text: str) -> bytes:
    """What a file written in text mode holds on this platform."""
    return text.replace("\n", os.linesep).encode()


@pytest.fixture
def page(tmp_path: Path) -> Path:
    """Where a test's text file goes."""
    return tmp_path / "page.txt"


@pytest.fixture(scope="session")
def installer(tmp_path_factory):
    """The installer module, imported once in this process. Its import-time
    run looks for the host's files in an empty bundle folder, so it patches
    nothing and only reports the two missing files."""
    if INSTALLER in sys.modules:
        return sys.modules[INSTALLER]
    sys._MEIPASS = str(tmp_path_factory.mktemp("empty_bundle"))
    try:
        return importlib.import_module(INSTALLER)
    finally:
        del sys._MEIPASS


@pytest.fixture
def host_web_copy(tmp_path: Path) -> Path:
    """A fresh, unpatched copy of the sample host's web folder."""
    folder = tmp_path / "host_web"
    shutil.copytree(HOST_WEB, folder)
    return folder


@pytest.fixture(scope="session")
def browser():
    """One headless browser for the whole run."""
    yield from browser_session()
