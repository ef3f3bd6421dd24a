"""One vocabulary across the commands: every command's options, read by its own parser."""
import pytest
from messages import one_message
from tabletop.commands import parser
from tabletop.rules import EVERY, FIBONACCI, LIVE, MARTINGALE, RULE_SETS, SIMULATED, SYSTEMS, TRIO_TEMPO, names

# Each command that plays or solves, with what it needs besides its options.
RULED = {
    "play": [],
    "backtest": ["spins.txt"],
    "odds": [],
    "best-unit": [],
    "compare": [],
    "plan": ["--chance", "50"],
    "report": [],
}
SEVERAL = {"compare"}
LIVE_ONLY = {"play"}
WITH_SYSTEMS = {"odds", "compare", "backtest"}


def parsed(command, *args):
    return parser().parse_args([command, *RULED[command], *args])


def one(command, rules):
    return (rules,) if command in SEVERAL else rules


@pytest.mark.parametrize("command", RULED)
def test_every_command_names_its_rule_set_alike(command):
    default = parsed(command).rules
    assert default == (TRIO_TEMPO if command in SEVERAL else MARTINGALE)
    for typed in ("fibonacci", "FIBONACCI", "Fibonacci"):
        options = parsed(command, "--rules", typed)
        assert options.rules == one(command, FIBONACCI) and not getattr(options, "old_spellings", [])
    # the previous release's spellings, each with its note
    old = parsed(command, "--progression", "Fibonacci")
    assert old.rules == one(command, FIBONACCI)
    assert old.old_spellings == ["'--progression Fibonacci' is now '--rules fibonacci'"]
    if command not in LIVE_ONLY:
        assert parsed(command, "--rules", "simulator").rules == one(command, SIMULATED)
        assert parsed(command, "--rules", "Simulated").rules == one(command, SIMULATED)


@pytest.mark.parametrize("command", RULED)
def test_a_rule_set_the_command_does_not_know_is_refused_naming_the_choices(command, capsys):
    with pytest.raises(SystemExit) as stopped:
        parsed(command, "--rules", "roulette-magic")
    assert stopped.value.code == 2
    error = one_message(capsys.readouterr().err)
    expected = (names((*LIVE, *SYSTEMS)) if command in LIVE_ONLY else
                names(EVERY) if command in WITH_SYSTEMS else "simulated, martingale or fibonacci")
    assert error.endswith(f"argument --rules: expected {expected}{', or all' if command in SEVERAL else ''}, "
                          f"got 'roulette-magic'")


def test_several_rule_sets_and_all():
    assert parsed("compare", "--rules", "fibonacci", "simulated").rules == (FIBONACCI, SIMULATED)
    assert parsed("compare", "--rules", "all").rules == TRIO_TEMPO
    assert parsed("compare", "--rules", "fibonacci", "all").rules == (FIBONACCI, SIMULATED, MARTINGALE)
    assert parsed("compare", "--rules", "martingale", "Paroli").rules == (MARTINGALE, RULE_SETS["paroli"])
    assert parsed("compare", "--systems", "all").systems == SYSTEMS


@pytest.mark.parametrize("args, rules", [
    (["--rules", "live"], MARTINGALE),
    (["--rules", "live", "--progression", "Fibonacci"], FIBONACCI),
    (["--progression", "Fibonacci", "--rules", "live"], FIBONACCI),
    (["--rules", "simulator"], SIMULATED),
])
def test_backtests_earlier_rules_and_progression_still_read(args, rules):
    options = parsed("backtest", *args)
    assert options.rules == rules and options.old_spellings
