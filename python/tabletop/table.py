"""A simulated European roulette table: wheel, betting window, chip ledger, bankroll.

Money is kept in integer cents throughout (see ``money``). Chips placed are
debited from the bankroll *when they are placed* (as at a real table: the chips
leave the player's balance as they go down), and a winning street's payout
(11 to 1 plus the stake returned, 12 times the chips on it) is credited when
the spin is settled. So, while the strategy follows its own rules:

- before a spin, ``staked`` equals the stake the strategy charges for it, and
  ``bankroll`` equals the strategy's balance after that charge;
- after every settled spin, ``bankroll`` equals the strategy's balance.

Like a real table it refuses (``StakeRefusedError``) chips that would put
more than its street maximum on a street or that the bankroll does not cover:
it gives no credit.

The betting window runs on a clock: open for ``open_seconds``, then closed for
``closed_seconds``; the spin is drawn and settled at the moment the window
closes and the layout is cleared (the cleared layout is what repeat places
again). The table catches up with its clock at the start of every operation,
so a strategy sleeping across a boundary sees the spins that happened.
"""

from __future__ import annotations

import random
from collections import deque
from collections.abc import Callable, Iterable, Iterator, Sequence
from dataclasses import dataclass, field
from numbers import Real
from pathlib import Path

from .chips import ChipBreakdownError, cheapest_plan, greedy_breakdown, plain_presses
from .clock import Clock, VirtualClock
from .money import Cents, format_cents, from_cents, to_cents
from .run_records import ReportWriter, format_time
from .wording import counted

WHEEL_NUMBERS = 37  # European wheel: 0 to 36
STREETS = range(1, 13)
STREET_RETURN = 12  # 11 to 1 plus the stake returned
HISTORY_SEED_LENGTH = 13  # positions the strategy reads from the start

DEFAULT_CHIPS: tuple[float, ...] = (0.1, 0.5, 1, 2, 5, 10, 25, 100, 500)
# straight, split, street, corner, six line, dozen/column, even chance
DEFAULT_MAX_BETS: tuple[float, ...] = (100.0, 200.0, 300.0, 400.0, 600.0, 1500.0, 3000.0)
DEFAULT_BASE_UNITS: tuple[float, ...] = (0.1, 0.2, 0.5, 1.0, 2.0, 5.0)


class TableError(RuntimeError):
    """A click the table cannot take."""


class BettingClosedError(TableError):
    """Chips clicked while the betting window is closed."""


class RecordingExhausted(TableError):
    """A table replaying recorded numbers has none left to spin."""


class StakeRefusedError(TableError):
    """Chips the table refuses: above its street maximum, or beyond the bankroll (it gives no credit)."""


def street_of(number: int) -> int | None:
    return (number - 1) // 3 + 1 if 1 <= number <= 36 else None


@dataclass(frozen=True)
class SettledSpin:
    """One spin of the wheel, settled. Amounts in cents; the float properties in currency units."""

    number: int  # spins drawn since the table was set up (the 13 seeded ones not counted)
    result: int
    street: int | None  # street of the result, None for 0
    staked_cents: Cents
    payout_cents: Cents  # 12 x the chips on the winning street, 0 otherwise
    bankroll_cents: Cents  # after the payout
    layout_cents: dict[int, Cents] = field(default_factory=dict)  # street -> chips in cents, as settled
    time: float = 0.0  # clock time of the close

    @property
    def layout(self) -> dict[int, float]:
        return {street: from_cents(cents) for street, cents in self.layout_cents.items()}

    @property
    def staked(self) -> float:
        return from_cents(self.staked_cents)

    @property
    def payout(self) -> float:
        return from_cents(self.payout_cents)

    @property
    def bankroll(self) -> float:
        return from_cents(self.bankroll_cents)

    @property
    def net_cents(self) -> Cents:
        return self.payout_cents - self.staked_cents

    def progress_line(self) -> str:
        streets = ",".join(str(street) for street in sorted(self.layout)) or "-"
        return (
            f"spin {self.number:5d}  result {self.result:2d}  streets {streets:<17}"
            f"  staked {format_cents(self.staked_cents):>10}  paid {format_cents(self.payout_cents):>10}"
            f"  bankroll {format_cents(self.bankroll_cents):>11}"
        )


Observer = Callable[[SettledSpin], None]


def _chip_cents(values: Iterable[Real]) -> tuple[Cents, ...]:
    chips = tuple(sorted({to_cents(value) for value in values}, reverse=True))
    if not chips or chips[-1] <= 0:
        raise ValueError("chip denominations must be positive and at least one")
    return chips


class Table:
    """One roulette table of the stand-in host.

    Scripting for tests: append to ``can_i_bet_answers``,
    ``bet_time_closed_answers`` or ``is_light_answers`` (deques of bools,
    consumed one per call); a scripted True behaves as the unscripted call
    (waits, then True), a scripted False is answered at once and changes
    nothing. ``scheduled_results`` (a deque of 0-36) fixes the next draws;
    when it is empty the table's own ``random.Random(seed)`` draws, or, with
    ``recorded_only`` (a replay of recorded numbers), the table raises
    ``RecordingExhausted``.
    """

    def __init__(
        self,
        initial_balance: Real = 1000,
        *,
        seed: int | None = 0,
        clock: Clock | None = None,
        chips: Iterable[Real] = DEFAULT_CHIPS,
        max_bets: Sequence[Real] = DEFAULT_MAX_BETS,
        base_units: Sequence[Real] = DEFAULT_BASE_UNITS,
        open_seconds: float = 15.0,
        closed_seconds: float = 5.0,
        late_bet_margin: float = 3.0,
        output_dir: str | Path = "out",
        history: Sequence[int] | None = None,
        results: Iterable[int] = (),
        strict_chips: bool = True,
        recorded_only: bool = False,
    ) -> None:
        if open_seconds <= 0 or closed_seconds <= 0:
            raise ValueError("open_seconds and closed_seconds must be positive")
        if not 0 <= late_bet_margin < open_seconds:
            raise ValueError("late_bet_margin must be at least 0 and shorter than open_seconds")
        self.clock: Clock = clock if clock is not None else VirtualClock()
        self._rng = random.Random(seed)
        self.chips = chips
        self.max_bets = max_bets
        self.base_units = base_units
        self.open_seconds = float(open_seconds)
        self.closed_seconds = float(closed_seconds)
        self.late_bet_margin = float(late_bet_margin)
        self.strict_chips = strict_chips
        self.recorded_only = recorded_only
        self.reports = ReportWriter(output_dir)

        self.initial_balance_cents: Cents = to_cents(initial_balance, exact=False)
        self.bankroll_cents: Cents = self.initial_balance_cents
        self._layout: dict[int, Cents] = {}
        self._last_layout: dict[int, Cents] = {}
        self._selected_chip: Cents | None = None

        self.scheduled_results: deque[int] = deque()
        # A sequence is scheduled at once; any other iterable (a recording
        # read as it is played) is drawn from one number a spin.
        self._results: Iterator[int] = iter(())
        if isinstance(results, Sequence):
            for result in results:
                self.schedule_result(result)
        else:
            self._results = iter(results)
        self._history: list[int] = self._seed_history(history)  # oldest first
        self.spin_number = 0
        self.settled: list[SettledSpin] = []
        self._observers: list[Observer] = []

        self.can_i_bet_answers: deque[bool] = deque()
        self.bet_time_closed_answers: deque[bool] = deque()
        self.is_light_answers: deque[bool] = deque()
        self.light = False  # answer of is_light once its script is used up
        self.muted = False
        self.messages_spoken = 0
        self.presses: dict[str, int] = {"select": 0, "street": 0, "repeat": 0, "double": 0}

        self.is_open = True
        self._next_change = self.clock.time() + self.open_seconds

    # ----------------------------------------------------------- configuration
    @property
    def chips(self) -> list[float]:
        """Chip denominations, largest first."""
        return [from_cents(chip) for chip in self._chips]

    @chips.setter
    def chips(self, values: Iterable[Real]) -> None:
        self._chips = _chip_cents(values)

    @property
    def max_bets(self) -> list[float]:
        return list(self._max_bets)

    @max_bets.setter
    def max_bets(self, values: Sequence[Real]) -> None:
        values = list(values)
        if len(values) < 6:
            raise ValueError("max_bets needs at least six maximums (index 2: street, index 5: dozen)")
        self._max_bets = values

    @property
    def base_units(self) -> list[float]:
        return list(self._base_units)

    @base_units.setter
    def base_units(self, values: Sequence[Real]) -> None:
        self._base_units = list(values)

    # ------------------------------------------------------------------ money
    @property
    def bankroll(self) -> float:
        return from_cents(self.bankroll_cents)

    @property
    def initial_balance(self) -> float:
        return from_cents(self.initial_balance_cents)

    @property
    def staked_cents(self) -> Cents:
        return sum(self._layout.values())

    @property
    def staked(self) -> float:
        return from_cents(self.staked_cents)

    @property
    def layout(self) -> dict[int, float]:
        """Chips on the table now: street -> amount."""
        return {street: from_cents(cents) for street, cents in sorted(self._layout.items())}

    @property
    def last_layout(self) -> dict[int, float]:
        """Chips that were on the table at the last settled spin (what repeat places)."""
        return {street: from_cents(cents) for street, cents in sorted(self._last_layout.items())}

    @property
    def selected_chip(self) -> float | None:
        return None if self._selected_chip is None else from_cents(self._selected_chip)

    # -------------------------------------------------------------- observers
    def add_observer(self, observer: Observer) -> None:
        """Call ``observer(settled_spin)`` after every settled spin."""
        self._observers.append(observer)

    def remove_observer(self, observer: Observer) -> None:
        self._observers.remove(observer)

    # ------------------------------------------------------------------ wheel
    def schedule_result(self, result: int) -> None:
        if not isinstance(result, int) or not 0 <= result < WHEEL_NUMBERS:
            raise ValueError(f"a result is a whole number 0 to 36, not {result!r}")
        self.scheduled_results.append(result)

    def _draw(self) -> int:
        if self.scheduled_results:
            return self.scheduled_results.popleft()
        for result in self._results:
            self.schedule_result(result)
            return self.scheduled_results.popleft()
        if self.recorded_only:
            raise RecordingExhausted(f"the recording ran out after {counted(self.spin_number, 'spin')}")
        return self._rng.randrange(WHEEL_NUMBERS)

    def _seed_history(self, history: Sequence[int] | None) -> list[int]:
        given = list(history or [])  # position 1 first
        for number in given:
            if not isinstance(number, int) or not 0 <= number < WHEEL_NUMBERS:
                raise ValueError(f"a history number is a whole number 0 to 36, not {number!r}")
        older = [self._rng.randrange(WHEEL_NUMBERS) for _ in range(HISTORY_SEED_LENGTH - len(given))]
        return list(reversed(given + older))

    @property
    def history(self) -> list[int]:
        """Winning numbers, position 1 (the latest) first."""
        return list(reversed(self._history))

    def result_check(self, position: int) -> int:
        self._catch_up()
        if isinstance(position, bool) or not isinstance(position, int):
            raise TypeError(f"history position must be an int, not {type(position).__name__}")
        if not 1 <= position <= len(self._history):
            raise IndexError(f"history position {position} outside 1..{len(self._history)}")
        return self._history[-position]

    # --------------------------------------------------------- betting window
    @property
    def next_change(self) -> float:
        """Clock time at which the window next closes (when open) or opens (when closed)."""
        return self._next_change

    def _catch_up(self) -> None:
        now = self.clock.time()
        while now >= self._next_change:
            if self.is_open:
                self.is_open = False
                self._settle(at=self._next_change)
                self._next_change += self.closed_seconds
            else:
                self.is_open = True
                self._next_change += self.open_seconds

    def _wait_for_change(self) -> None:
        self.clock.sleep_until(self._next_change)
        self._catch_up()

    def can_i_bet(self) -> bool:
        """Wait until the table takes bets (with ``late_bet_margin`` seconds left at least); True."""
        self._catch_up()
        if self.can_i_bet_answers and not self.can_i_bet_answers.popleft():
            return False
        while not self.is_open or self._next_change - self.clock.time() < self.late_bet_margin:
            self._wait_for_change()
        return True

    def bet_time_closed(self) -> bool:
        """Wait until the window closes (the spin is drawn and settled then); True."""
        self._catch_up()
        if self.bet_time_closed_answers and not self.bet_time_closed_answers.popleft():
            return False
        while self.is_open:
            self._wait_for_change()
        return True

    def spin_now(self) -> SettledSpin:
        """Advance the clock to the next close and answer the spin settled there (for tests and tools)."""
        self._catch_up()
        settled_before = self.spin_number
        while self.spin_number == settled_before:
            self._wait_for_change()
        return self.settled[settled_before]

    def _settle(self, at: float) -> None:
        result = self._draw()
        street = street_of(result)
        staked = self.staked_cents
        payout = STREET_RETURN * self._layout.get(street, 0) if street is not None else 0
        self.bankroll_cents += payout
        self._history.append(result)
        self.spin_number += 1
        record = SettledSpin(
            number=self.spin_number,
            result=result,
            street=street,
            staked_cents=staked,
            payout_cents=payout,
            bankroll_cents=self.bankroll_cents,
            layout_cents=dict(sorted(self._layout.items())),
            time=at,
        )
        self._last_layout = dict(self._layout)
        self._layout = {}
        self.settled.append(record)
        for observer in list(self._observers):
            observer(record)

    # ------------------------------------------------------------ chip ledger
    def _require_open(self, what: str) -> None:
        self._catch_up()
        if not self.is_open:
            raise BettingClosedError(f"{what} while betting is closed (spin {self.spin_number + 1})")

    def select_chip(self, value: Real) -> None:
        """Select a chip denomination for the street clicks that follow (allowed at any time)."""
        self._catch_up()
        self.presses["select"] += 1
        chip = to_cents(value)
        if chip not in self._chips:
            raise TableError(f"no chip of {value!r} on this table (chips: {self.chips})")
        self._selected_chip = chip

    def place_on_street(self, street: int) -> None:
        """Put one chip of the selected value on ``street`` (1 to 12)."""
        if isinstance(street, bool) or not isinstance(street, int) or street not in STREETS:
            raise ValueError(f"a street is a whole number 1 to 12, not {street!r}")
        self._require_open("chip placed")
        if self._selected_chip is None:
            raise TableError("chip placed before any chip was selected")
        self.presses["street"] += 1
        self._add(street, self._selected_chip)

    def repeat(self) -> None:
        """Place again, on top of what lies on the table, the chips of the last settled spin."""
        self._require_open("repeat pressed")
        self.presses["repeat"] += 1
        for street, cents in self._last_layout.items():
            self._add(street, cents)

    def double(self) -> None:
        """Double every chip on the table."""
        self._require_open("double pressed")
        self.presses["double"] += 1
        for street, cents in list(self._layout.items()):
            self._add(street, cents)

    @property
    def street_limit_cents(self) -> Cents:
        """The table's maximum on one street (index 2 of ``max_bets``), in cents."""
        return to_cents(self._max_bets[2], exact=False)

    def _add(self, street: int, cents: Cents) -> None:
        # Debited when placed, as at a real table, which also refuses chips
        # past its maximum or beyond what the player holds.
        on_street = self._layout.get(street, 0) + cents
        if on_street > self.street_limit_cents:
            raise StakeRefusedError(
                f"the table refuses {format_cents(on_street)} on street {street}: "
                f"its street maximum is {format_cents(self.street_limit_cents)}")
        if cents > self.bankroll_cents:
            raise StakeRefusedError(
                f"the table refuses {format_cents(cents)} more on street {street}: "
                f"{format_cents(self.bankroll_cents)} left in the bankroll, and it gives no credit")
        self._layout[street] = on_street
        self.bankroll_cents -= cents

    # -------------------------------------------------------- chip arithmetic
    def find_best_combination(self, amount: Real) -> dict[float, int]:
        """The amount in chips, greedily, largest first: {chip value: count}.

        An amount the greedy breakdown cannot build exactly raises
        ``ChipBreakdownError`` (a ValueError) when ``strict_chips`` is true
        (default); otherwise the part it can build is answered and the rest is
        dropped. An amount with a fraction of a cent always raises ValueError.
        """
        counts, remainder = greedy_breakdown(to_cents(amount), self._chips)
        if remainder and self.strict_chips:
            raise ChipBreakdownError(
                f"{amount!r} cannot be built from the chips {self.chips} greedily "
                f"({format_cents(remainder)} left over)"
            )
        return {from_cents(chip): count for chip, count in counts.items()}

    def optimize_bet_placement(self, n_streets: int, stake: Real) -> str | tuple[list[float], list[int]]:
        """A plan of chips and double presses building ``stake / n_streets`` on each of n streets.

        Answers ``(bets, doubles)``, equally long: for each i, bets[i] (a chip
        value, never 0 here) is placed once on every street, then double is
        pressed doubles[i] times. The plan has the fewest presses (selections +
        street clicks + doubles) of all such plans, and is answered only when
        it needs strictly fewer presses than the "Old way" (one selection per
        chip value of the greedy breakdown, one click per chip per street);
        otherwise, and when the per-street amount is not a whole number of
        cents or not positive, the answer is "Old way".
        """
        if isinstance(n_streets, bool) or not isinstance(n_streets, int) or n_streets <= 0:
            raise ValueError(f"n_streets must be a positive int, not {n_streets!r}")
        per_street, leftover = divmod(to_cents(stake, exact=False), n_streets)
        if leftover or per_street <= 0:
            return "Old way"
        counts, remainder = greedy_breakdown(per_street, self._chips)
        old_way = plain_presses(counts, n_streets) if not remainder else float("inf")
        plan = cheapest_plan(per_street, self._chips, n_streets, below=old_way)  # type: ignore[arg-type]
        if plan is None:
            return "Old way"
        return [from_cents(bet) for bet in plan.bets], list(plan.doubles)

    # ------------------------------------------------------ the rest of the host
    def is_light(self) -> bool:
        if self.is_light_answers:
            return bool(self.is_light_answers.popleft())
        return self.light

    def mute(self) -> None:
        self.muted = True

    def speak_message(self) -> None:
        self.messages_spoken += 1

    @staticmethod
    def format_time(seconds: int | float) -> str:
        return format_time(seconds)

    def get_base_units(self) -> list[float]:
        return self.base_units
