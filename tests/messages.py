"""What the command says on standard error: messages folded between words to 80 columns."""

COLUMNS = 80


def messages(stderr: str) -> list[str]:
    """Each message, unfolded: a line that fits 80 columns, and those after it indented by two."""
    found: list[str] = []
    for line in stderr.splitlines():
        assert len(line) <= COLUMNS or " " not in line.strip(), line  # a path or a value too long for any line
        if line.startswith("  ") and found:
            found[-1] += " " + line[2:]
        else:
            found.append(line)
    return found


def one_message(stderr: str) -> str:
    """The one message on standard error, unfolded."""
    said = messages(stderr)
    assert len(said) == 1, stderr
    return said[0]
