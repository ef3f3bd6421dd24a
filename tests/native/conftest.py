"""Builds the ctypes shim over the native kernels once per test session."""

import ctypes

import pytest
from kernel_shim import ShimBuildError, build, find_compiler


@pytest.fixture(scope="session")
def kernels(tmp_path_factory):
    compiler = find_compiler()
    if compiler is None:
        pytest.skip("no C++ compiler found (set CXX or install g++) to build the kernel shim")
    try:
        return build(compiler, tmp_path_factory.mktemp("kernels"))
    except ShimBuildError as failure:
        pytest.fail(str(failure))


class GeneratorState:
    """getstate()'s (3, (624 words..., index), gauss_next) as ctypes buffers."""

    def __init__(self, state):
        version, internal, self.gauss_next = state
        assert version == 3 and len(internal) == 625
        self.words = (ctypes.c_uint32 * 624)(*internal[:624])
        self.index = ctypes.c_long(internal[624])

    def as_state(self):
        return (3, tuple(self.words) + (self.index.value,), self.gauss_next)


@pytest.fixture
def generator_state():
    return GeneratorState
