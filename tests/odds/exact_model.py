"""The run's rules written out in plain Python, and their exact odds in fractions.

A state is everything the run keeps between spins: balance, last high, stake,
level, Fibonacci position, how many streets are bet and the sixth-street
flag. The arithmetic is the interpreter's own (floats, round(x, 2)), so the
states are the ones the run really passes through; the probabilities are
fractions of 37, so the odds come out exact.
"""

from dataclasses import dataclass
from fractions import Fraction

SIMULATOR, MARTINGALE, FIBONACCI = None, "Martingale", "Fibonacci"


def fibo(n):
    a, b = 1, 1
    for _ in range(n - 2):
        a, b = b, a + b
    return b if n > 1 else a


@dataclass(frozen=True)
class State:
    balance: float
    last_balance: float
    bet_amount: float
    level: int
    fibo_index: int = 4
    streets: int = 0          # streets bet before this spin's stage
    add_sixth_street: bool = True


class Rules:
    def __init__(self, base_unit, initial_balance, goal, max_loss, progression=SIMULATOR, street_limit=None):
        self.base_unit = base_unit
        self.initial_balance = round(initial_balance, 2)
        self.goal = round(goal, 2)
        self.max_loss = round(max_loss, 2)
        self.progression = progression
        self.street_limit = street_limit

    def start(self):
        return State(self.initial_balance, self.initial_balance, round(self.base_unit, 2), 1)

    def stop(self, s):
        """None while the run goes on, else how it ended."""
        if not s.balance >= self.initial_balance - self.max_loss + round(s.bet_amount, 2):
            way = "loss_limit"
        elif not s.balance < self.initial_balance + self.goal:
            way = "goal"
        elif self.street_limit is not None and not round(s.bet_amount / 6, 2) <= self.street_limit:
            way = "street_limit"
        else:
            return None
        return "goal" if s.balance >= self.initial_balance + self.goal else way

    def covered(self, s):
        """Streets this spin covers (after its stage has added one, if it does)."""
        if self.progression is SIMULATOR:
            return min(s.level, 6)
        if s.level <= 5 or (s.level == 6 and s.add_sixth_street):
            return min(s.streets + 1, 12)
        return s.streets

    def spin(self, s, number=Fraction):
        """(probability, next state) for a hit and for a miss."""
        covered = self.covered(s)
        u = self.base_unit
        balance = round(s.balance - round(s.bet_amount, 2), 2)
        bet, level, index, sixth = s.bet_amount, s.level, s.fibo_index, s.add_sixth_street
        fib = self.progression == FIBONACCI

        # hit
        hit_bet, hit_index, hit_sixth = bet, index, sixth
        if level < 6:
            credit = 12 * round(bet / level, 2)
        else:
            credit = 12 * round(bet / 6, 2)
            if fib:
                hit_index -= 1
                hit_bet = round(fibo(hit_index) * 6 * u, 2)
                if level == 6:
                    hit_sixth = False
            else:
                hit_bet = round(u, 2)
        hit_balance = round(balance + credit, 2)
        if hit_balance >= round(s.last_balance, 2):
            hit = State(hit_balance, round(hit_balance, 2), round(u, 2), 1)
        else:
            hit = State(hit_balance, s.last_balance, hit_bet, level, hit_index, covered, hit_sixth)

        # miss
        level += 1
        if level <= 4:
            bet = round(level * u, 2)
        elif level == 5:
            bet = round(10 * u, 2)
        elif level == 6:
            if fib:
                index = 4
                bet = round(fibo(index) * 6 * u, 2)
            else:
                bet = round(24 * u, 2)
        if level > 6:
            if fib:
                index += 1
                bet = round(fibo(index) * 6 * u, 2)
            else:
                bet = round(2 * bet, 2)
        # Every level above 6 plays alike; keeping them apart would give a
        # run that loops an endless chain of states.
        miss = State(balance, s.last_balance, bet, min(level, 7), index, covered, sixth)

        chance = number(3 * covered) / 37
        return [(chance, hit), (1 - chance, miss)]


def cents(amount, number=Fraction):
    return number(repr(round(amount, 2)))


QUANTITIES = ("goal", "loss_limit", "street_limit", "spins", "staked", "net")


def exact_odds(rules, number=Fraction):
    """{quantity: fraction} for a run from the start: the probability of each
    way of ending, and the expected spins, total staked and net result.

    Each state playing a spin gives one equation, x_s = own_s + sum p * x_t;
    the system is solved by exact elimination, children before parents, so a
    run without loops costs one substitution per state and a run with loops
    (a new high equal to the old one, say) is solved just as exactly.
    With ``number=float`` the same elimination runs in floating point, for
    settings whose loops make the fractions grow too long.
    """
    zero, one = number(0), number(1)
    start = rules.start()
    start_balance = cents(rules.initial_balance, number)

    def end_value(s, way):
        value = dict.fromkeys(QUANTITIES, zero)
        value[way] = one
        value["net"] = cents(s.balance, number) - start_balance
        return value

    # Equations over the states that play a spin, in depth-first post-order.
    rows, order, seen = {}, [], set()
    stack = [(start, None)]
    while stack:
        s, successors = stack.pop()
        if successors is None:
            if s in seen:
                continue
            seen.add(s)
            way = rules.stop(s)
            if way is not None:
                rows[s] = ({}, end_value(s, way))
                order.append(s)
                continue
            successors = rules.spin(s, number)
            stack.append((s, successors))
            stack.extend((t, None) for _, t in successors if t not in seen)
            continue
        constant = dict.fromkeys(QUANTITIES, zero)
        constant["spins"] = one
        constant["staked"] = cents(s.bet_amount, number)
        coefficients = {}
        for p, t in successors:
            coefficients[t] = coefficients.get(t, 0) + p
        rows[s] = (coefficients, constant)
        order.append(s)

    # Eliminate each state from the rows that use it.
    users = {}
    for s, (coefficients, _) in rows.items():
        for t in coefficients:
            users.setdefault(t, set()).add(s)
    for s in order:
        coefficients, constant = rows[s]
        own = coefficients.pop(s, zero)
        users.get(s, set()).discard(s)
        scale = 1 / (1 - own)
        for t in coefficients:
            coefficients[t] *= scale
        for k in constant:
            constant[k] *= scale
        for r in users.pop(s, ()):
            r_coefficients, r_constant = rows[r]
            f = r_coefficients.pop(s)
            for t, c in coefficients.items():
                r_coefficients[t] = r_coefficients.get(t, 0) + f * c
                users.setdefault(t, set()).add(r)
            for k in r_constant:
                r_constant[k] += f * constant[k]
    values = {}
    for s in reversed(order):
        coefficients, constant = rows[s]
        values[s] = {k: constant[k] + sum(c * values[t][k] for t, c in coefficients.items()) for k in QUANTITIES}
    return values[start]


@dataclass
class Distributions:
    """A run's distributions, spin by spin, in fractions (balances in cents)."""

    final_balance: dict     # cents: probability, summed over the runs that ended
    survival: list          # P(still going after t spins)
    fan: list               # fan[t] = the balances at FAN_QUANTILES after t spins
    max_stake: dict         # cents of the largest stake placed (0 for none): probability
    stages: set             # (level, stake in cents) of every spin played


FAN_QUANTILES = (Fraction(5, 100), Fraction(25, 100), Fraction(50, 100), Fraction(75, 100), Fraction(95, 100))


def _quantiles(masses, quantiles=FAN_QUANTILES):
    """The smallest balance whose distribution function reaches each quantile."""
    total = sum(masses.values())
    ordered = sorted(masses.items())
    answers = []
    for q in quantiles:
        reached = 0
        for balance, mass in ordered:
            reached += mass
            if reached >= q * total:
                answers.append(balance)
                break
    return answers


def distributions(rules, cutoff=Fraction(1, 10**9), number=Fraction):
    """Follows every run spin by spin until those still going weigh less than ``cutoff``.

    With ``number=float`` the same sums run in floating point, for settings
    whose loops make the fractions grow too long."""
    finals, max_stakes, levels = {}, {}, set()
    survival, fan = [], []

    def end(s, top, mass):
        balance = int(cents(s.balance) * 100)
        finals[balance] = finals.get(balance, 0) + mass
        max_stakes[top] = max_stakes.get(top, 0) + mass

    going = {}
    start = rules.start()
    if rules.stop(start) is None:
        going[(start, 0)] = number(1)
    else:
        end(start, 0, number(1))
    while True:
        total = sum(going.values(), number(0))
        survival.append(total)
        balances = dict(finals)
        for (s, _), mass in going.items():
            balance = int(cents(s.balance) * 100)
            balances[balance] = balances.get(balance, 0) + mass
        fan.append(_quantiles(balances))
        if total < cutoff:
            break
        after = {}
        for (s, top), mass in going.items():
            levels.add((s.level, int(cents(s.bet_amount) * 100)))
            top = max(top, int(cents(s.bet_amount) * 100))
            for p, t in rules.spin(s, number):
                if rules.stop(t) is None:
                    after[(t, top)] = after.get((t, top), 0) + p * mass
                else:
                    end(t, top, p * mass)
        going = after
    return Distributions(finals, survival, fan, max_stakes, levels)
