"""The commands that draw nothing never load the plotting library."""

import pytest
from child_python import run_python

NOT_DRAWING = [
    ["odds"],
    ["compare", "--candidates", "1", "2"],
    ["plan", "--chance", "50", "--candidates", "1"],
    ["best-unit"],
    ["play", "--no-chart", "--output", "{tmp}"],
    ["play", "--no-chart", "--runs", "2", "--output", "{tmp}"],
    ["explain"],
    ["--help"],
]


@pytest.mark.parametrize("args", NOT_DRAWING, ids=lambda args: " ".join(args[:2]))
def test_a_command_that_draws_nothing_loads_no_plotting_library(tmp_path, args):
    args = [arg.replace("{tmp}", str(tmp_path)) for arg in args]
    child = run_python(f"""
        import sys
        from tabletop.commands import main
        try:
            status = main({args!r})
        except SystemExit as exit:
            status = exit.code
        loaded = sorted(name for name in sys.modules if name.split(".")[0] in ("matplotlib", "PIL"))
        print("status", status, "loaded", loaded, file=sys.stderr)
    """, cwd=tmp_path)
    assert child.stderr.splitlines()[-1] == "status 0 loaded []", child.stderr


def test_the_report_draws_in_its_workers_and_its_own_process_loads_no_plotting_library(tmp_path):
    # Workers draw where the process may use more than one core; held to one
    # (taskset), the report draws the charts itself, which is then cheaper.
    child = run_python("""
        import os, sys
        from tabletop.commands import main
        status = main(["report", "--candidates", "1", "-o", "page.html", "--quiet"])
        loaded = sorted(name for name in sys.modules if name.split(".")[0] in ("matplotlib", "PIL"))
        print("cores", len(os.sched_getaffinity(0)), file=sys.stderr)
        print("status", status, "loaded", loaded, file=sys.stderr)
    """, cwd=tmp_path)
    *_, cores, outcome = child.stderr.splitlines()
    if cores == "cores 1":
        assert outcome.startswith("status 0 loaded ['PIL'") and "'matplotlib'" in outcome, child.stderr
    else:
        assert outcome == "status 0 loaded []", child.stderr
    assert (tmp_path / "page.html").read_text(encoding="utf-8").count('<img src="data:image/png;base64,') == 4
