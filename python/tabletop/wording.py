"""How the messages say a count and quote outside text."""

from __future__ import annotations


def counted(number: int, noun: str) -> str:
    """A count and its noun as a reader says it: "1 spin", "2 spins"."""
    return f"{number} {noun}" if number == 1 else f"{number} {noun}s"


QUOTED = 40  # characters of outside text that a message quotes, at most


def quoted(text: str) -> str:
    """``text`` in quotes as ``repr`` gives it, cut to ``QUOTED`` characters: a message stays one short line
    whatever it quotes."""
    return repr(text) if len(text) <= QUOTED else repr(text[:QUOTED]) + f"... ({len(text)} characters)"
