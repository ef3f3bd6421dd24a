from __future__ import annotations

import shutil
from pathlib import Path

import pytest

from .browser import Browser, BrowserUnavailable

HOST_WEB = Path(__file__).with_name("host_web")


@pytest.fixture
def host_web_copy(tmp_path: Path) -> Path:
    """A fresh, unpatched copy of the sample host's web folder."""
    folder = tmp_path / "host_web"
    shutil.copytree(HOST_WEB, folder)
    return folder


@pytest.fixture(scope="session")
def browser():
    """One headless browser for the whole run; the test is skipped, with the
    reason, where none can be started."""
    try:
        session = Browser.start()
    except BrowserUnavailable as error:
        pytest.skip(f"no headless browser: {error}")
    with session:
        yield session
