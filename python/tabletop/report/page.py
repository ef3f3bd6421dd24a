"""The report as one self-contained HTML page: inline CSS, charts as PNG data URIs, no script.

Every figure the summary states carries its name and the solver's exact
value (``data-figure``, ``data-value``), so that what the page says can be
checked against the library.
"""

from __future__ import annotations

import base64
import html
from collections.abc import Mapping
from dataclasses import dataclass

from .data import ReportData, risk_figures, rules_name, summary_figures

# The charts of the page, in its order: their titles and captions.
CAPTIONS = {
    "fan": ("The balance, spin by spin",
            "Exact quantile bands of the balance after each spin: the dark band holds the middle half of all runs, "
            "the light band nine runs in ten; a finished run keeps its final balance. The black line is one run "
            "played on the simulated table."),
    "net": ("The final net result",
            "Every net result a run can end on, with its exact chance. The dashed line is the expected net "
            "result, the dotted one the loss that 95 % of runs stay within."),
    "length": ("How long a run lasts",
               "The exact chance that a run is still going after a number of spins; the top axis gives the time "
               "at the table's pace."),
    "chance": ("The chance of the goal against the base unit",
               "The exact chance of reaching the goal for every base unit between the candidates, for each rule "
               "set. The diamonds are the 1000-run estimates (Trio_Tempo_Percentage) at the candidates, with "
               "their 95 % Wilson intervals: samples of the simulated run's rules, they scatter around its curve, "
               "about one in twenty by more than its interval."),
}
CHARTS = tuple(CAPTIONS)

NARROW_SCREEN = "(max-width: 700px)"

CSS = """
:root { color-scheme: light; }
* { box-sizing: border-box; }
body { margin: 0; font: 16px/1.5 system-ui, -apple-system, "Segoe UI", Roboto, "DejaVu Sans", sans-serif;
       color: #1a1a1a; background: #ffffff; }
main { max-width: 1240px; margin: 0 auto; padding: 24px 32px 48px; }
h1 { font-size: 1.7rem; line-height: 1.25; margin: 0 0 4px; }
h2 { font-size: 1.25rem; margin: 40px 0 8px; border-bottom: 1px solid #d9d9d9; padding-bottom: 4px; }
.lead { color: #4d4d4d; margin: 0 0 20px; }
.summary { background: #f3f6fa; border-left: 5px solid #0072B2; padding: 14px 20px; border-radius: 4px; }
.summary p { margin: 6px 0; }
.summary strong { white-space: nowrap; }
.notes { color: #4d4d4d; font-size: 0.95rem; }
figure { margin: 0; }
figure img { display: block; width: 100%; height: auto; }
figcaption { color: #4d4d4d; font-size: 0.95rem; margin-top: 6px; }
.table-scroll { overflow-x: auto; -webkit-overflow-scrolling: touch; }
table { border-collapse: collapse; font-variant-numeric: tabular-nums; min-width: 100%; }
th, td { padding: 6px 8px; text-align: right; border-bottom: 1px solid #e6e6e6; }
td { white-space: nowrap; }
th { background: #f3f3f3; vertical-align: bottom; font-size: 0.9rem; }
section.chart { margin-top: 36px; }
th:first-child, td:first-child { text-align: left; }
tr.chosen td { font-weight: 700; background: #fff8e1; }
td.reason { text-align: left; white-space: normal; color: #4d4d4d; }
dl.settings { display: grid; grid-template-columns: max-content 1fr; gap: 2px 16px; margin: 0; }
dl.settings dt { color: #4d4d4d; }
dl.settings dd { margin: 0; }
footer { margin-top: 40px; color: #6e6e6e; font-size: 0.9rem; }
@media (max-width: 700px) {
  body { font-size: 15px; }
  main { padding: 14px 12px 32px; }
  h1 { font-size: 1.35rem; }
  .summary { padding: 10px 12px; }
  /* The comparison as one card a row: a label before every figure. */
  table, tbody, tr, td { display: block; min-width: 0; }
  thead { display: none; }
  tr { border: 1px solid #d9d9d9; border-radius: 4px; margin-bottom: 10px; padding: 4px 0; }
  td { display: flex; justify-content: space-between; gap: 12px; border: 0; padding: 2px 10px; }
  td::before { content: attr(data-label); color: #4d4d4d; font-weight: 400; text-align: left; }
  td:first-child { font-weight: 700; }
  td:first-child::before { content: none; }
}
"""

# Names the page as this command's own, so that writing a page again may
# replace it while any other file of that name is left alone.
GENERATOR_MARK = '<meta name="generator" content="trio-tempo report">'
# The chart files say who wrote them, so that a later report replaces its own
# charts and no other file of the same name.
PNG_SOFTWARE = "trio-tempo report"


@dataclass(frozen=True)
class ChartImage:
    """One chart in its two renditions, PNG bytes and the plot area of each (fractions, top down)."""

    name: str
    title: str
    caption: str
    wide: bytes
    narrow: bytes
    wide_area: tuple[float, float, float, float]
    narrow_area: tuple[float, float, float, float]


def _e(value: object) -> str:
    return html.escape(str(value), quote=True)


def data_uri(png: bytes) -> str:
    return "data:image/png;base64," + base64.b64encode(png).decode("ascii")


def percent(fraction: float) -> str:
    return f"{100 * fraction:.1f} %"


def money(amount: float, currency: str) -> str:
    return f"{amount:,.2f} {currency}"


def hours(value: float) -> str:
    if value < 1:
        return f"{value:.2f} hours (about {round(value * 60)} minutes)"
    return f"{value:.1f} hours"


def _figure(name: str, value: float, text: str) -> str:
    return f'<strong data-figure="{name}" data-value="{value!r}">{_e(text)}</strong>'


def summary_html(data: ReportData) -> str:
    settings = data.settings
    currency = settings.currency
    figures = {**summary_figures(data.profile), **risk_figures(data.profile, data.visits)}

    def figure(name: str, text: str) -> str:
        return _figure(name, figures[name], text)

    def share(name: str) -> str:
        return figure(name, percent(figures[name]))

    ends = f"{share('ends_goal')} stop at the goal, {share('ends_loss_limit')} because the next stake would break " \
           f"the loss limit"
    if "ends_street_limit" in figures:
        ends += (f", and {share('ends_street_limit')} because a street would need more than the table's street "
                 f"maximum of {_e(money(settings.street_limit, currency))}")
    net = figures["expected_net"]
    paragraphs = [
        f"A run with these settings ({_e(settings.label)}) reaches its goal of "
        f"{_e(money(settings.goal, currency))} with a chance of {share('chance_of_goal')}.",
        f"How runs end: {ends}.",
        f"On average a run ends {'up' if net >= 0 else 'down'} by {figure('expected_net', money(abs(net), currency))} "
        f"(the expected net result), having staked "
        f"{figure('expected_staked', money(figures['expected_staked'], currency))} in all. "
        f"{share('p_net_positive')} of runs end with a profit; in 95 % of runs the loss is at most "
        f"{figure('loss_95', money(figures['loss_95'], currency))}.",
        f"Half the runs are over within {figure('length_median', f'{figures['length_median']} spins')}, that is "
        f"{figure('length_median_hours', hours(figures['length_median_hours']))} at the table's pace of "
        f"{figure('seconds_per_spin', f'{figures['seconds_per_spin']:g} s')} a spin.",
        risk_html(figures, figure, share, currency),
    ]
    if data.visits is not None:
        paragraphs.append(visits_html(figures, figure, share, currency))
    return '<section class="summary" id="summary">' + "".join(f"<p>{p}</p>" for p in paragraphs) + "</section>"


def fine_percent(fraction: float) -> str:
    """A chance in per cent, with the places a small one needs to show."""
    return percent(fraction) if fraction == 0 or fraction >= 0.001 else f"{100 * fraction:.2g} %"


def risk_html(figures: Mapping[str, float], figure, share, currency: str) -> str:
    """What one run risks: its largest stake, a loss, the worst case, the loss an hour."""
    loss = (f"{share('p_net_negative')} of runs end with a loss, of "
            f"{figure('mean_loss', money(figures['mean_loss'], currency))} on average"
            if figures["p_net_negative"] > 0 else "No run ends with a loss")
    return (f"The largest stake a run places is {figure('largest_stake', money(figures['largest_stake'], currency))}"
            f" (in {figure('largest_stake_chance', fine_percent(figures['largest_stake_chance']))} of runs; 95 % of "
            f"runs stay within {figure('stake_95', money(figures['stake_95'], currency))}). {loss}; at worst a run "
            f"ends {'down' if figures['worst_net'] < 0 else 'up'} by "
            f"{figure('worst_net', money(abs(figures['worst_net']), currency))} "
            f"({figure('worst_net_chance', fine_percent(figures['worst_net_chance']))} of runs). Played one "
            f"after another, runs lose {figure('loss_per_hour', money(figures['loss_per_hour'], currency))} an "
            f"hour on average.")


def visits_html(figures: Mapping[str, float], figure, share, currency: str) -> str:
    """What a series of visits risks."""
    runs = int(figures["visits"])
    in_a_row = ", ".join(f"{n} runs {figure(f'in_a_row_{n}', fine_percent(figures[f'in_a_row_{n}']))}"
                         for n in sorted(int(name.rsplit('_', 1)[1]) for name in figures
                                         if name.startswith("in_a_row_")))
    return (f"Over {figure('visits', f'{runs} visits')}, one run each: at least one ends at the loss limit with a "
            f"chance of {figure('visits_any_at_loss_limit', fine_percent(figures['visits_any_at_loss_limit']))}, "
            f"and the visits together are expected to end "
            f"{figure('visits_expected_net', money(figures['visits_expected_net'], currency))}. A bankroll of "
            f"{figure('visits_bankroll', money(figures['visits_bankroll'], currency))} covers the loss limit of "
            f"every one of them with a chance of "
            f"{figure('visits_bankroll_chance', fine_percent(figures['visits_bankroll_chance']))}. Runs in a row "
            f"that all end at the loss limit: {in_a_row}.")


def chart_html(chart: ChartImage) -> str:
    area_wide = " ".join(f"{v:.4f}" for v in chart.wide_area)
    area_narrow = " ".join(f"{v:.4f}" for v in chart.narrow_area)
    return (f'<section class="chart" id="{_e(chart.name)}"><figure>'
            f'<picture><source media="{NARROW_SCREEN}" srcset="{data_uri(chart.narrow)}" '
            f'data-plot-area="{area_narrow}">'
            f'<img src="{data_uri(chart.wide)}" alt="{_e(chart.title)}: {_e(chart.caption)}" '
            f'data-chart="{_e(chart.name)}" data-plot-area="{area_wide}" '
            f'data-plot-area-narrow="{area_narrow}"></picture>'
            f'<figcaption>{_e(chart.caption)}</figcaption></figure></section>')


COMPARISON_COLUMNS = ("rules", "base unit", "chance of the goal", "ends at goal", "at loss limit",
                      "at street limit", "expected spins", "expected staked", "expected net",
                      "median length (spins)", "95 % loss")


def comparison_html(data: ReportData) -> str:
    currency = data.settings.currency
    head = "".join(f"<th>{_e(name)}</th>" for name in COMPARISON_COLUMNS)
    rows = []
    for row in data.comparison:
        chosen = (data.settings.system is None and row.progression == data.settings.progression
                  and row.base_unit == data.settings.base_unit)
        start = f'<tr{" class=\"chosen\"" if chosen else ""}><td>{_e(rules_name(row.progression))}</td>' \
                f'<td data-label="base unit">{row.base_unit:g}</td>'
        if isinstance(row.solved, str):
            rows.append(f'{start}<td class="reason" colspan="{len(COMPARISON_COLUMNS) - 2}">'
                        f'not solved: {_e(row.solved)}</td></tr>')
            continue
        odds = row.solved.odds
        cells = (percent(odds.probability), percent(odds.ends.goal), percent(odds.ends.loss_limit),
                 percent(odds.ends.street_limit), f"{odds.expected_spins:.1f}", f"{odds.expected_staked:,.2f}",
                 f"{odds.expected_net:+,.2f}", str(row.solved.length_median), f"{row.solved.loss_95:,.2f}")
        rows.append(start + "".join(f'<td data-label="{_e(label)}">{_e(cell)}</td>'
                                    for label, cell in zip(COMPARISON_COLUMNS[2:], cells)) + "</tr>")
    return (f'<section id="comparison"><h2>Rule sets and base units compared</h2>'
            f'<p class="lead">Exact figures for every rule set at every candidate base unit; amounts in '
            f'{_e(currency)}. The row of this report\'s own settings is marked.</p>'
            f'<div class="table-scroll"><table><thead><tr>{head}</tr></thead>'
            f'<tbody>{"".join(rows)}</tbody></table></div></section>')


def baselines_html(data: ReportData) -> str:
    """The report's own chance beside the classic systems' and the ceiling, in one sentence."""
    if not data.baselines:
        return ""
    def kept(fraction: float) -> str:  # the figure and its sign on one line
        return percent(fraction).replace(" ", "\u00a0")

    whose = data.settings.label if data.settings.system else f"Trio Tempo ({data.settings.label})"
    own = f"{_e(whose)} {kept(data.profile.odds.probability)}"
    beside = [f"{_e(b.label)} {kept(b.probability)}" if b.probability is not None else
              f"{_e(b.label)}: {_e(b.reason)}" for b in data.baselines]
    return (f'<section id="baselines"><h2>Beside the classic systems</h2>'
            f'<p>The chance of the goal at the same base unit, bankroll, goal and loss limit: '
            f'{own}; {"; ".join(beside)}.</p>'
            f'<p class="lead">The last figure is the highest chance any way of betting one stake a spin (in whole '
            f'cents, on any bet of the wheel) can reach with this bankroll, goal and loss limit.</p></section>')


LADDER_COLUMNS = ("level", "streets", "stake", "a street", "lost before", "at risk")


def explanation_html(data: ReportData) -> str:
    """How Trio Tempo bets, in the words of ``trio-tempo explain``, with the setting's ladder."""
    from ..explain import paragraphs

    found = data.explanation
    if found is None:
        return ""
    currency = data.settings.currency
    head = "".join(f"<th>{_e(name)}</th>" for name in LADDER_COLUMNS)
    rows = "".join(
        "<tr>" + "".join(f'<td data-label="{_e(label)}">{_e(cell)}</td>' for label, cell in zip(LADDER_COLUMNS, (
            f"level {rung.level}", str(rung.streets), f"{rung.stake:,.2f}", f"{rung.per_street:,.2f}",
            f"{rung.lost_before:,.2f}", f"{rung.at_risk:,.2f}"))) + "</tr>"
        for rung in found.ladder)
    texts = [f"<p>{_e(text)}</p>" for text in paragraphs(found)]
    ladder = (f'<div class="table-scroll"><table><thead><tr>{head}</tr></thead><tbody>{rows}</tbody></table>'
              f'</div>' if found.ladder else "")
    return (f'<section id="how"><h2>How Trio Tempo bets</h2>{texts[0]}'
            f'<p class="lead">The stakes a cycle places as it loses spin after spin, in {_e(currency)}.</p>'
            f'{ladder}{"".join(texts[1:])}</section>')


def settings_html(data: ReportData) -> str:
    s = data.settings
    items: Mapping[str, str] = {
        "rules": s.label,
        "base unit": money(s.base_unit, s.currency),
        "starting balance": money(s.initial_balance, s.currency),
        "goal": money(s.goal, s.currency),
        "loss limit": money(s.max_loss, s.currency),
        "table's street maximum": (money(s.street_limit, s.currency) if s.rule_set.street_bet else
                                   "none (simulated run)" if s.system is None else "none (the system bets on red)"),
        "candidate base units": ", ".join(f"{unit:g}" for unit in s.candidates),
        "seed": str(s.seed),
        "series of visits": f"{s.visits} runs, the bankroll covering every loss limit with "
                            f"{100 * s.bankroll_chance:g} %",
        "pace": f"{data.profile.seconds_per_spin:g} s a spin",
    }
    body = "".join(f"<dt>{_e(name)}</dt><dd>{_e(value)}</dd>" for name, value in items.items())
    return f'<section id="settings"><h2>Settings</h2><dl class="settings">{body}</dl></section>'


def render(data: ReportData, charts: list[ChartImage]) -> str:
    s = data.settings
    title = (f"Trio Tempo: base unit {s.base_unit:,.2f}, goal {s.goal:,.2f}, loss limit {s.max_loss:,.2f}, "
             f"{s.label}")
    notes = "".join(f'<p class="notes">{_e(note)}</p>' for note in data.notes)
    if data.profile.truncated > 0:
        notes += (f'<p class="notes">Every figure is exact to within {data.profile.truncated:.1e} in probability: '
                  f'the sums over the longest runs are cut off there.</p>')
    return (
        "<!DOCTYPE html>\n"
        '<html lang="en"><head><meta charset="utf-8">'
        '<meta name="viewport" content="width=device-width, initial-scale=1">'
        f"{GENERATOR_MARK}<title>{_e(title)}</title><style>{CSS}</style></head><body><main>"
        f"<h1>{_e(title)}</h1>"
        f'<p class="lead">What a run with these settings does, worked out exactly over every way it can go; '
        f"the live run and the 1000-run estimates are samples beside that truth.</p>"
        f"{summary_html(data)}{notes}"
        + "".join(chart_html(chart) for chart in charts)
        + baselines_html(data)
        + comparison_html(data)
        + explanation_html(data)
        + settings_html(data)
        + f'<footer>Trio Tempo {_e(data.version)} · written {_e(data.written)}</footer>'
        "</main></body></html>\n"
    )
