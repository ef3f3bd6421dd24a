"""The simulated run as the interpreter plays it, line for line.

Used as the oracle for the native kernels: same arguments, same generator,
same answer and the same generator state afterwards.
"""

import random


def Trio_Tempo_Simulator(base_unit, initial_balance, goal, max_loss, rng=random):
    initial_balance = round(initial_balance, 2)
    last_balance = initial_balance
    balance = initial_balance
    max_loss = round(max_loss, 2)
    goal = round(goal, 2)
    bet_amount = round(base_unit, 2)
    level = 1
    winning_numbers = list(range(1, 19))

    while (balance >= initial_balance - max_loss + round(bet_amount, 2)
           and balance < initial_balance + goal):
        if 1 <= level <= 6:
            winning_numbers = list(range(1, 3 * level + 1))
        else:
            winning_numbers = list(range(1, 19))

        balance = balance - round(bet_amount, 2)
        balance = round(balance, 2)

        result = rng.randint(0, 36)

        if result in winning_numbers:
            if level < 6:
                balance += 12 * round(bet_amount / level, 2)
            if level == 6:
                balance += 12 * round(bet_amount / 6, 2)
                bet_amount = round(base_unit, 2)
            elif level > 6:
                balance += 12 * round(bet_amount / 6, 2)
                bet_amount = round(base_unit, 2)
            balance = round(balance, 2)
            if balance >= round(last_balance, 2):
                last_balance = round(balance, 2)
                bet_amount = round(base_unit, 2)
                level = 1
        else:
            level += 1
            if level <= 4:
                bet_amount = round(level * base_unit, 2)
            elif level == 5:
                bet_amount = round(10 * base_unit, 2)
            elif level == 6:
                bet_amount = round(24 * base_unit, 2)
            if level > 6:
                bet_amount = round(2 * bet_amount, 2)

    if balance >= initial_balance + goal:
        return "yes"
    return "no"


def Trio_Tempo_Percentage(base_unit, initial_balance, goal, max_loss, rng=random):
    result = 0
    repetition = 1000
    for _ in range(repetition):
        result += Trio_Tempo_Simulator(base_unit, initial_balance, goal, max_loss, rng) == "yes"
    return round(result * 100 / repetition, 2)
