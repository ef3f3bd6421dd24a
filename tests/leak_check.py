"""Detects reference and memory leaks by calling something many times."""
import ctypes
import gc
import sys
import tracemalloc


class _MallocInfo(ctypes.Structure):
    _fields_ = [(name, ctypes.c_size_t) for name in (
        "arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks", "fordblks", "keepcost")]


def _native_heap_reader():
    """Bytes the C library's allocator has handed out and not got back, where
    it can tell (glibc); memory our C++ allocates outside the interpreter's
    allocators shows only here."""
    if not sys.platform.startswith("linux"):
        return None
    try:
        mallinfo2 = ctypes.CDLL(None).mallinfo2
    except (OSError, AttributeError):
        return None
    mallinfo2.restype = _MallocInfo
    mallinfo2.argtypes = []

    def in_use():
        info = mallinfo2()
        # tracemalloc keeps its own traces in that heap too.
        return info.uordblks + info.hblkhd - tracemalloc.get_tracemalloc_memory()
    return in_use


_native_heap = _native_heap_reader()
HEAP_NOISE = 64 * 1024


def _measure():
    gc.collect()
    # The interpreter's attribute cache keeps a reference to each name it
    # caches, also to names made afresh for one lookup (an attribute asked for
    # by a C string, as the interpreter's text files do for their codecs):
    # some hundreds of such small strings come and go with what the cache
    # holds at the time.
    sys._clear_type_cache()
    return sys.getallocatedblocks(), tracemalloc.get_traced_memory()[0], _native_heap() if _native_heap else 0


def assert_no_leak(action, *, rounds: int = 5, calls: int = 200, tolerance_blocks: int = 50,
                   tolerance_bytes: int | None = None) -> None:
    """Calls `action` calls times to warm up, then rounds x calls times; the
    interpreter's allocated blocks, its traced memory (by default 64 bytes a
    block of tolerance) and the process's heap may not grow beyond noise.

    The interpreter's free lists and caches fill up now and then and settle,
    whereas what a call loses is lost again at every call: growth beyond
    noise fails only when a second measurement, right after, shows it too.
    The warm-up runs traced already, so that the entries those caches replace
    later were traced when they went in."""
    if tolerance_bytes is None:
        tolerance_bytes = 64 * tolerance_blocks
    tracemalloc.start()
    try:
        for _ in range(calls):
            action()
        for _attempt in range(2):
            before = _measure()
            for _ in range(rounds * calls):
                action()
            blocks, memory, heap = (after - start for start, after in zip(before, _measure()))
            heap -= max(memory, 0)
            # The heap also holds what the interpreter's allocators take from
            # it, and the C library's allocator moves it by some tens of
            # kilobytes as it splits and merges its chunks; 64 bytes lost at
            # each of the default 1000 calls stand out of that.
            if blocks <= tolerance_blocks and memory <= tolerance_bytes and heap <= HEAP_NOISE:
                return
    finally:
        tracemalloc.stop()
    done = f"after {rounds * calls} calls, twice"
    assert blocks <= tolerance_blocks, f"{blocks} blocks more {done}"
    assert memory <= tolerance_bytes, f"{memory} bytes more {done}"
    assert heap <= HEAP_NOISE, f"{heap} bytes more on the process's heap {done}"


def raising(function, *args, **kwargs):
    """An action that calls function and swallows the exception it raises."""
    def action():
        try:
            function(*args, **kwargs)
        except Exception:
            pass
    return action
