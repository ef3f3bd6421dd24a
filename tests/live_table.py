"""A scripted casino table on the recording host, and readers of a live run's log.

The table keeps a history of winning numbers (position 1 the latest); every
time the run asks whether the bet window has closed, the next scripted result
is spun and becomes position 1. Tests that need exact history reads script
`result_check` directly instead.
"""
from __future__ import annotations

from recording_host import Host

RESTRICTED_CASINO_KEY = "restricted_casino"
SENDER_ADDRESS = "reports@trio-tempo.example"

# Streets 6, 2, 3, 7, 11, 1, 4, 5, 10, 12, 9, 8, 2.
HISTORY = (17, 5, 8, 20, 33, 2, 11, 14, 29, 35, 26, 23, 4)


class Halt(Exception):
    """Raised by a scripted answer to end a run where the test has seen enough."""


def settled(spins: int) -> list:
    """bet_time_closed answers: `spins` settled spins, then the run is halted."""
    return [True] * spins + [Halt()]


def number_in(street: int) -> int:
    return 3 * street - 1


class ScriptedTable:
    def __init__(self, host: Host, *, results=(), history=HISTORY, street_max=100, dozen_max=1500) -> None:
        self.history = list(history)
        self.results = list(results)
        host.answer(
            max_bets=[[100, 200, street_max, 400, 600, dozen_max]],
            is_light=False,
            can_I_bet=True,
            bet_time_closed=self.spin,
            result_check=lambda casino, table, position: self.history[position - 1],
            find_best_combination=lambda casino, table, currency, amount, version: {amount: 1},
            optimize_bet_placement="Old way",
            format_time=lambda seconds: f"{seconds} s",
        )

    def spin(self, casino, table) -> bool:
        assert self.results, "the run went on past the scripted spins"
        self.history.insert(0, self.results.pop(0))
        return True


RUN = dict(casino="casino", table="table 7", currency="EUR", base_unit=1, initial_balance=100, goal=10,
           max_loss=50, number="Martingale", to_addr="player@example.com", version="v7", liveStats=False)


def play(strategy, **changes):
    return strategy.Trio_Tempo_Strategy(**{**RUN, **changes})


def iterations(host: Host) -> list[list[tuple]]:
    """The calls of each spin-loop iteration, split at the stop test's table
    maximums (the first max_bets call belongs to the set-up)."""
    calls = host.log.simple()
    starts = [i for i, call in enumerate(calls) if call[0] == "Spin_Pilot.max_bets"][1:]
    return [calls[a:b] for a, b in zip(starts, starts[1:] + [len(calls)])]


def bets(iteration: list[tuple]) -> list[tuple]:
    """What an iteration placed: its calls after the betting check and the
    chart point, up to the 1 s wait that starts the settling."""
    start = 2
    while iteration[start][0].startswith("chart."):
        start += 1
    end = iteration.index(("sleep", 1))
    return iteration[start:end]


def balance_series(host: Host) -> list:
    return host.log.of("Spin_Pilot.save_balance")[1].args[0]


def streets_clicked(calls: list[tuple]) -> list:
    return [call[3] for call in calls if call[0] == "Spin_Pilot.click_on_triple"]
