"""``trio-tempo explore`` run as a player runs it, in its own process: its address, its work, Ctrl-C."""

from __future__ import annotations

import signal
import subprocess
import sys

import pytest
from messages import one_message
from tabletop.commands.explore import is_loopback, listen
from tabletop.report.page import GENERATOR_MARK
from tabletop.rules import FIBONACCI

from explore.conftest import answer

START_LINE = "trio-tempo explore: http://127.0.0.1:"


def start(*args) -> tuple[subprocess.Popen, str]:
    child = subprocess.Popen([sys.executable, "-m", "tabletop", "explore", "--no-browser", *args],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    line = child.stdout.readline()
    assert line.startswith(START_LINE) and line.endswith("/ (Ctrl-C stops it)\n"), line + child.stderr.read()
    return child, line.split()[2]


def test_the_server_answers_at_the_address_it_prints_and_ctrl_c_stops_it_with_one_line(tmp_path):
    import httpx2

    child, address = start("--time-limit", "120")
    try:
        with httpx2.Client(base_url=address, timeout=120) as client:
            assert "Trio Tempo explorer" in client.get("/").text
            # The report plays the strategy module on the simulated table, as the report command does.
            page = answer(client.post("/api/report", json={"tab": "t", "slot": 0, "setting": {
                "base-unit": "1", "balance": "100", "goal": "5", "max-loss": "20", "rules": FIBONACCI.name}}))
            assert GENERATOR_MARK in page["result"]["page"]
            assert "live run, Fibonacci</title>" in page["result"]["page"]
    finally:
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=60)
    assert child.returncode == 0
    assert err == "trio-tempo explore: stopped\n"
    assert out == ""


def test_a_port_that_is_taken_is_refused_in_one_line():
    taken = listen("127.0.0.1", 0)
    try:
        port = taken.getsockname()[1]
        finished = subprocess.run([sys.executable, "-m", "tabletop", "explore", "--no-browser", "--port", str(port)],
                                  capture_output=True, text=True, timeout=60)
    finally:
        taken.close()
    assert finished.returncode == 2
    assert one_message(finished.stderr).startswith(f"trio-tempo explore: error: argument --port: cannot listen on "
                                                   f"127.0.0.1 port {port}:")


@pytest.mark.parametrize("args, says", [
    (["--port", "70000"], "argument --port: expected a port from 1 to 65535 (0 for a free one), got '70000'"),
    (["--solves", "0"], "argument --solves: expected from 1 to 64 settings at once, got '0'"),
    (["--host", "no such host.invalid"], "argument --host: cannot listen on 'no such host.invalid'"),
])
def test_bad_options_are_refused_in_one_line(args, says):
    finished = subprocess.run([sys.executable, "-m", "tabletop", "explore", "--no-browser", *args],
                              capture_output=True, text=True, timeout=60)
    assert finished.returncode == 2
    assert says in one_message(finished.stderr)


@pytest.mark.parametrize("host, loopback", [("127.0.0.1", True), ("localhost", True), ("::1", True),
                                            ("127.0.0.2", True), ("0.0.0.0", False), ("::", False)])
def test_only_loopback_addresses_pass_without_a_warning(host, loopback):
    assert is_loopback(host) is loopback
