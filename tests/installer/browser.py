"""A small headless-browser driver for the host's settings page.

It opens a folder's `index.html` from a file:// URL in headless Chromium
(through Selenium and the distribution's chromedriver, so nothing is
downloaded at run time) and reads back what the user would see of the
strategy menu and its progression drop-down.

    with Browser.start() as browser:
        page = browser.open(folder)
        page.select_strategy("Trio Tempo")
        page.progression_container_visible()   # True
"""

from __future__ import annotations

import os
import shutil
from pathlib import Path

STRATEGY_MENU_ID = "option_menu_strategy"
PROGRESSION_CONTAINER_ID = "Trio_Tempo_prog_container"
PROGRESSION_MENU_ID = "trio_tempo_prog"
HOT_NUMBER_INPUT_ID = "followYourHotNumber_center_input"

# Browser and driver are looked up on PATH unless these name them.
CHROMIUM_ENV = "TRIO_TEMPO_CHROMIUM"
CHROMEDRIVER_ENV = "TRIO_TEMPO_CHROMEDRIVER"


class BrowserUnavailable(RuntimeError):
    """The headless browser could not be started here."""


def _find_executable(env_name: str, *candidates: str) -> str:
    named = os.environ.get(env_name)
    if named:
        return named
    for candidate in candidates:
        found = shutil.which(candidate)
        if found:
            return found
    raise BrowserUnavailable(
        f"none of {', '.join(candidates)} found on PATH (set {env_name} to name one)"
    )


class Browser:
    """One headless Chromium session; open as many pages in it as needed."""

    def __init__(self, driver) -> None:
        self._driver = driver

    @classmethod
    def start(cls) -> Browser:
        try:
            from selenium import webdriver
            from selenium.webdriver.chrome.service import Service
        except ImportError as error:
            raise BrowserUnavailable(f"selenium is not installed: {error}") from error

        chromium = _find_executable(CHROMIUM_ENV, "chromium", "chromium-browser")
        chromedriver = _find_executable(CHROMEDRIVER_ENV, "chromedriver")

        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for argument in (
            "--headless=new",
            "--no-sandbox",  # the tests may run as root, where the sandbox refuses to start
            "--disable-dev-shm-usage",
            "--disable-gpu",
            "--no-first-run",
            "--disable-extensions",
        ):
            options.add_argument(argument)
        options.set_capability("goog:loggingPrefs", {"browser": "ALL", "performance": "ALL"})
        try:
            # A sanitizer runtime preloaded into the interpreter is no business of the browser's.
            environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
            service = Service(executable_path=chromedriver, env=environment)
            driver = webdriver.Chrome(service=service, options=options)
        except Exception as error:  # any start-up failure means "no browser here"
            # The driver's message ends in a native stack dump; what comes before it says why.
            reason = str(error).split("Stacktrace:")[0].strip().replace("\n", " ") or type(error).__name__
            raise BrowserUnavailable(f"headless Chromium did not start: {reason}") from error
        return cls(driver)

    def open(self, folder: os.PathLike | str) -> HostPage:
        """Loads `folder`/index.html and waits until its scripts have run."""
        url = Path(folder, "index.html").resolve().as_uri()
        self._driver.get(url)
        # get() returns after the load event, so DOMContentLoaded handlers have run.
        return HostPage(self._driver)

    def open_file(self, path: os.PathLike | str, *, width: int, height: int = 900) -> None:
        """Loads a page from a file as a screen ``width`` CSS pixels wide (a phone's below 700) shows it."""
        self.open_url(Path(path).resolve().as_uri(), width=width, height=height)

    def open_url(self, url: str, *, width: int, height: int = 900) -> None:
        """Loads ``url`` as a screen ``width`` CSS pixels wide (a phone's below 700) shows it."""
        self._driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": width < 700})
        self._driver.get(url)

    def wait_for(self, code: str, *args, timeout: float = 60.0):
        """The first true value of ``code`` (a function body run in the page), asked again until it comes;
        a failure after ``timeout`` seconds, so that a broken page fails rather than hangs."""
        from selenium.webdriver.support.ui import WebDriverWait

        return WebDriverWait(self._driver, timeout, poll_frequency=0.02).until(
            lambda driver: driver.execute_script(code, *args))

    @property
    def driver(self):
        return self._driver

    def script(self, code: str, *args):
        """The value of ``code`` (a function body) run in the page."""
        return self._driver.execute_script(code, *args)

    def screenshot(self, path: os.PathLike | str) -> None:
        """The whole page, not only the visible part, as a PNG."""
        import base64

        shot = self._driver.execute_cdp_cmd("Page.captureScreenshot", {"captureBeyondViewport": True,
                                                                      "format": "png"})
        Path(path).write_bytes(base64.b64decode(shot["data"]))

    def requested_urls(self) -> list[str]:
        """Every URL the browser asked for since the last call (the page itself included)."""
        import json

        try:
            entries = self._driver.get_log("performance")
        except Exception:
            return []
        urls = []
        for entry in entries:
            event = json.loads(entry["message"])["message"]
            if event.get("method") == "Network.requestWillBeSent":
                urls.append(event["params"]["request"]["url"])
        return urls

    def console_errors(self) -> list[str]:
        """Severe messages of the page's console since the last call."""
        try:
            entries = self._driver.get_log("browser")
        except Exception:
            return []
        return [entry["message"] for entry in entries if entry.get("level") == "SEVERE"]

    def close(self) -> None:
        self._driver.quit()

    def __enter__(self) -> Browser:
        return self

    def __exit__(self, *exc_info) -> None:
        self.close()


def browser_session():
    """One headless browser for a session of page tests (a fixture's body: ``yield from``); the tests
    are skipped, with the reason, where none can be started."""
    import pytest

    try:
        session = Browser.start()
    except BrowserUnavailable as error:
        pytest.skip(f"no headless browser: {error}")
    with session:
        yield session


class HostPage:
    """The settings page as the user works it."""

    def __init__(self, driver) -> None:
        self._driver = driver

    def _element(self, element_id: str):
        from selenium.webdriver.common.by import By

        return self._driver.find_element(By.ID, element_id)

    def _select(self, element_id: str, visible_text: str) -> None:
        # Picking an option the way a user does fires the menu's change event.
        from selenium.webdriver.support.ui import Select

        Select(self._element(element_id)).select_by_visible_text(visible_text)

    def select_strategy(self, name: str) -> None:
        self._select(STRATEGY_MENU_ID, name)

    def select_progression(self, name: str) -> None:
        self._select(PROGRESSION_MENU_ID, name)

    def strategies(self) -> list[str]:
        return self._driver.execute_script(
            "return Array.from(arguments[0].options, o => o.value);",
            self._element(STRATEGY_MENU_ID),
        )

    def progression_container_visible(self) -> bool:
        return self._element(PROGRESSION_CONTAINER_ID).is_displayed()

    def hot_number_input_visible(self) -> bool:
        return self._element(HOT_NUMBER_INPUT_ID).is_displayed()

    def progression_menu_required(self) -> str | None:
        """The `required` attribute of the progression drop-down, None when absent."""
        return self._driver.execute_script(
            "return arguments[0].getAttribute('required');", self._element(PROGRESSION_MENU_ID)
        )

    def progression_menu_value(self) -> str:
        return self._driver.execute_script(
            "return arguments[0].value;", self._element(PROGRESSION_MENU_ID)
        )

    def form_data(self) -> list[tuple[str, str]]:
        """The (name, value) pairs of the form around the strategy menu, in order."""
        pairs = self._driver.execute_script(
            "return Array.from(new FormData(arguments[0].form), ([name, value]) => [name, String(value)]);",
            self._element(STRATEGY_MENU_ID),
        )
        return [(name, value) for name, value in pairs]
