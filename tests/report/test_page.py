"""The report page in the real headless browser: self-contained, every chart shown, the summary's figures
the solver's; screenshots at 1280 and 400 px are left in test-artifacts/."""

from __future__ import annotations

from pathlib import Path

import pytest
from tabletop.report import ReportData, Settings, draw, render, summary_figures
from tabletop.report.data import risk_figures

ARTIFACTS = Path(__file__).resolve().parents[2] / "test-artifacts"
WIDTHS = (1280, 400)

CHARTS_SHOWN = """
return Array.from(document.querySelectorAll('img[data-chart]'), img => {
  const narrow = img.currentSrc !== img.src;
  const [left, top, right, bottom] = (narrow ? img.dataset.plotAreaNarrow : img.dataset.plotArea)
    .split(' ').map(Number);
  const canvas = document.createElement('canvas');
  canvas.width = img.naturalWidth;
  canvas.height = img.naturalHeight;
  const context = canvas.getContext('2d');
  context.drawImage(img, 0, 0);
  const x = Math.round(left * canvas.width), y = Math.round(top * canvas.height);
  const pixels = context.getImageData(x, y, Math.round(right * canvas.width) - x,
                                      Math.round(bottom * canvas.height) - y).data;
  const colours = new Set();
  for (let i = 0; i < pixels.length; i += 4) colours.add((pixels[i] << 16) | (pixels[i + 1] << 8) | pixels[i + 2]);
  return {name: img.dataset.chart, decoded: img.complete && img.naturalWidth > 0, narrow: narrow,
          colours: colours.size, shown: img.getBoundingClientRect().width};
});
"""

SUMMARY_FIGURES = """
return Object.fromEntries(Array.from(document.querySelectorAll('#summary [data-figure]'),
                                     element => [element.dataset.figure, Number(element.dataset.value)]));
"""


def open_and_check(browser, page: Path, name: str) -> dict[str, float]:
    """Opens the page at each width and checks what every page must hold; answers the summary's figures."""
    ARTIFACTS.mkdir(exist_ok=True)
    found = []
    for width in WIDTHS:
        browser.open_file(page, width=width)
        assert browser.console_errors() == []
        requested = browser.requested_urls()
        assert requested and all(url == page.resolve().as_uri() or url.startswith("data:") for url in requested)
        charts = browser.script(CHARTS_SHOWN)
        assert [chart["name"] for chart in charts] == ["fan", "net", "length", "chance"]
        for chart in charts:
            assert chart["decoded"] and chart["colours"] > 3, chart
            assert chart["narrow"] == (width < 700), chart
            assert width * 0.85 < chart["shown"] <= width, chart  # the image fills the column
        # Nothing is wider than the screen: no sideways scrolling on a phone.
        assert browser.script("return document.documentElement.scrollWidth") <= width
        browser.screenshot(ARTIFACTS / f"{name}-{width}.png")
        found.append(browser.script(SUMMARY_FIGURES))
    assert found[0] == found[1]
    return found[0]


def test_page_of_hand_made_figures_is_self_contained_and_states_them(browser, tmp_path, profile, live_run,
                                                                     curves, estimates):
    from tabletop.report.data import Comparison
    from tabletop.visits import of_profile

    visits = of_profile(profile, 10, 0.95)
    rows = [Comparison(None, 1, profile), Comparison("Martingale", 1, profile),
            Comparison("Fibonacci", 1, "settings that would need more memory than allowed")]
    data = ReportData(Settings(1, 100, 5, 20), profile, live_run, curves, estimates, rows, "0.0.0",
                      "2026-01-01 00:00 UTC", ["A note."], visits)
    page = tmp_path / "report.html"
    page.write_text(render(data, draw(data)), encoding="utf-8")
    assert "<h1>Trio Tempo: base unit 1.00, goal 5.00, loss limit 20.00, " in page.read_text(encoding="utf-8")
    stated = {**summary_figures(profile), **risk_figures(profile, visits)}
    assert open_and_check(browser, page, "report-hand-made") == pytest.approx(stated, abs=0)


needs_profile = pytest.mark.skipif(not hasattr(__import__("tabletop.odds").odds, "profile"),
                                   reason="the solver's profile is not built here")


@needs_profile
def test_report_states_the_solvers_figures_on_the_page_in_json_and_in_png_files(browser, tmp_path):
    import base64
    import json
    import re
    import subprocess
    import sys

    from tabletop.odds import profile
    from tabletop.visits import of_profile

    finished = subprocess.run([sys.executable, "-m", "tabletop", "report", "--rules", "fibonacci", "--street-limit",
                               "10", "--candidates", "0.5", "1", "2", "-o", "page.html", "--png", "charts", "--json"],
                              capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert finished.returncode == 0, finished.stderr
    document = json.loads(finished.stdout)
    solved = profile(1, 1000, 50, 200, progression="Fibonacci", street_limit=10)
    assert document["summary"] == summary_figures(solved)
    assert document["risk"] == risk_figures(solved, of_profile(solved, 10, 0.95))
    assert solved.odds.ends.street_limit > 0  # the table's limit is one of the ways runs end here

    page = tmp_path / "page.html"
    assert open_and_check(browser, page, "report") == {**document["summary"], **document["risk"]}

    # The PNG files are the charts the page shows on a wide screen.
    shown = [base64.b64decode(data) for data in
             re.findall(r'<img src="data:image/png;base64,([^"]+)"', page.read_text(encoding="utf-8"))]
    assert [path for path in document["png"]] == [str(Path("charts", name)) for name in
                                                   ("balance_fan.png", "final_net.png", "run_length.png",
                                                    "chance_by_base_unit.png")]
    assert [(tmp_path / path).read_bytes() for path in document["png"]] == shown

    # The comparison is the compare command's, row for row.
    compared = subprocess.run([sys.executable, "-m", "tabletop", "compare", "--street-limit", "10", "--candidates",
                               "0.5", "1", "2", "--json"], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    assert compared.returncode == 0, compared.stderr
    assert document["comparison"] == json.loads(compared.stdout)["rows"]
    assert len(document["comparison"]) == 9

    # How Trio Tempo bets is explain's, rung for rung.
    told = subprocess.run([sys.executable, "-m", "tabletop", "explain", "--rules", "fibonacci", "--street-limit", "10",
                           "--json"], capture_output=True, text=True, cwd=tmp_path, timeout=300)
    how = re.search(r'<section id="how">(.*?)</section>', page.read_text(encoding="utf-8")).group(1)
    stakes = re.findall(r'<td data-label="stake">([^<]+)</td>', how)
    assert stakes == [f"{rung['stake']:,.2f}" for rung in json.loads(told.stdout)["ladder"]] and stakes
