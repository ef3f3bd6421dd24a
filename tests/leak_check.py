"""Detects reference and memory leaks by calling something many times."""
import gc
import sys
import tracemalloc


def _measure():
    gc.collect()
    return sys.getallocatedblocks()


def assert_no_leak(action, *, rounds: int = 5, calls: int = 200, tolerance_blocks: int = 50) -> None:
    """Calls `action` rounds x calls times; after a warm-up round neither the
    interpreter's allocated blocks nor traced memory may keep growing."""
    for _ in range(calls):
        action()
    tracemalloc.start()
    try:
        blocks_before = _measure()
        memory_before = tracemalloc.get_traced_memory()[0]
        for _ in range(rounds):
            for _ in range(calls):
                action()
        blocks_after = _measure()
        memory_after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    growth = blocks_after - blocks_before
    assert growth <= tolerance_blocks, f"{growth} blocks more after {rounds * calls} calls"
    assert memory_after - memory_before <= 64 * tolerance_blocks, (
        f"{memory_after - memory_before} bytes more after {rounds * calls} calls")


def raising(function, *args, **kwargs):
    """An action that calls function and swallows the exception it raises."""
    def action():
        try:
            function(*args, **kwargs)
        except Exception:
            pass
    return action
