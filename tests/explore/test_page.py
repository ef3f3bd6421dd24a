"""The explorer's page in the real headless browser, served by a real server: no request leaves the machine,
every control moves the figures to exactly the library's, the address keeps the view, a slow solve shows its
progress and gives way to a newer change, pages elsewhere are refused; screenshots in test-artifacts/."""

from __future__ import annotations

import json
import time
from pathlib import Path

import pytest
from tabletop import odds
from tabletop.report.data import summary_figures
from tabletop.rules import EVERY, FIBONACCI, MARTINGALE, SIMULATED

from explore.conftest import serve

ARTIFACTS = Path(__file__).resolve().parents[2] / "test-artifacts"
WIDTHS = (1280, 400)

FIGURES = """
return Array.from(document.querySelectorAll('#figures td[data-value]'))
  .filter(cell => cell.dataset.series === String(arguments[0]))
  .reduce((found, cell) => ({...found, [cell.dataset.figure]: Number(cell.dataset.value)}), {});
"""
DRAWN = "return Number(document.body.dataset.drawn || 0);"
# Every chart drawn with the latest figures (those out of view are drawn after those in view).
ALL_DRAWN = "return staleCharts.size === 0;"
CONTROLS = """
return Object.fromEntries(['base-unit', 'balance', 'goal', 'max-loss', 'rules', 'street-limit']
  .map(name => [name, document.getElementById(name).value]));
"""


def library_figures(base_unit, balance, goal, max_loss, rules, street_limit=300) -> dict[str, float]:
    """What the page must show for a setting: the report's figures of the library's profile."""
    profile = odds.profile(base_unit, balance, goal, max_loss, **rules.solved_with(street_limit))
    figures = summary_figures(profile)
    figures["expected_spins"] = profile.odds.expected_spins
    # The pace is stated in words beside the median length, not as a figure of its own.
    del figures["length_median_hours"], figures["seconds_per_spin"]
    return figures


def shown_figures(browser, series: int, expected: dict[str, float]) -> dict[str, float]:
    """The figures of a setting once the page shows the expected chance of the goal (or fails after a minute)."""
    browser.wait_for(f"const found = (function () {{ {FIGURES} }})({series}); "
                     f"return found.chance_of_goal === {expected['chance_of_goal']!r};")
    return {name: value for name, value in browser.script(FIGURES, series).items() if name in expected}


def open_page(browser, served, query: str = "", width: int = 1280) -> None:
    browser.open_url(served.url + query, width=width)
    browser.wait_for(DRAWN)


# Every way the page is seen: one setting, several side by side, a classic system, a refused setting.
MODES = {
    "single": ("", "document.querySelectorAll('#chart-chance .scatterlayer .trace').length >= 12"),
    "side-by-side": (f"?base-unit.2=0.5&rules.2={FIBONACCI.name}&rules.3=flat-red&goal.4=100",
                     "document.querySelectorAll('#figures td[data-series=\"3\"][data-value]').length > 5"),
    "system": ("?rules=dalembert&base-unit=2", "document.querySelectorAll('#chart-fan .scatterlayer .trace').length"),
    "error": ("?goal=abc&goal.2=50&max-loss.2=5000", "!document.getElementById('message').hidden && "
              "document.querySelectorAll('#figures td.reason').length === 2"),
}


def test_the_page_loads_with_no_console_error_and_no_request_off_the_machine(browser, served):
    browser.requested_urls()
    open_page(browser, served, f"?base-unit=1&base-unit.2=0.5&rules.2={FIBONACCI.name}")
    shown_figures(browser, 1, library_figures(0.5, 1000, 50, 200, FIBONACCI))
    browser.wait_for("return document.querySelectorAll('#chart-chance .scatterlayer .trace').length >= 12")
    assert browser.console_errors() == []
    requested = browser.requested_urls()
    assert requested and all(url.startswith(served.url) or url.startswith(("data:", "blob:"))
                             for url in requested), requested
    browser.wait_for(ALL_DRAWN)
    assert browser.script("return document.querySelectorAll('.main-svg').length") >= 8  # four charts drawn


@pytest.mark.parametrize("width", WIDTHS)
@pytest.mark.parametrize("mode", MODES)
def test_every_view_fits_the_screen_and_is_kept_as_a_screenshot(browser, served, mode, width):
    query, ready = MODES[mode]
    ARTIFACTS.mkdir(exist_ok=True)
    open_page(browser, served, query, width)
    browser.wait_for(f"return {ready};")
    browser.wait_for("return document.getElementById('working').hidden")
    browser.wait_for(ALL_DRAWN)
    # Nothing is wider than the screen, and nothing scrolls sideways within it: no sideways scrolling on a phone.
    assert browser.script("return document.documentElement.scrollWidth") <= width
    assert browser.script("""return Array.from(document.querySelectorAll('body *'))
        .filter(e => e.scrollWidth > e.clientWidth + 1
                     && !['visible', 'hidden'].includes(getComputedStyle(e).overflowX))
        .map(e => e.id || e.className)""") == []
    assert browser.console_errors() == []
    browser.screenshot(ARTIFACTS / f"explorer-{mode}-{width}.png")


def set_text(browser, name: str, text: str) -> None:
    """Types into a field as a player does: select what is there, type, leave the field."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys

    field = browser.driver.find_element(By.ID, name)
    field.send_keys(Keys.CONTROL, "a")
    field.send_keys(text, Keys.TAB)


def drag_slider(browser, name: str, value: float) -> None:
    """Moves a slider to the stop of ``value``, firing its input event as a drag does."""
    browser.script("""
        const slider = document.getElementById(arguments[0] + '-range');
        for (let index = 0; index <= Number(slider.max); index++) {
          slider.value = String(index);
          slider.dispatchEvent(new Event('input', {bubbles: true}));  // every stop on the way, as a drag
          if (Number(document.getElementById(arguments[0]).value) === arguments[1]) return;
        }
        throw new Error('no stop at ' + arguments[1]);""", name, value)


def choose(browser, name: str, value: str) -> None:
    from selenium.webdriver.common.by import By
    from selenium.webdriver.support.ui import Select

    Select(browser.driver.find_element(By.ID, name)).select_by_value(value)


@pytest.mark.parametrize("move, setting", [
    (lambda b: drag_slider(b, "base-unit", 0.5), (0.5, 1000, 50, 200, MARTINGALE)),
    (lambda b: set_text(b, "balance", "500"), (1, 500, 50, 200, MARTINGALE)),
    (lambda b: set_text(b, "goal", "30"), (1, 1000, 30, 200, MARTINGALE)),
    (lambda b: drag_slider(b, "max-loss", 150), (1, 1000, 50, 150, MARTINGALE)),
    (lambda b: choose(b, "rules", FIBONACCI.name), (1, 1000, 50, 200, FIBONACCI)),
    (lambda b: choose(b, "rules", SIMULATED.name), (1, 1000, 50, 200, SIMULATED)),
    (lambda b: set_text(b, "street-limit", "40"), (1, 1000, 50, 200, MARTINGALE, 40)),
], ids=["base unit", "balance", "goal", "loss limit", "fibonacci", "simulated", "street limit"])
def test_moving_a_control_shows_exactly_the_librarys_figures_for_the_new_setting(browser, served, move, setting):
    open_page(browser, served)
    shown_figures(browser, 0, library_figures(1, 1000, 50, 200, MARTINGALE))
    move(browser)
    expected = library_figures(*setting)
    assert shown_figures(browser, 0, expected) == expected
    shown_street_limit = browser.script("return !document.querySelector('[data-field=\"street-limit\"]').hidden")
    assert shown_street_limit == setting[4].street_bet


def test_a_link_reopens_the_same_view(browser, served):
    open_page(browser, served, f"?base-unit=0.5&rules={FIBONACCI.name}&goal.2=100&edit=2")
    assert browser.script(CONTROLS) == {"base-unit": "0.5", "balance": "1000", "goal": "100", "max-loss": "200",
                                        "rules": FIBONACCI.name, "street-limit": "300"}
    first, second = library_figures(0.5, 1000, 50, 200, FIBONACCI), library_figures(0.5, 1000, 100, 200, FIBONACCI)
    assert shown_figures(browser, 0, first) == first
    assert shown_figures(browser, 1, second) == second
    set_text(browser, "max-loss", "300")
    moved = library_figures(0.5, 1000, 100, 300, FIBONACCI)
    shown_figures(browser, 1, moved)
    link = browser.script("return location.href")
    assert "max-loss.2=300" in link
    open_page(browser, served, link.removeprefix(served.url))
    assert browser.script(CONTROLS)["max-loss"] == "300"
    assert shown_figures(browser, 0, first) == first
    assert shown_figures(browser, 1, moved) == moved


def test_settings_are_compared_side_by_side_on_the_same_charts(browser, served):
    open_page(browser, served)
    browser.driver.find_element("id", "add-setting").click()
    choose(browser, "rules", FIBONACCI.name)
    expected = library_figures(1, 1000, 50, 200, FIBONACCI)
    assert shown_figures(browser, 1, expected) == expected
    assert shown_figures(browser, 0, library_figures(1, 1000, 50, 200, MARTINGALE))
    browser.wait_for(ALL_DRAWN)
    legend = browser.script("return Array.from(document.querySelectorAll('#chart-survival-legend .legendtext'), "
                            "text => text.textContent)")
    assert any(text.startswith("A: ") for text in legend) and any(text.startswith("B: ") for text in legend)


def test_a_heavy_setting_shows_its_progress_and_a_newer_change_cancels_it(browser, served):
    open_page(browser, served, f"?rules={FIBONACCI.name}")
    shown_figures(browser, 0, library_figures(1, 1000, 50, 200, FIBONACCI))
    set_text(browser, "base-unit", "0.02")  # a minute's work at least
    browser.wait_for("return !document.getElementById('working').hidden && "
                     "document.getElementById('working-progress').value > 0")
    assert "solving setting A" in browser.script("return document.getElementById('working-text').textContent")
    set_text(browser, "base-unit", "2")
    expected = library_figures(2, 1000, 50, 200, FIBONACCI)
    assert shown_figures(browser, 0, expected) == expected
    browser.wait_for("return document.getElementById('working').hidden")
    work = served.app.state.explorer.work
    deadline = time.monotonic() + 60  # only a guard against a hang: the cancelled solve stops within 0.1 s
    while work.running() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert work.running() == 0


def test_two_tabs_work_apart_and_one_tabs_change_never_cancels_or_alters_the_others(browser, served):
    driver = browser.driver
    first = driver.current_window_handle
    open_page(browser, served, f"?rules={FIBONACCI.name}")
    before = library_figures(1, 1000, 50, 200, FIBONACCI)
    shown_figures(browser, 0, before)
    set_text(browser, "base-unit", "0.02")  # a minute's work at least
    browser.wait_for("return document.getElementById('working-progress').value > 0")
    driver.switch_to.new_window("tab")
    try:
        second = driver.current_window_handle
        open_page(browser, served)
        set_text(browser, "goal", "30")
        other = library_figures(1, 1000, 30, 200, MARTINGALE)
        assert shown_figures(browser, 0, other) == other
        driver.switch_to.window(first)
        # The first tab's solve goes on (its progress grows after the second tab's change), its view is its own.
        reached = browser.script("return document.getElementById('working-progress').value")
        browser.wait_for(f"return document.getElementById('working-progress').value > {reached}")
        assert browser.script(CONTROLS)["base-unit"] == "0.02" and "goal=50" in browser.script("return location.href")
        assert browser.script(FIGURES, 0) == before
        set_text(browser, "base-unit", "2")
        moved = library_figures(2, 1000, 50, 200, FIBONACCI)
        assert shown_figures(browser, 0, moved) == moved
        driver.switch_to.window(second)
        assert browser.script(FIGURES, 0) == other and browser.script(CONTROLS)["goal"] == "30"
    finally:
        driver.switch_to.window(second)
        driver.close()
        driver.switch_to.window(first)


def test_a_page_of_another_origin_is_refused_and_starts_no_work(browser, served, monkeypatch):
    import tabletop.explore.figures as figures

    elsewhere = serve(warm=False)
    try:
        open_page(browser, elsewhere)
        solved = []
        monkeypatch.setattr(figures, "solve_profile", lambda *args: solved.append(args))
        target = served.url + "api/profile"
        outcomes = browser.driver.execute_async_script("""
            const done = arguments[arguments.length - 1], target = arguments[0];
            const body = JSON.stringify({tab: 't', slot: 0, setting: {}});
            Promise.all([
              fetch(target, {method: 'POST', headers: {'content-type': 'application/json'}, body})
                .then(r => 'answered ' + r.status, e => 'failed: ' + e.name),
              fetch(target, {method: 'POST', mode: 'no-cors', headers: {'content-type': 'text/plain'}, body})
                .then(r => 'opaque ' + r.type, e => 'failed: ' + e.name),
            ]).then(done);""", target)
    finally:
        elsewhere.stop()
    assert outcomes[0] == "failed: TypeError"
    assert solved == []


def test_bad_input_shows_its_message_and_marks_its_field(browser, served):
    open_page(browser, served)
    set_text(browser, "goal", "abc")
    browser.wait_for("return !document.getElementById('message').hidden")
    assert browser.script("return document.getElementById('message').textContent") == \
        "goal: expected a number, got 'abc'"
    assert browser.script("return document.getElementById('goal').getAttribute('aria-invalid')") == "true"
    set_text(browser, "max-loss", "5000")
    browser.wait_for("return document.getElementById('message').textContent.startsWith('goal')")
    set_text(browser, "goal", "50")
    browser.wait_for("return document.getElementById('message').textContent.startsWith('loss limit')")
    assert browser.script("return document.getElementById('message').textContent") == \
        "loss limit: 5000 is above the balance 1000: the table gives no credit"
    set_text(browser, "max-loss", "200")
    browser.wait_for("return document.getElementById('message').hidden")


CAPTURE_DOWNLOADS = """
window.savedBlobs = [];
const create = URL.createObjectURL.bind(URL);
URL.createObjectURL = blob => { window.savedBlobs.push(blob); return create(blob); };
"""


def test_download_data_saves_the_odds_and_the_profile_of_the_setting_shown(browser, served):
    from tabletop.commands.common import rules_in_words
    from tabletop.commands.solving import exact_document

    open_page(browser, served, f"?base-unit=2&rules={FIBONACCI.name}")
    browser.script(CAPTURE_DOWNLOADS)
    browser.driver.find_element("id", "download-data").click()
    browser.wait_for("return window.savedBlobs.length === 1")
    saved = json.loads(browser.driver.execute_async_script(
        "window.savedBlobs[0].text().then(arguments[arguments.length - 1]);"))
    profile = odds.profile(2, 1000, 50, 200, **FIBONACCI.solved_with(300))
    assert saved["exact"] == exact_document(profile.odds, FIBONACCI, rules_in_words(FIBONACCI, 300))
    assert saved["profile"]["survival"] == list(profile.survival)
    assert browser.script("return document.getElementById('download-status').textContent") == \
        "data saved as trio-tempo-data.json"


def test_a_classic_system_shows_its_figures_and_charts_beside_trio_tempos(browser, served):
    from tabletop.rules import RULE_SETS

    system = RULE_SETS["flat-street"]
    open_page(browser, served, f"?rules.2={system.name}")
    profile = odds.rule_set_profile(system, 1, 1000, 50, 200, street_limit=300)
    expected = summary_figures(profile)
    expected["expected_spins"] = profile.odds.expected_spins
    del expected["length_median_hours"], expected["seconds_per_spin"]
    assert expected["chance_of_goal"] == odds.rule_set_odds(system, 1, 1000, 50, 200, street_limit=300).probability
    assert shown_figures(browser, 1, expected) == expected
    browser.wait_for("return document.querySelectorAll('#chart-chance .scatterlayer .trace').length >= 12")
    browser.wait_for(ALL_DRAWN)
    for chart, entry in [("chance", f"B: {system.label}"), ("fan", "B: median run"), ("net", "B: chance of each"),
                         ("survival", "B: runs still going")]:
        legend = browser.script(f"return Array.from(document.querySelectorAll('#chart-{chart}-legend .legendtext'), "
                                "text => text.textContent)")
        assert any(text.startswith(entry) for text in legend), (chart, legend)
    # Every rule set and system has its curve of the chance against the base unit.
    curves = browser.script("return Array.from(document.querySelectorAll('#chart-chance-legend .legendtext'), "
                            "text => text.textContent)")
    assert all(rules.label in curves for rules in EVERY), curves  # one set of curves: both share it
