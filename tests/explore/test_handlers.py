"""The explorer's handlers, called directly: the library's figures to the bit, every input checked as the
commands check it, foreign hosts and pages refused, each request's work bounded and cancelled by a newer one."""

from __future__ import annotations

import asyncio
import dataclasses
import threading
import time

import pytest
from tabletop import odds
from tabletop.commands.solving import exact_document
from tabletop.explore import work as work_module
from tabletop.explore.work import Cancelled, Work
from tabletop.report.data import Settings, chance_curves, summary_figures
from tabletop.rules import EVERY, FIBONACCI, MARTINGALE, RULE_SETS, SIMULATED, TRIO_TEMPO, names

from explore.conftest import TEST_HOST, TEST_PORT, answer, events, post

SMALL = {"base-unit": "1", "balance": "100", "goal": "5", "max-loss": "20"}


@pytest.mark.parametrize("rules", [*TRIO_TEMPO, RULE_SETS["flat-street"], RULE_SETS["martingale-red"]], ids=str)
def test_a_settings_figures_and_series_are_the_libraries_to_the_bit(client, rules):
    found = answer(post(client, "/api/profile", {**SMALL, "rules": rules.name, "street-limit": "4"}))["result"]
    profile = odds.rule_set_profile(rules, 1, 100, 5, 20, street_limit=4)
    assert found["figures"] == {**summary_figures(profile), "expected_spins": profile.odds.expected_spins,
                                "length_p90": profile.length_p90, "length_p99": profile.length_p99}
    assert found["figures"]["chance_of_goal"] == odds.rule_set_odds(rules, 1, 100, 5, 20, street_limit=4).probability
    assert ("ends_street_limit" in found["figures"]) is rules.street_bet
    spins = found["spins"]
    assert spins == list(range(len(spins))) and spins[-1] >= profile.length_p99
    assert found["survival"] == [profile.survival[t] for t in spins]
    assert found["fan"]["lines"] == [[line[t] for t in spins] for line in profile.fan]
    assert found["net"] == [[net, net, chance] for net, chance in profile.net if chance > 0]
    assert found["setting"] == {**SMALL, "rules": rules.name, "street-limit": "4", "label": rules.label}


def test_long_runs_and_many_net_results_are_sent_as_the_charts_draw_them(client):
    from tabletop.explore.figures import DRAWN_SPINS, NET_BARS

    profile = odds.rule_set_profile(RULE_SETS["flat-red"], 1, 1000, 50, 200)  # runs of tens of thousands of spins
    found = answer(post(client, "/api/profile", {"rules": "flat-red"}))["result"]
    spins = found["spins"]
    assert len(spins) <= DRAWN_SPINS + 1 and spins[0] == 0 and spins[-1] >= profile.length_p99
    assert profile.survival[spins[-1]] < 0.005 <= profile.survival[spins[-1] - 1] or \
        spins[-1] == profile.length_p99
    assert found["survival"] == [profile.survival[t] for t in spins]
    many = odds.profile(0.1, 1000, 50, 200, **MARTINGALE.solved_with(300))
    bars = answer(post(client, "/api/profile", {"base-unit": "0.1"}))["result"]["net"]
    assert len([1 for _, chance in many.net if chance > 0]) > NET_BARS >= len(bars)
    assert sum(chance for _, _, chance in bars) == pytest.approx(sum(chance for _, chance in many.net), abs=1e-12)
    for net, chance in many.net:  # every result in one bar, the bars in order and apart
        if chance > 0:
            assert sum(low <= net <= high for low, high, _ in bars) == 1
    assert all(high < low for (_, high, _), (low, _, _) in zip(bars, bars[1:]))


def test_the_ceiling_is_worked_out_beside_the_curves_where_the_commands_do_it_unasked(client):
    small = answer(post(client, "/api/curves", SMALL))["result"]["ceiling"]
    assert small["available"] and small["probability"] == odds.ceiling(100, 5, 20).probability
    large = answer(post(client, "/api/curves", {}))["result"]["ceiling"]
    assert not large["available"] and "25000 balances in cents" in large["reason"]


def test_missing_fields_take_the_commands_defaults(client):
    found = answer(post(client, "/api/profile", {}))["result"]
    assert found["setting"] == {"base-unit": "1", "balance": "1000", "goal": "50", "max-loss": "200",
                                "rules": MARTINGALE.name, "street-limit": "300", "label": MARTINGALE.label}
    assert found["figures"]["chance_of_goal"] == odds.exact_odds(1, 1000, 50, 200, **MARTINGALE.solved_with(300)
                                                                 ).probability


@pytest.mark.parametrize("setting, field, reason", [
    ({"base-unit": "abc"}, "base-unit", "expected a number, got 'abc'"),
    ({"base-unit": "0.001"}, "base-unit", "expected an amount of at least 0.01, got '0.001'"),
    ({"balance": "-5"}, "balance", "expected an amount of at least 0.01, got '-5'"),
    ({"goal": "0"}, "goal", "expected an amount of at least 0.01, got 0"),
    ({"goal": "inf"}, "goal", "expected a finite number, got 'inf'"),
    ({"max-loss": "2000"}, "max-loss", "2000 is above the balance 1000: the table gives no credit"),
    ({"base-unit": "300"}, "base-unit", "300 is above the loss limit 200 (--max-loss): the run could not place "
                                        "its first stake"),
    ({"goal": str(2**40)}, "goal", f"{2**40} is beyond the largest amount the runs work out exactly"),
    ({"rules": "labouchere-plus"}, "rules", f"expected {names(EVERY)}, got 'labouchere-plus'"),
    ({"street-limit": "0"}, "street-limit", "expected an amount of at least 0.01, got '0'"),
    ({"base-unit": "1" * 41}, "base-unit", "expected a base unit of at most 40 characters"),
    ({"stake": "1"}, "stake", "unknown field 'stake'"),
])
def test_a_refused_field_is_named_with_the_commands_reason(client, setting, field, reason):
    refused = post(client, "/api/profile", setting)
    assert refused.status_code == 200
    assert refused.json()["field"] == field
    assert refused.json()["reason"].startswith(reason)


def test_old_spellings_and_any_case_name_the_same_rule_set(client):
    for spelling in ("Fibonacci", "FIBONACCI"):
        assert answer(post(client, "/api/profile", {**SMALL, "rules": spelling}))["result"]["setting"]["rules"] \
            == FIBONACCI.name
    assert answer(post(client, "/api/profile", {**SMALL, "rules": "simulator"}))["result"]["setting"]["rules"] \
        == SIMULATED.name


@pytest.mark.parametrize("body, headers, reason", [
    (b"not json", {"content-type": "application/json"}, "the body is not JSON"),
    (b'{"setting": {}}', {"content-type": "text/plain"}, "expected a JSON body"),
    (b"[1, 2]", {"content-type": "application/json"}, 'expected {"tab"'),
    (b'{"slot": 9, "setting": {}}', {"content-type": "application/json"}, "expected a tab id"),
    (b'{"setting": {"goal": [1]}}', {"content-type": "application/json"}, "expected each field"),
    (b'{"setting": {"goal": "' + b"9" * 20000 + b'"}}', {"content-type": "application/json"},
     "the request is longer than 16384 bytes"),
])
def test_a_request_the_page_never_sends_is_refused_with_its_reason(client, body, headers, reason):
    refused = client.post("/api/profile", content=body, headers=headers)
    assert refused.status_code == 400
    assert refused.json()["error"].startswith(reason)


@pytest.mark.parametrize("headers", [
    {"host": "rebound.example:8765"},
    {"host": f"{TEST_HOST}:1"},
    {"origin": "http://elsewhere.example"},
    {"origin": f"http://{TEST_HOST}:1"},
    {"sec-fetch-site": "cross-site"},
    {"sec-fetch-site": "same-site"},
], ids=lambda headers: " ".join(f"{k}={v}" for k, v in headers.items()))
def test_a_foreign_host_or_page_is_refused_before_any_work(client, monkeypatch, headers):
    solved = []
    monkeypatch.setattr("tabletop.explore.figures.solve_profile", lambda *args: solved.append(args))
    for refused in (post(client, "/api/profile", SMALL, **headers), client.get("/static/explore.js", headers=headers)):
        assert refused.status_code == 403
        assert refused.text.startswith("refused:")
    assert solved == []


def test_the_page_is_its_own_origins_and_a_link_from_elsewhere_may_open_it(client):
    own = {"origin": f"http://localhost:{TEST_PORT}", "host": f"localhost:{TEST_PORT}"}
    assert post(client, "/api/profile", SMALL, **own).status_code == 200
    visit = {"sec-fetch-site": "cross-site", "sec-fetch-mode": "navigate", "sec-fetch-dest": "document"}
    page = client.get("/", headers=visit)
    assert page.status_code == 200
    assert "frame-ancestors 'none'" in page.headers["content-security-policy"]
    assert client.get("/", headers={**visit, "sec-fetch-dest": "iframe"}).status_code == 403


def test_every_script_the_page_loads_is_served_from_an_installed_package(client):
    page = client.get("/").text
    for script in ("/static/plotly.min.js", "/static/explore.js", "/static/explore.css"):
        assert script in page
        assert client.get(script).status_code == 200
    assert "connect-src 'self'" in client.get("/").headers["content-security-policy"]


def test_a_solve_beyond_the_memory_limit_is_refused_with_the_solvers_reason(make_client):
    client = make_client(memory_limit=2**20)
    refused = answer(post(client, "/api/profile", {"base-unit": "0.1", "rules": FIBONACCI.name}))
    assert "memory" in refused["error"]


def test_a_solve_stops_at_the_time_limit_with_the_solvers_reason(make_client):
    client = make_client(time_limit=0.0)
    stopped = answer(post(client, "/api/profile", {"base-unit": "0.1", "rules": FIBONACCI.name}))
    assert stopped["error"].startswith("stopped at the time limit of 0 s")


def test_a_slow_solve_streams_its_progress_before_its_result(client):
    # Fibonacci at base unit 0.1 works through many progress calls before it answers.
    streamed = events(post(client, "/api/profile", {"base-unit": "0.1", "rules": FIBONACCI.name}))
    assert streamed[:-1] and all(0 <= event["progress"] <= 1 for event in streamed[:-1])
    assert streamed[-1]["result"]["figures"]["chance_of_goal"] == odds.exact_odds(
        0.1, 1000, 50, 200, **FIBONACCI.solved_with(300)).probability


def test_the_chance_curves_are_the_reports_for_every_rule_set_and_system(client):
    from tabletop.explore.figures import CURVE_SYSTEM_SECONDS
    from tabletop.report.data import system_curves

    found = answer(post(client, "/api/curves", {**SMALL, "street-limit": "4"}))["result"]["curves"]
    settings = Settings(1, 100, 5, 20, street_limit=4)
    curves = chance_curves(settings) + system_curves(settings, seconds=CURVE_SYSTEM_SECONDS)
    assert [curve["rules"] for curve in found] == [rules.name for rules in EVERY]
    assert [(curve["base_units"], curve["chances"]) for curve in found] == \
        [(list(curve.base_units), list(curve.chances)) for curve in curves]
    flat = odds.rule_set_odds(RULE_SETS["flat-street"], 2, 100, 5, 20, street_limit=4).probability
    street = found[EVERY.index(RULE_SETS["flat-street"])]
    assert street["chances"][street["base_units"].index(2)] == flat


def test_download_data_holds_the_odds_commands_exact_figure_and_the_whole_profile(client):
    from tabletop.commands.common import rules_in_words

    found = answer(post(client, "/api/data", {**SMALL, "rules": FIBONACCI.name}))["result"]
    profile = odds.profile(1, 100, 5, 20, **FIBONACCI.solved_with(300))
    assert found["exact"] == exact_document(profile.odds, FIBONACCI, rules_in_words(FIBONACCI, 300))
    assert found["profile"] == _json_ready(dataclasses.asdict(profile))


def _json_ready(value):
    if isinstance(value, dict):
        return {key: _json_ready(item) for key, item in value.items()}
    if isinstance(value, (list, tuple)):
        return [_json_ready(item) for item in value]
    return value


# --- the work behind the handlers --------------------------------------------------------------

def run(coroutine):
    return asyncio.run(coroutine)


async def collect(stream) -> list[dict]:
    return [event async for event in stream]


def until_cancelled(started: threading.Event):
    def work(progress):
        started.set()
        while True:  # stops only when progress raises
            progress(0.5)
            time.sleep(0.001)
    return work


def test_a_newer_request_for_the_same_place_cancels_the_older_and_others_go_on():
    async def scenario():
        work = Work(3)
        started, other_started = threading.Event(), threading.Event()
        older = asyncio.ensure_future(collect(work.events(("profile", "tab", 0), until_cancelled(started))))
        other = work.events(("profile", "other tab", 0), until_cancelled(other_started))
        other_first = asyncio.ensure_future(anext(other))
        await asyncio.to_thread(started.wait)
        await asyncio.to_thread(other_started.wait)
        newer = await collect(work.events(("profile", "tab", 0), lambda progress: "newer"))
        cancelled = await older
        assert not other_first.done() or "progress" in other_first.result()
        work.close()
        return newer, cancelled, await collect(other)

    newer, cancelled, other = run(scenario())
    assert newer == [{"result": "newer"}]
    assert cancelled[-1] == {"cancelled": True}
    assert other[-1] == {"cancelled": True}  # only when the server stopped


def test_an_older_request_arriving_after_a_newer_one_is_cancelled_itself_and_leaves_the_newer_be():
    # Each request of a page comes on a connection of its own, so the page's
    # second change can reach the server before its first. The newer work
    # runs until the older request has had its answer: whether the older
    # cancelled it is then decided, however fast the machine.
    async def scenario():
        work = Work(3)
        started, release = threading.Event(), threading.Event()
        newer = asyncio.ensure_future(collect(work.events(("profile", "tab", 0), until_released(started, release),
                                                          order=2)))
        await asyncio.to_thread(started.wait)
        older = await collect(work.events(("profile", "tab", 0), lambda progress: "older", order=1))
        release.set()
        finished = await newer
        work.close()
        return older, finished

    older, newer = run(scenario())
    assert older == [{"cancelled": True}]
    assert newer[-1] == {"result": "newer"}


def until_released(started: threading.Event, release: threading.Event):
    """Work that tells it has started and reports progress (raising if cancelled) until released."""
    def work(progress):
        started.set()
        while not release.is_set():
            progress(0.5)
            time.sleep(0.001)
        progress(1.0)
        return "newer"
    return work


def test_a_request_superseded_while_it_waits_never_starts():
    async def scenario():
        work = Work(1)
        started = threading.Event()
        busy = asyncio.ensure_future(collect(work.events(("report", "tab", 0), until_cancelled(started))))
        await asyncio.to_thread(started.wait)
        begun = []
        waiting = asyncio.ensure_future(collect(work.events(("profile", "tab", 1), lambda p: begun.append(1))))
        await asyncio.sleep(0)
        newest = asyncio.ensure_future(collect(work.events(("profile", "tab", 1), lambda p: "newest")))
        await asyncio.sleep(0)
        work.close()
        return await busy, await waiting, await newest, begun

    busy, waiting, newest, begun = run(scenario())
    assert waiting == [{"cancelled": True}] and begun == []
    assert busy[-1] == {"cancelled": True}


def test_beyond_the_queue_bound_a_request_is_answered_busy(client, monkeypatch):
    monkeypatch.setattr(work_module, "QUEUE_BOUND", 0)
    refused = post(client, "/api/profile", SMALL)
    assert refused.status_code == 503
    assert refused.json()["error"].startswith("the explorer is busy")


def test_a_cancelled_job_raises_from_its_next_progress_call():
    async def scenario():
        work = Work(1)
        seen = []

        def job(progress):
            work.close()
            try:
                progress(0.1)
            except Cancelled:
                seen.append("cancelled")
                raise
        return await collect(work.events(("profile", "tab", 0), job)), seen

    streamed, seen = run(scenario())
    assert streamed == [{"cancelled": True}] and seen == ["cancelled"]


def test_a_heavy_setting_in_one_tab_leaves_the_server_answering_another_and_closing_it_cancels_it(served):
    import httpx2

    work = served.app.state.explorer.work
    heavy = {"tab": "first", "slot": 0, "setting": {"base-unit": "0.02", "rules": FIBONACCI.name}}
    with httpx2.Client(base_url=served.url, timeout=120) as client:
        with client.stream("POST", "/api/profile", json=heavy) as streamed:
            lines = streamed.iter_lines()  # kept: dropping it would close the answer
            assert "progress" in next(lines)  # at work
            light = answer(post(client, "/api/profile", SMALL, tab="second"))
            assert light["result"]["figures"]["chance_of_goal"] == odds.exact_odds(
                1, 100, 5, 20, **MARTINGALE.solved_with(300)).probability
            assert work.running() == 1
    deadline = time.monotonic() + 60  # only a guard against a hang: the solve stops at its next progress call
    while work.running() and time.monotonic() < deadline:
        time.sleep(0.01)
    assert work.running() == 0


def test_a_classic_systems_data_and_report_are_its_own(client):
    import re

    from tabletop.commands.common import rules_in_words
    from tabletop.report.page import GENERATOR_MARK

    system = RULE_SETS["flat-street"]
    profile = odds.rule_set_profile(system, 1, 100, 5, 20, street_limit=4)
    data = answer(post(client, "/api/data", {**SMALL, "rules": system.name, "street-limit": "4"}))["result"]
    assert data["exact"] == exact_document(profile.odds, system, rules_in_words(system, 4))
    assert data["profile"] == _json_ready(dataclasses.asdict(profile))
    page = answer(post(client, "/api/report", {**SMALL, "rules": system.name, "street-limit": "4"}))["result"]["page"]
    assert GENERATOR_MARK in page and f"{system.label}</title>" in page
    stated = dict(re.findall(r'data-figure="(\w+)" data-value="([^"]+)"', page))
    assert float(stated["chance_of_goal"]) == profile.odds.probability
    assert float(stated["loss_95"]) == profile.loss_95
    # The run drawn over the fan is the system's, played on the seeded table.
    assert "It stopped because the next stake 1.00 would pass the loss limit." in page
    assert "own rule set is a classic system (flat betting on a street)" in page
