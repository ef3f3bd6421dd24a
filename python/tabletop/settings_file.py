"""The per-user settings file through which the host's settings form hands the strategy its progression.

The live run reads ``%APPDATA%/Zenwheel_Roulette/form_data.txt`` when it is
given the number 0: a JSON object whose ``"trio_tempo_prog"`` names the
progression. The tests hold this to the strategy module's own reading.
"""

from __future__ import annotations

import json
import os
from pathlib import Path

from .run_records import writing

USER_DATA_VARIABLE = "APPDATA"
USER_DATA_FOLDER = "Zenwheel_Roulette"
FILE_NAME = "form_data.txt"
PROGRESSION_KEY = "trio_tempo_prog"


def settings_file_path(appdata: str | os.PathLike) -> Path:
    """Where the run looks for the settings file when ``APPDATA`` is ``appdata``."""
    return Path(appdata) / USER_DATA_FOLDER / FILE_NAME


def write_progression(progression: str, appdata: str | os.PathLike) -> Path:
    """Writes the progression as the host's settings form leaves it and points ``APPDATA`` there."""
    path = settings_file_path(appdata)
    path.parent.mkdir(parents=True, exist_ok=True)
    with writing(path):
        path.write_text(json.dumps({PROGRESSION_KEY: progression}))
    os.environ[USER_DATA_VARIABLE] = str(appdata)
    return path
