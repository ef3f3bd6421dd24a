"""The estimate's own loop, for timing whole processes side by side (one build
against another, under farm-bench):

    farm-bench --vs 'OTHER/.venv/bin/python bench/estimate_loop.py' -- .venv/bin/python bench/estimate_loop.py

Plays `Trio_Tempo_Percentage` REPEAT times on each setting from one seed and
prints the answers and a digest of the generator's state after them, which
must read the same for both builds: the estimate's answers are the
interpreter's generator's draws.
"""
import hashlib
import random
import sys

from from_the_tests import host_modules

host_modules()
import Trio_Tempo  # noqa: E402

SETTINGS = [(1, 10000, 2000, 5000), (1, 1000, 200, 500), (0.5, 500, 100, 200)]
REPEAT = int(sys.argv[1]) if len(sys.argv) > 1 else 40

random.seed(1)
answers = [Trio_Tempo.Trio_Tempo_Percentage(*settings, "bench", True) for settings in SETTINGS for _ in range(REPEAT)]
print(hashlib.sha256(repr((answers, random.getstate())).encode()).hexdigest()[:16], answers[::REPEAT])
