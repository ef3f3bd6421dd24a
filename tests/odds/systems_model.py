"""The classic systems written out in plain Python, and their exact odds in fractions.

Each system's rules are transcribed here from their usual statement, apart
from the native table: a state is (balance, what the progression keeps), the
money is the interpreter's round(x, 2), and the chances are fractions of 37,
solved by plain Gaussian elimination over every playing state.
"""

from fractions import Fraction

RED_CHANCE = Fraction(18, 37)
STREET_CHANCE = Fraction(3, 37)


def fib(position):
    a, b = 1, 1
    for _ in range(position - 2):
        a, b = b, a + b
    return b


# name: (chance of a hit, paid back per unit on a hit, start, units(state), after hit, after miss)
def _line_stake(line):
    return line[0] + line[-1] if len(line) > 1 else line[0]


def _labouchere_hit(line, start):
    rest = line[1:-1] if len(line) > 2 else ()
    return rest or start


def _oscar_hit(state):
    stake, result = state
    won = result + stake
    return (1, 0) if won >= 1 else (min(stake + 1, 1 - won), won)


def rules(name, line=(1, 2, 3, 4)):
    line = tuple(line)
    return {
        "flat-red": (RED_CHANCE, 2, (), lambda s: 1, lambda s: s, lambda s: s),
        "flat-street": (STREET_CHANCE, 12, (), lambda s: 1, lambda s: s, lambda s: s),
        "martingale-red": (RED_CHANCE, 2, 0, lambda k: 2**k, lambda k: 0, lambda k: k + 1),
        "dalembert": (RED_CHANCE, 2, 1, lambda u: u, lambda u: max(1, u - 1), lambda u: u + 1),
        "fibonacci-red": (RED_CHANCE, 2, 1, fib, lambda i: max(1, i - 2), lambda i: i + 1),
        "labouchere": (RED_CHANCE, 2, line, _line_stake, lambda held: _labouchere_hit(held, line),
                       lambda held: held + (_line_stake(held),)),
        "paroli": (RED_CHANCE, 2, 0, lambda w: 2**w, lambda w: 0 if w == 2 else w + 1, lambda w: 0),
        "oscars-grind": (RED_CHANCE, 2, (1, 0), lambda s: s[0], _oscar_hit, lambda s: (s[0], s[1] - s[0])),
    }[name]


# The numbers each system's bet covers: red, or the first street.
RED_NUMBERS = frozenset((1, 3, 5, 7, 9, 12, 14, 16, 18, 19, 21, 23, 25, 27, 30, 32, 34, 36))
COVERED = {"flat-street": frozenset((1, 2, 3))}


def covers(name, number):
    return number in COVERED.get(name, RED_NUMBERS)


def units_staked(name, hits, line=(1, 2, 3, 4)):
    """The base units each spin stakes, spin after spin, for the hits (True) and misses in ``hits``."""
    _, _, state, units, after_hit, after_miss = rules(name, line)
    staked = []
    for hit in hits:
        staked.append(units(state))
        state = after_hit(state) if hit else after_miss(state)
    return staked


def exact_odds(name, base_unit, initial_balance, goal, max_loss, table_limit=None, line=(1, 2, 3, 4)):
    """(P(goal), P(loss limit), P(table limit), expected spins) as fractions."""
    chance, paid, start, units, after_hit, after_miss = rules(name, line)
    initial, goal, max_loss = round(initial_balance, 2), round(goal, 2), round(max_loss, 2)

    def end(balance, state):
        stake = round(units(state) * base_unit, 2)
        if balance >= initial + goal:
            return 0
        if not balance >= (initial - max_loss) + stake:
            return 1
        if table_limit is not None and not stake <= table_limit:
            return 2
        return None

    # Every playing state, and where its spin leads.
    index, moves, todo = {}, [], [(initial, start)]
    while todo:
        node = todo.pop()
        if node in index or end(*node) is not None:
            continue
        index[node] = len(moves)
        balance, state = node
        stake = round(units(state) * base_unit, 2)
        lost = round(balance - stake, 2)
        hit = (round(lost + paid * stake, 2), after_hit(state))
        miss = (lost, after_miss(state))
        moves.append((hit, miss))
        todo += [hit, miss]
    if (initial, start) not in index:
        ends = [Fraction(0)] * 3
        ends[end(initial, start)] = Fraction(1)
        return (*ends, Fraction(0))
    # x = P x + r, four right-hand sides (columns n to n + 3: the three ends and the spins); sparse rows.
    n = len(moves)
    rows = []
    for i, (hit, miss) in enumerate(moves):
        row = {i: Fraction(1), n + 3: Fraction(1)}
        for node, p in ((hit, chance), (miss, 1 - chance)):
            column = index[node] if node in index else n + end(*node)
            row[column] = row.get(column, 0) + (-p if node in index else p)
        rows.append(row)
    for col in range(n):
        pivot = next(r for r in range(col, n) if rows[r].get(col, 0) != 0)
        rows[col], rows[pivot] = rows[pivot], rows[col]
        head = rows[col]
        for r in range(n):
            f = rows[r].get(col, 0)
            if r != col and f != 0:
                f /= head[col]
                for k, v in head.items():
                    rows[r][k] = rows[r].get(k, 0) - f * v
    first = index[(initial, start)]
    return tuple(rows[first].get(n + k, 0) / rows[first][first] for k in range(4))
