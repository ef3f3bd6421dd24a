"""The charts draw exactly the figures they are given, in both renditions, and none is blank."""

from __future__ import annotations

import io
import math

import numpy as np
import pytest
from matplotlib.image import imread
from tabletop import chart_style as style
from tabletop.odds import wilson_interval
from tabletop.report import charts, png
from tabletop.report.data import Estimate


def artist(figure, gid):
    found = figure.findobj(lambda item: item.get_gid() == gid)
    assert len(found) == 1, (gid, found)
    return found[0]


def plotted(figure, gid):
    line = artist(figure, gid)
    return list(line.get_xdata()), list(line.get_ydata())


def distinct_colours_in_plot_area(figure) -> int:
    image = imread(io.BytesIO(png(figure)))
    left, top, right, bottom = style.plot_area(figure)
    height, width = image.shape[:2]
    area = image[round(top * height):round(bottom * height), round(left * width):round(right * width), :3]
    return len(np.unique(area.reshape(-1, 3), axis=0))


@pytest.mark.parametrize("size", style.SIZES, ids=lambda size: size.name)
def test_fan_draws_the_quantiles_the_limits_and_the_live_run(profile, live_run, size):
    figure = charts.fan_chart(profile, live_run, size=size)
    last = 8  # the first spin after which fewer than 0.5 % of runs are still going
    assert plotted(figure, "median") == (list(range(last + 1)), list(profile.fan[2][:last + 1]))
    for low, high in ((0, 4), (1, 3)):
        band = artist(figure, f"band {profile.fan_quantiles[low]:g}-{profile.fan_quantiles[high]:g}")
        drawn = {round(y, 9) for path in band.get_paths() for _, y in path.vertices}
        assert drawn == set(profile.fan[low][:last + 1]) | set(profile.fan[high][:last + 1])
    assert plotted(figure, "goal")[1] == [105, 105] and plotted(figure, "loss limit")[1] == [80, 80]
    assert plotted(figure, "live run") == (list(range(6)), list(live_run.balances))
    assert distinct_colours_in_plot_area(figure) > 3


def test_fan_runs_on_to_the_end_of_a_long_live_run(profile):
    from tabletop.report.data import LiveRun

    long_run = LiveRun("Fibonacci", 0, tuple(100 - spin for spin in range(10)), "Lost")
    figure = charts.fan_chart(profile, long_run)
    assert plotted(figure, "median")[0] == list(range(10))
    assert figure.axes[0].get_xlim() == (0, 9)


@pytest.mark.parametrize("size", style.SIZES, ids=lambda size: size.name)
def test_net_draws_every_value_with_its_chance_and_marks_the_expected_net_and_the_95_loss(profile, size):
    figure = charts.net_chart(profile, size=size)
    stems = [tuple(map(tuple, segment)) for segment in artist(figure, "net").get_segments()]
    assert stems == [((net, 0), (net, chance)) for net, chance in profile.net]
    assert plotted(figure, "expected net")[0] == [-2.25, -2.25]
    assert plotted(figure, "loss 95")[0] == [-19.0, -19.0]
    assert distinct_colours_in_plot_area(figure) > 3


@pytest.mark.parametrize("size", style.SIZES, ids=lambda size: size.name)
def test_length_draws_the_survival_and_its_percentiles(profile, size):
    figure = charts.length_chart(profile, size=size)
    assert plotted(figure, "survival") == (list(range(9)), list(profile.survival[:9]))
    for name, spin in (("half", 4), ("90 %", 6), ("99 %", 8)):
        assert plotted(figure, f"length {name}")[0] == [spin, spin]
    top = [axis for axis in figure.axes[0].child_axes if axis.get_xlabel()]
    assert top[0].get_xlabel() == "minutes at the table (20 s a spin)"
    assert distinct_colours_in_plot_area(figure) > 3


@pytest.mark.parametrize("size", style.SIZES, ids=lambda size: size.name)
def test_chance_draws_each_curve_and_each_estimate_with_its_interval(curves, estimates, size):
    figure = charts.chance_chart(curves, estimates, size=size)
    for curve, name in zip(curves, ("simulated run", "live run, Martingale", "live run, Fibonacci")):
        units, chances = plotted(figure, f"curve {name}")
        assert units == list(curve.base_units)
        assert [None if math.isnan(c) else c for c in chances] == list(curve.chances)
    points, _, (bars,) = figure.axes[0].containers[0].lines
    assert (list(points.get_xdata()), list(points.get_ydata())) == ([0.5, 2.0], [0.713, 0.648])
    assert [tuple(map(tuple, s)) for s in bars.get_segments()] == [((0.5, 0.684), (0.5, 0.740)),
                                                                  ((2.0, 0.618), (2.0, 0.677))]
    low, high = figure.axes[0].get_ylim()
    assert 0.55 < low < 0.618 and 0.74 < high < 0.8  # zoomed to what is drawn
    assert distinct_colours_in_plot_area(figure) > 3


def test_estimates_of_none_and_of_every_run_draw_their_one_sided_intervals(curves):
    ends = [Estimate(unit, 100.0 * successes / 1000, successes, 1000, *wilson_interval(successes, 1000))
            for unit, successes in ((0.5, 0), (2.0, 1000))]
    figure = charts.chance_chart(curves, ends)
    points, _, (bars,) = figure.axes[0].containers[0].lines
    assert list(points.get_ydata()) == [0.0, 1.0]
    (_, low_top), (_, high_bottom) = (bars.get_segments()[0][1], bars.get_segments()[1][0])
    assert bars.get_segments()[0][0][1] == 0.0 and 0 < low_top < 0.01
    assert bars.get_segments()[1][1][1] == 1.0 and 0.99 < high_bottom < 1


def test_rule_sets_keep_their_look_in_every_chart(curves):
    figure = charts.chance_chart(curves, [])
    looks = {(line.get_color(), line.get_linestyle()) for line in figure.axes[0].get_lines()}
    assert len(looks) == 3


needs_profile = pytest.mark.skipif(not hasattr(__import__("tabletop.odds").odds, "profile"),
                                   reason="the solver's profile is not built here")


@needs_profile
@pytest.mark.parametrize("progression", [None, "Fibonacci"])
def test_charts_draw_the_solvers_own_figures(progression, live_run):
    from tabletop import odds
    from tabletop.report import data

    settings = data.Settings(1, 1000, 50, 200, progression=progression, street_limit=40, candidates=(0.5, 2))
    solved = odds.profile(1, 1000, 50, 200, progression=progression,
                          street_limit=None if progression is None else 40)
    assert data.Solver(settings).profile(progression) == solved

    fan = charts.fan_chart(solved, live_run)
    spins, median = plotted(fan, "median")
    assert median == list(solved.fan[2][:len(spins)]) and len(spins) == charts.shown_spins(solved, 5) + 1
    assert plotted(fan, "goal")[1] == [1050, 1050] and plotted(fan, "loss limit")[1] == [800, 800]
    stems = artist(charts.net_chart(solved), "net").get_segments()
    assert [(net, chance) for (net, _), (_, chance) in stems] == list(solved.net)
    spins, survival = plotted(charts.length_chart(solved), "survival")
    assert survival == list(solved.survival[:len(spins)])

    curves = data.chance_curves(settings)
    assert [curve.progression for curve in curves] == [None, "Martingale", "Fibonacci"]
    grid = data.curve_base_units(settings)
    for curve in curves:
        assert curve.base_units[0] == 0.5 and curve.base_units[-1] == 2 and 1 in curve.base_units
        # the live runs only where the table's chips (0.1 and up) build every stake
        assert curve.base_units == (grid if curve.progression is None
                                    else tuple(unit for unit in grid if round(unit * 10, 9).is_integer()))
        rules = settings.rules(curve.progression)
        assert list(curve.chances) == [odds.exact_odds(unit, 1000, 50, 200, **rules).probability
                                       for unit in curve.base_units]


def test_plays_chart_wears_the_same_look(tmp_path, monkeypatch):
    from matplotlib.colors import to_hex
    from tabletop.live_chart import LiveGraph, RunMarks

    drawn = []
    draw = LiveGraph._draw
    monkeypatch.setattr(LiveGraph, "_draw", lambda self, figure, *rest: (draw(self, figure, *rest),
                                                                          drawn.append(figure)))
    graph = LiveGraph("Live Stats", "Trio Tempo", "icon", 100.0, output_dir=tmp_path,
                      marks=lambda: RunMarks(105.0, 80.0, "Won after 2 spins: goal met", "Martingale"))
    graph.update_graph("Trio Tempo", [0, 1, 2], [100.0, 99.0, 105.5], 1.0)
    graph.run()
    (axes,) = drawn[0].axes
    colours = {line.get_label(): to_hex(line.get_color()).upper() for line in axes.get_lines()}
    assert colours["Trio Tempo"] == style.BLUE
    assert colours["goal 105.00"] == style.GOAL_COLOUR and colours["loss limit 80.00"] == style.LOSS_COLOUR
    assert not axes.spines["top"].get_visible() and axes.xaxis.label.get_fontfamily() == ["DejaVu Sans"]


def test_charts_drawn_side_by_side_are_the_bytes_drawn_one_after_another(profile, live_run, curves, estimates):
    from tabletop.report import ReportData, Settings, draw

    data = ReportData(Settings(1, 100, 5, 20), profile, live_run, curves, estimates, [], "0.0.0", "written")
    seen = []
    side_by_side = draw(data, seen.append)
    assert side_by_side == draw(data, workers=1)
    assert [chart.name for chart in side_by_side] == ["fan", "net", "length", "chance"]
    assert seen == [n / 8 for n in range(1, 9)]
    for chart in side_by_side:  # each plot box is the one of the image it goes with
        for image, area in ((chart.wide, chart.wide_area), (chart.narrow, chart.narrow_area)):
            pixels = imread(io.BytesIO(image))
            height, width = pixels.shape[:2]
            left, top, right, bottom = area
            assert 0 < left < right < 1 and 0 < top < bottom < 1
            inside = pixels[round(top * height):round(bottom * height), round(left * width):round(right * width)]
            assert len(np.unique(inside.reshape(-1, pixels.shape[2]), axis=0)) > 3
