import sys

import pytest
from child_python import run_python
from hypothesis import HealthCheck, settings
from recording_host import Host, install_placeholders

# No verdict may depend on the machine's speed: hypothesis neither times an
# example nor calls the making of examples too slow.
settings.register_profile("any machine", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("any machine")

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
