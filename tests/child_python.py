"""A fresh interpreter for a test: for what must not run in the test process itself."""

import os
import subprocess
import sys
import textwrap
from pathlib import Path

TESTS = Path(__file__).parent


def run_python(code: str, *, env: dict | None = None, cwd: str | os.PathLike | None = None,
               timeout: float = 120) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter that can import the test support modules."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([str(TESTS), environment.get("PYTHONPATH", "")])
    environment.update(env or {})
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          env=environment, cwd=cwd, timeout=timeout)
