"""A setting whose exact solve takes minutes on any machine, for the tests of
what stops a solve (a signal, the progress callback, a limit): a sub-cent
base unit, whose rounded stakes let runs come back to where they were, so
that every cycle is a loop of states re-solved at every cent of the high.
Each test stops it by work done (the first progress reports) or by its own
limit; a generous time limit ends it should the stop under test fail."""

BEYOND_REACH = (0.005, 100, 10, 50)
BACKSTOP = 600  # seconds: only reached when the stop under test is broken
