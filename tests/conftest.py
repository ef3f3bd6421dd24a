import sys

import pytest
from child_python import run_python
from recording_host import Host, install_placeholders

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


@pytest.fixture(scope="session")
def python():
    return run_python
