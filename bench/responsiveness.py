"""How soon long native work answers: the delay from a signal to the caller,
and the longest wait of another thread, for each long call of the tests.

    .venv/bin/python bench/responsiveness.py

A ticking thread notes the time every millisecond; the kernel's alarm comes
0.5 s into each call. Printed per call: how late the interrupt reached the
caller after the alarm, and the longest gap between two ticks. Targets: under
1 s and under 0.2 s on a loaded machine (the work lets the interpreter in
every 10 ms alone, every half switch interval beside other threads).

Then the exact solve under a time limit of 0.2 s on a setting of minutes:
how long it took to stop (target: under 1.5 s on a loaded machine).
"""
import json
import subprocess
import sys
import textwrap

from from_the_tests import LONG_CALLS, SET_UP, TESTS

MEASURE = SET_UP + """
    def measure(name, call):
        if "numpy" in name:
            T.random = numpy.random
        ticks, done = [], threading.Event()

        def tick():
            while not done.is_set():
                ticks.append(time.perf_counter())
                time.sleep(0.001)

        ticker = threading.Thread(target=tick)
        ticker.start()
        start = time.perf_counter()
        signal.setitimer(signal.ITIMER_REAL, 0.5)
        try:
            eval(call)
            caught = "returned"
        except Stop:
            caught = "Stop"
        end = time.perf_counter()
        done.set()
        ticker.join()
        T.random = __import__("random")
        during = [t for t in ticks if start <= t <= end] + [end]
        gaps = [b - a for a, b in zip([start] + during, during)]
        print(json.dumps([name, caught, end - (start + 0.5), max(gaps)]), flush=True)

    for name, call in CASES.items():
        measure(name, call)
"""


def main():
    code = f"CASES = {LONG_CALLS!r}\n" + textwrap.dedent(MEASURE)
    environment = {"PYTHONPATH": str(TESTS)}  # the tests' set-up, run as the tests run it
    result = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, env=environment)
    if result.returncode:
        sys.exit(result.stderr)
    print(f"{'call':36} {'caught':8} {'late':>9} {'longest wait':>13}")
    for line in result.stdout.splitlines():
        if line.startswith("["):
            name, caught, late, pause = json.loads(line)
            print(f"{name:36} {caught:8} {late * 1000:7.1f} ms {pause * 1000:10.1f} ms")
    time_limit()


def time_limit():
    import time

    from from_the_tests import BEYOND_REACH
    from tabletop.odds import exact_odds

    started = time.perf_counter()
    try:
        exact_odds(*BEYOND_REACH, time_limit=0.2)
    except TimeoutError:
        pass
    print(f"exact solve with a time limit of 0.2 s stopped after {time.perf_counter() - started:.3f} s")


if __name__ == "__main__":
    main()
