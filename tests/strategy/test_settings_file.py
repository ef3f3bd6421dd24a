"""The settings file: its two readers, and the live run that reads and empties it."""
import json

import pytest
from live_table import ScriptedTable, play
from tabletop.settings_file import USER_DATA_VARIABLE, write_progression


@pytest.mark.parametrize("content, data, progression", [
    ("", None, None),
    ('{"trio_tempo_prog": "Fibonacci", "other": 1}', {"trio_tempo_prog": "Fibonacci", "other": 1}, "Fibonacci"),
    ("{}", {}, None),
    ('{"trio_tempo_prog": "Labouchere"}', {"trio_tempo_prog": "Labouchere"}, "Labouchere"),
])
def test_readers(strategy, tmp_path, content, data, progression):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    assert strategy.read_data_from_file(str(path)) == data
    if data is not None:
        assert strategy.process_data(strategy.read_data_from_file(str(path))) == progression


@pytest.mark.parametrize("content, error, failing", [
    (" ", json.JSONDecodeError, "read_data_from_file"),
    ("[1]", AttributeError, "process_data"),
    ("null", AttributeError, "process_data"),
    ("3", AttributeError, "process_data"),
])
def test_reader_errors(strategy, tmp_path, content, error, failing):
    path = tmp_path / "form_data.txt"
    path.write_text(content)
    with pytest.raises(error) as raised:
        strategy.process_data(strategy.read_data_from_file(str(path)))
    assert "Trio_Tempo." + failing in [entry.name for entry in raised.traceback]


def test_missing_file(strategy, tmp_path):
    with pytest.raises(FileNotFoundError) as raised:
        strategy.read_data_from_file(str(tmp_path / "form_data.txt"))
    assert raised.traceback[-1].name == "Trio_Tempo.read_data_from_file"


@pytest.fixture
def settings(tmp_path, monkeypatch):
    monkeypatch.setenv("APPDATA", str(tmp_path))
    return tmp_path / "Zenwheel_Roulette" / "form_data.txt"


def write(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_text(content)


@pytest.mark.parametrize("number", [0, 0.0, False])
def test_the_run_takes_its_progression_from_the_file_and_empties_it(strategy, host, settings, number):
    # Only the Fibonacci stakes (18 units at level 6) reach level 6 inside a
    # loss limit of 38 units; the Martingale ones (24) do not.
    write(settings, '{"trio_tempo_prog": "Fibonacci"}')
    ScriptedTable(host, results=[0] * 6)
    play(strategy, number=number, initial_balance=1000, max_loss=38)
    assert settings.stat().st_size == 0
    assert "Spin_Pilot.optimize_bet_placement" in host.log.names()


def test_the_file_is_emptied_before_its_progression_is_checked(strategy, host, settings):
    write(settings, '{"trio_tempo_prog": "Labouchere"}')
    ScriptedTable(host)
    with pytest.raises(ValueError, match="'Labouchere'"):
        play(strategy, number=0)
    assert settings.stat().st_size == 0
    assert host.log == []


def test_a_named_progression_leaves_the_folder_alone(strategy, host, settings):
    ScriptedTable(host)
    play(strategy, number="Martingale", goal=0)
    assert not settings.parent.exists()


def test_an_empty_file_is_read_again_until_the_host_writes_it(strategy, host, settings, monkeypatch):
    write(settings, "")
    reads = []
    real = strategy.read_data_from_file

    def read_data_from_file(path):
        reads.append(path)
        if len(reads) == 3:
            settings.write_text('{"trio_tempo_prog": "Martingale"}')
        return real(path)

    ScriptedTable(host)
    monkeypatch.setattr(strategy, "read_data_from_file", read_data_from_file)
    play(strategy, number=0, goal=0)
    assert reads == [str(settings)] * 3
    # Emptied after the first read only.
    assert settings.read_text() == '{"trio_tempo_prog": "Martingale"}'


def test_the_folder_is_created_and_a_missing_file_ends_the_run(strategy, host, settings):
    with pytest.raises(FileNotFoundError) as raised:
        play(strategy, number=0)
    assert settings.parent.is_dir()
    names = [entry.name for entry in raised.traceback]
    assert names[-2:] == ["Trio_Tempo.Trio_Tempo_Strategy", "Trio_Tempo.read_data_from_file"]
    assert host.log == []


def test_appdata_unset(strategy, host, monkeypatch):
    monkeypatch.delenv("APPDATA", raising=False)
    with pytest.raises(TypeError):
        play(strategy, number=0)
    assert host.log == []


@pytest.mark.parametrize("progression", ["Fibonacci", "Labouchere"])
def test_the_file_the_commands_write_is_the_one_the_run_reads(strategy, host, tmp_path, monkeypatch, progression):
    monkeypatch.setenv(USER_DATA_VARIABLE, "unset")  # write_progression points it at the folder
    path = write_progression(progression, tmp_path / "appdata")
    ScriptedTable(host, results=[0] * 6)
    if progression == "Fibonacci":
        play(strategy, number=0, initial_balance=1000, max_loss=38)  # level 6 within reach only by Fibonacci
        assert "Spin_Pilot.optimize_bet_placement" in host.log.names()
    else:
        with pytest.raises(ValueError, match="unknown progression 'Labouchere'"):
            play(strategy, number=0)
    assert path.stat().st_size == 0
