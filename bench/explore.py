"""Times the explorer: its start-up, and a control's change to the figures drawn.

    .venv/bin/python bench/explore.py [--repeat N] [--starts N]

Start-up: ``trio-tempo explore --no-browser`` in a fresh process, until it
prints its address, until its page answers, and until the first setting's
figures answer; the median of ``--starts`` runs.

A change: in headless Chromium (Debian's chromium and chromedriver), the page
of each setting of ``SETTINGS`` open, the goal field changed ``--repeat``
times (by a cent each time, so that no answer comes from the explorer's cache
of recent settings) and timed from the change event to the frame after the
figures are drawn, after the charts in view of a 1280 x 1000 window are (the
page draws those first, the others in the tasks after), and after all four
are; the medians, beside the median time of ``tabletop.odds.rule_set_profile``
alone for the same setting. (A change asks for a new chance curve only once
the setting has rested 300 ms: the bench's changes come faster, as a
slider's do.)

Target: a change answers within 200 ms for a setting that solves within 100 ms.
"""

from __future__ import annotations

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time
import urllib.request
from urllib.parse import urlencode

from tabletop.odds import rule_set_profile
from tabletop.rules import FIBONACCI, MARTINGALE, RULE_SETS, SIMULATED

# (rule set, base unit, balance, goal, loss limit)
SETTINGS = [
    (MARTINGALE, 1, 1000, 50, 200),
    (FIBONACCI, 1, 1000, 50, 200),
    (SIMULATED, 0.5, 1000, 50, 200),
    (FIBONACCI, 0.5, 1000, 50, 200),
    (MARTINGALE, 0.1, 1000, 50, 200),
    (MARTINGALE, 1, 10000, 2000, 5000),
    (FIBONACCI, 0.1, 1000, 50, 200),
    (RULE_SETS["flat-red"], 1, 1000, 50, 200),        # runs of tens of thousands of spins
    (RULE_SETS["martingale-red"], 1, 1000, 50, 200),
    (RULE_SETS["dalembert"], 2, 1000, 50, 200),
]

# The figures are drawn when the page counts one more drawing of them (data-figures), the charts in view
# when it counts one more drawing of those (data-drawn), all four when it counts one more of all four
# (data-drawn-all); each time taken at the frame after it is painted.
CHANGE_TO_DRAWN = """
const [goal, done] = arguments;
const counts = ['figures', 'drawn', 'drawnAll'];
const before = counts.map(name => Number(document.body.dataset[name] || 0)), times = [null, null, null];
const field = document.getElementById('goal');
const observer = new MutationObserver(() => {
  counts.forEach((name, index) => {
    if (times[index] === null && Number(document.body.dataset[name] || 0) > before[index]) {
      times[index] = -1;
      requestAnimationFrame(() => setTimeout(() => {
        times[index] = performance.now() - started;
        if (times.every(time => time !== null && time >= 0)) { observer.disconnect(); done(times); }
      }, 0));
    }
  });
});
observer.observe(document.body, {attributes: true, attributeFilter: ['data-figures', 'data-drawn', 'data-drawn-all']});
const started = performance.now();
field.value = goal;
field.dispatchEvent(new Event('change'));
"""


def start_server() -> tuple[subprocess.Popen, str, float]:
    started = time.perf_counter()
    child = subprocess.Popen([sys.executable, "-m", "tabletop", "explore", "--no-browser", "--time-limit", "120"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    address = child.stdout.readline().split()[2]
    return child, address, time.perf_counter() - started


def stop_server(child: subprocess.Popen) -> None:
    child.send_signal(2)
    child.communicate(timeout=30)


def start_up(starts: int) -> None:
    printed, answering, first = [], [], []
    for _ in range(starts):
        started = time.perf_counter()
        child, address, _ = start_server()
        printed.append(time.perf_counter() - started)
        while True:
            try:
                urllib.request.urlopen(address, timeout=10).read()
                break
            except OSError:
                time.sleep(0.002)
        answering.append(time.perf_counter() - started)
        request = urllib.request.Request(address + "api/profile", method="POST", data=b'{"setting": {}}',
                                         headers={"content-type": "application/json"})
        urllib.request.urlopen(request, timeout=60).read()
        first.append(time.perf_counter() - started)
        stop_server(child)
    print(f"start-up (median of {starts}): address printed {1000 * statistics.median(printed):.0f} ms, "
          f"page answering {1000 * statistics.median(answering):.0f} ms, "
          f"first figures {1000 * statistics.median(first):.0f} ms")


def chromium():
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service

    options = webdriver.ChromeOptions()
    options.binary_location = shutil.which("chromium") or shutil.which("chromium-browser")
    for argument in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu"):
        options.add_argument(argument)
    environment = {name: value for name, value in os.environ.items() if name != "LD_PRELOAD"}
    driver = webdriver.Chrome(service=Service(shutil.which("chromedriver"), env=environment), options=options)
    driver.set_window_size(1280, 1000)
    driver.set_script_timeout(300)
    return driver


def solve_time(rules, unit, balance, goal, loss, repeat: int) -> float:
    times = []
    for index in range(repeat):
        started = time.perf_counter()
        rule_set_profile(rules, unit, balance, goal + (index + 1) / 100, loss, street_limit=300)
        times.append(time.perf_counter() - started)
    return statistics.median(times)


def changes(repeat: int) -> None:
    child, address, _ = start_server()
    driver = chromium()
    try:
        print(f"\na change of the goal to the figures drawn, to the charts in view drawn, and to all four drawn "
              f"(median of {repeat}), beside the solve alone")
        print(f"{'setting':<44} {'solve':>9} {'figures':>9} {'in view':>9} {'all four':>9}")
        for rules, unit, balance, goal, loss in SETTINGS:
            query = urlencode({"rules": rules.name, "base-unit": unit, "balance": balance, "goal": goal,
                               "max-loss": loss})
            driver.get(f"{address}?{query}")
            while not driver.execute_script("return document.body.dataset.drawnAll"):
                time.sleep(0.01)
            times = [driver.execute_async_script(CHANGE_TO_DRAWN, f"{goal + (index + 1) / 100:.2f}")
                     for index in range(repeat)]
            alone = solve_time(rules, unit, balance, goal, loss, min(repeat, 5))
            name = f"{rules.name} {unit:g} ({balance}, {goal}, {loss})"
            figures, shown, charts = (statistics.median(time[part] for time in times) for part in (0, 1, 2))
            print(f"{name:<44} {1000 * alone:7.1f} ms {figures:7.1f} ms {shown:7.1f} ms {charts:7.1f} ms")
    finally:
        driver.quit()
        stop_server(child)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=20)
    parser.add_argument("--starts", type=int, default=5)
    options = parser.parse_args()
    start_up(options.starts)
    changes(options.repeat)


if __name__ == "__main__":
    main()
