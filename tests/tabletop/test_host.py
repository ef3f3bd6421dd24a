import email
import importlib
import inspect
import sys
from email import policy

import matplotlib.image
import pytest
from tabletop import binding_of, build_modules, install, uninstall

C, T, CUR, V = "casino", "table", "EUR", "1.0"


@pytest.fixture
def host(make_table):
    table = make_table(100, results=[20, 0])
    spin_pilot, zuze_rerar = install(table, record=True)
    yield table, spin_pilot, zuze_rerar
    uninstall()


def test_install_registers_both_modules(host):
    table, spin_pilot, zuze_rerar = host
    assert importlib.import_module("Spin_Pilot") is spin_pilot is sys.modules["Spin_Pilot"]
    assert importlib.import_module("Zuze_Rerar") is zuze_rerar
    assert binding_of(spin_pilot).table is table


PART_1_2 = {
    "max_bets": ["casino", "table"],
    "is_light": ["casino", "table"],
    "mute": ["casino", "table"],
    "speak_message": [],
    "can_I_bet": ["casino", "table"],
    "bet_time_closed": ["casino", "table"],
    "result_check": ["casino", "table", "position"],
    "find_best_combination": ["casino", "table", "currency", "amount", "version"],
    "click_at_base_unit": ["casino", "table", "currency", "chip", "balance", "initial_balance", "version"],
    "click_on_triple": ["casino", "table", "street"],
    "click_at_repeat": ["casino", "table", "initial_balance", "version"],
    "click_at_double": ["casino", "table", "initial_balance", "version"],
    "optimize_bet_placement": ["casino", "table", "currency", "n_streets", "stake", "version"],
    "format_time": ["seconds"],
    "save_balance": ["series"],
    "save_data": ["record"],
    "get_base_units": ["casino", "table", "currency"],
}


@pytest.mark.parametrize("name, parameters", PART_1_2.items())
def test_every_operation_takes_the_arguments_of_part_1_2(make_table, name, parameters):
    spin_pilot, _ = build_modules(make_table())
    function = getattr(spin_pilot, name)
    assert list(inspect.signature(function).parameters) == parameters
    assert all(p.kind is p.POSITIONAL_OR_KEYWORD for p in inspect.signature(function).parameters.values())
    with pytest.raises(TypeError):
        function(*range(len(parameters) + 1))


def test_send_email_takes_eleven_positional_arguments_and_keyword_from_addr(make_table):
    spin_pilot, _ = build_modules(make_table())
    parameters = inspect.signature(spin_pilot.send_email).parameters
    assert len([p for p in parameters.values() if p.kind is p.POSITIONAL_OR_KEYWORD]) == 11
    assert parameters["from_addr"].kind is inspect.Parameter.KEYWORD_ONLY


def test_a_round_of_play_through_the_module_calls(host):
    table, sp, _ = host
    assert sp.max_bets(C, T)[2] == table.max_bets[2] and len(sp.max_bets(C, T)) >= 6
    assert sp.is_light(C, T) is False
    assert sp.can_I_bet(C, T) is True
    for chip, count in sp.find_best_combination(C, T, CUR, 1.0, V).items():
        sp.click_at_base_unit(C, T, CUR, chip, 100.0, 100.0, V)
        for _ in range(count):
            sp.click_on_triple(C, T, 7)
    sp.click_at_double(C, T, 100.0, V)
    assert table.staked == 2.0
    assert sp.bet_time_closed(C, T) is True
    assert sp.can_I_bet(C, T) is True
    assert sp.result_check(C, T, 1) == 20
    assert table.bankroll == 122.0
    sp.click_at_repeat(C, T, 100.0, V)
    assert table.layout == {7: 2.0}
    assert sp.optimize_bet_placement(C, T, CUR, 6, 48.0, V) == ([2.0], [2])
    assert sp.format_time(125) == "00:02:05"
    assert sp.get_base_units(C, T, CUR) == table.base_units
    sp.mute(C, T)
    sp.speak_message()
    assert table.muted and table.messages_spoken == 1
    names = [name for name, _, _ in binding_of(sp).calls]
    assert names[:4] == ["max_bets", "max_bets", "is_light", "can_I_bet"]


def test_the_report_operations_write_into_the_output_folder(host):
    table, sp, zr = host
    sp.save_balance([0, 1])
    sp.save_balance([100.0, 111.0])
    sp.save_data(["07/03/2025", C, "Trio Tempo", 1.0, 100.0, 10.0, 111.0, "Won", "00:00:20"])
    sp.send_email(C, T, "me@example.com", "Won", CUR, 1.0, 100.0, 111.0, 10.0, "00:00:20", "Trio Tempo",
                  from_addr="maker@example.com")
    with pytest.raises(TypeError):
        sp.send_email(C, T, "me@example.com", "Won", CUR, 1.0, 100.0, 111.0, 10.0, "00:00:20", "Trio Tempo",
                      "maker@example.com")  # from_addr is keyword-only
    out = table.reports.output_dir
    written = {p.name for p in out.iterdir()}
    assert written >= {"series_spins.json", "series_balances.json", "summary.json", "report.eml"}
    message = email.message_from_bytes((out / "report.eml").read_bytes(), policy=policy.default)
    assert message["From"] == "maker@example.com"

    graph = zr.LiveGraph("Live Stats", "Trio Tempo", "assets/Spin_Pilot_logo.ico", 100.0)
    graph.update_graph("Trio Tempo", [0], [100.0], 0)
    graph.keep_alive()
    path = graph.run()
    assert path.parent == out and matplotlib.image.imread(path).ndim == 3
    assert binding_of(zr).charts == [graph]


def test_install_again_rebinds_the_same_module_objects(host, make_table):
    _, spin_pilot, zuze_rerar = host
    other = make_table(500)
    again = install(other)
    assert again == (spin_pilot, zuze_rerar)
    assert binding_of(spin_pilot).table is other
    assert spin_pilot.max_bets(C, T) == other.max_bets


def test_errors_of_the_table_reach_the_caller(host):
    _, sp, _ = host
    with pytest.raises(TypeError):
        sp.result_check(C, T)  # missing position
    with pytest.raises(ValueError):
        sp.click_on_triple(C, T, 13)
