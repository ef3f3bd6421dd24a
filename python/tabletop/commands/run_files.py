"""What the report of a single run (``play``) lists: the files its run wrote, as a document and as lines."""

from __future__ import annotations

from pathlib import Path
from typing import Any

from ..run_records import ReportWriter

SPIN_LOG_NAME = "spins.csv"


def run_files(reports: ReportWriter, folder: Path, chart: Path | None) -> dict[str, Any]:
    """The run's files by what they are, from what ``reports`` wrote into ``folder``."""
    series = list(dict.fromkeys(path for path in reports.files if path.name.startswith("series_")))
    emails = [path for path in reports.files if path.suffix == ".eml"]
    return {
        "folder": str(folder),
        "summary": str(folder / "summary.json"),
        "summary_log": str(reports.summary_log),
        "spins": str(folder / SPIN_LOG_NAME),
        "series": [str(path) for path in series],
        "chart": str(chart) if chart else None,
        "e-mail": str(emails[-1]) if emails else None,
    }


def file_lines(files: dict[str, Any]) -> list[str]:
    """The lines of a run's report that name its files."""
    return [f"run      {files['folder']}",
            f"summary  {files['summary']} (one row added to {files['summary_log']})",
            f"spins    {files['spins']}",
            *([f"chart    {files['chart']}"] if files["chart"] else []),
            f"series   {', '.join(files['series'])}",
            *([f"e-mail   {files['e-mail']}"] if files["e-mail"] else [])]
