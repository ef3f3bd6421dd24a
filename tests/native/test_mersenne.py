"""The native generator draws what the interpreter's `random` draws."""

import ctypes
import random

import pytest


def drawn_state(seed, draws):
    rng = random.Random(seed)
    for _ in range(draws):
        rng.getrandbits(32)
    return rng


# Fresh seeds (index 624), part-way through a block, at its end.
@pytest.mark.parametrize("seed, predrawn", [(0, 0), (1, 0), (12345, 1), (2**40 + 7, 311),
                                            ("text seed", 623), (99, 624), (7, 1000)])
@pytest.mark.parametrize("k", [1, 6, 17, 31, 32])
def test_getrandbits_matches(kernels, generator_state, seed, predrawn, k):
    rng = drawn_state(seed, predrawn)
    state = generator_state(rng.getstate())
    count = 2000  # crosses at least two twists
    out = (ctypes.c_uint32 * count)()
    assert kernels.tt_getrandbits(state.words, ctypes.byref(state.index), k, out, count) == 1
    assert list(out) == [rng.getrandbits(k) for _ in range(count)]
    assert state.as_state() == rng.getstate()


@pytest.mark.parametrize("seed, predrawn", [(0, 0), (3, 5), (424242, 620), (2024, 624)])
def test_randint_0_36_matches_and_leaves_same_state(kernels, generator_state, seed, predrawn):
    rng = drawn_state(seed, predrawn)
    state = generator_state(rng.getstate())
    count = 5000
    out = (ctypes.c_int * count)()
    assert kernels.tt_randint_0_36(state.words, ctypes.byref(state.index), out, count) == 1
    assert list(out) == [rng.randint(0, 36) for _ in range(count)]
    assert state.as_state() == rng.getstate()


def test_index_zero_state_uses_words_without_twisting(kernels, generator_state):
    # setstate accepts index 0: the words are taken as an already twisted block.
    words = tuple((i * 2654435761 + 12345) % 2**32 for i in range(624))
    rng = random.Random()
    rng.setstate((3, words + (0,), None))
    state = generator_state(rng.getstate())
    out = (ctypes.c_uint32 * 700)()
    assert kernels.tt_next_u32(state.words, ctypes.byref(state.index), out, 700) == 1
    assert list(out) == [rng.getrandbits(32) for _ in range(700)]
    assert state.as_state() == rng.getstate()


@pytest.mark.parametrize("index", [-1, 625])
def test_out_of_range_index_is_refused_like_setstate(kernels, generator_state, index):
    words = tuple(range(624))
    with pytest.raises(ValueError):
        random.Random().setstate((3, words + (index,), None))
    state = generator_state((3, words + (index,), None))
    out = (ctypes.c_uint32 * 1)()
    assert kernels.tt_next_u32(state.words, ctypes.byref(state.index), out, 1) == 0
    assert state.index.value == index
