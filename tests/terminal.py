"""The command run on a pseudo-terminal of a given width, as a player sees it."""

import fcntl
import os
import pty
import select
import signal
import struct
import subprocess
import sys
import termios
from pathlib import Path


def run_in_terminal(args: list[str], cwd: Path, *, columns: int, interrupt_after: str | None = None,
                    result_shown: bool = True) -> tuple[int, str]:
    """Runs the command on a pseudo-terminal ``columns`` wide; sends Ctrl-C once ``interrupt_after`` shows.
    With ``result_shown`` false its standard output goes nowhere, so that only what it shows beside the result
    (progress, messages) reaches the terminal. Answers the exit status and all it wrote to the terminal."""
    leader, follower = pty.openpty()
    fcntl.ioctl(follower, termios.TIOCSWINSZ, struct.pack("HHHH", 24, columns, 0, 0))
    child = subprocess.Popen([sys.executable, "-m", "tabletop", *args], cwd=cwd, stdin=follower,
                             stdout=follower if result_shown else subprocess.DEVNULL, stderr=follower,
                             close_fds=True)
    os.close(follower)
    shown = b""
    interrupted = False
    try:
        while True:
            ready, _, _ = select.select([leader], [], [], 120)
            assert ready, f"no output for 120 s: {shown!r}"
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the child closed the terminal
                break
            if not chunk:
                break
            shown += chunk
            if interrupt_after and not interrupted and interrupt_after.encode() in shown:
                child.send_signal(signal.SIGINT)
                interrupted = True
    finally:
        os.close(leader)
        status = child.wait(timeout=120)
    return status, shown.decode()
