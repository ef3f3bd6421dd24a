import os
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from recording_host import Host, install_placeholders

TESTS = Path(__file__).parent

# The strategy module imports the host's modules once per process; tests bind
# their own stand-ins into its namespace.
install_placeholders(sys.modules)
import Trio_Tempo  # noqa: E402


@pytest.fixture
def strategy():
    return Trio_Tempo


@pytest.fixture
def host(strategy, monkeypatch):
    """A recording host and a fake clock bound into the strategy's namespace."""
    host = Host()
    monkeypatch.setattr(strategy, "Spin_Pilot", host.spin_pilot)
    monkeypatch.setattr(strategy, "Zuze_Rerar", host.zuze_rerar)
    monkeypatch.setattr(strategy, "time", host.clock)
    return host


def run_python(code: str, *, env: dict | None = None, cwd: str | os.PathLike | None = None,
               timeout: float = 120) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter that can import the test support modules."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([str(TESTS), environment.get("PYTHONPATH", "")])
    environment.update(env or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=environment, cwd=cwd, timeout=timeout)


@pytest.fixture(scope="session")
def python():
    return run_python
