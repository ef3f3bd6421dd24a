"""Acting inside long native work at a point set by the work done, not by time.

Native work that runs long stops now and then to let the interpreter in: the
main thread calls a Python function of the module's own, named
"<pause in native work>", where signal handlers run and a thread waiting for
the interpreter's lock gets it. `AtPause` is such a thread: it asks for the
lock again and again, and each time it gets it, it looks at the main
thread's innermost frame. Once it has found the main thread inside a pause
`count` times (counting only the pauses where `when()` holds, e.g. once the
work has drawn from the generator), it runs `action` there, while the native
work waits, and ends.

Whatever the machine's speed, the action falls inside the work, after some of
it and before its end: the work only has to stop `count` times, which a run
of milliseconds does thousands of times beside another thread. It then stops
every half switch interval, and the interval is cut to a microsecond until
the action is done; a pause costs the work far more than a microsecond, so
the interval is given back at once.
"""
import sys
import threading

PAUSE = "<pause in native work>"


class AtPause:
    def __init__(self, action, *, when=lambda: True, count=3):
        self.action, self.when, self.count = action, when, count
        self.pauses_seen = 0
        self._main = threading.main_thread().ident
        self._thread = threading.Thread(target=self._watch, daemon=True)
        self._stop = threading.Event()
        self._last_pause = None

    def __enter__(self):
        self._interval = sys.getswitchinterval()
        sys.setswitchinterval(1e-6)
        self._thread.start()
        return self

    def __exit__(self, *exc_info):
        self._stop.set()
        self._thread.join()

    @property
    def acted(self):
        return self.pauses_seen >= self.count

    def _watch(self):
        try:
            while not self._stop.is_set() and not self.acted:
                frame = sys._current_frames().get(self._main)
                if frame is None or frame.f_code.co_filename != PAUSE or frame is self._last_pause:
                    continue
                self._last_pause = frame
                if not self.when():
                    continue
                self.pauses_seen += 1
                if self.acted:
                    self.action()
        finally:
            sys.setswitchinterval(self._interval)
