"""round2 is the interpreter's round(x, 2) for floats, bit for bit."""

import array
import math
import random
import struct

import pytest


def native_round2(kernels, values):
    source = array.array("d", values)
    target = array.array("d", bytes(8 * len(source)))
    kernels.tt_round2_many(source.buffer_info()[0], target.buffer_info()[0], len(source))
    return target


def bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def assert_same_as_interpreter(kernels, values):
    got = native_round2(kernels, values)
    mismatches = [(x, y, round(x, 2)) for x, y in zip(values, got)
                  if bits(y) != bits(round(x, 2))]
    assert not mismatches[:20], f"{len(mismatches)} mismatches, first: {mismatches[:20]}"


def neighbours(x, steps=3):
    out = [x]
    up = down = x
    for _ in range(steps):
        up, down = math.nextafter(up, math.inf), math.nextafter(down, -math.inf)
        out += [up, down]
    return out


def test_named_ties_and_signs(kernels):
    named = [2.675, 0.005, 0.015, 1.005, 0.125, 0.375, 0.625, 2.5, -2.675, -0.005,
             -0.001, -0.0, 0.0, 0.004999999999999999, 1e-320, -1e-320, 5e-324,
             1.0, -7.0, 1e15, 2.0**45 - 0.5, 2.0**45, 2.0**52 - 0.5, 2.0**53,
             1.7976931348623157e308, -1.7976931348623157e308, math.inf, -math.inf]
    assert_same_as_interpreter(kernels, [v for x in named for v in neighbours(x)])
    # round(-0.001, 2) keeps the sign of the zero.
    assert math.copysign(1.0, native_round2(kernels, [-0.001])[0]) == -1.0


def test_nan_comes_back_as_nan(kernels):
    assert math.isnan(native_round2(kernels, [math.nan])[0])


@pytest.mark.parametrize("scale", [1, 10, 1000, 10**6, 10**9, 10**12, 2**45 // 100, 2**52 // 100])
def test_halfway_cents_and_their_neighbours(kernels, scale):
    # (k + 0.5) / 100 and k / 100 around many magnitudes, each with its
    # nearest neighbours, so both sides of every would-be tie are checked.
    rng = random.Random(scale)
    ks = [rng.randrange(-100 * scale, 100 * scale) for _ in range(20000)]
    values = []
    for k in ks:
        values += neighbours((k + 0.5) / 100, 1) + neighbours(k / 100, 1)
    assert_same_as_interpreter(kernels, values)


def test_exact_binary_ties(kernels):
    # Values whose 100-fold is exactly halfway: multiples of 1/8 and 1/4 etc.
    values = [k / 8 for k in range(-40000, 40000)] + [k / 2**10 for k in range(-5000, 5000)]
    values += [(2 * k + 1) / 2**20 * 2**14 for k in range(5000)]
    assert_same_as_interpreter(kernels, values)


@pytest.mark.parametrize("exponent_range", [(-1074, -900), (-60, -5), (-8, 8), (8, 30),
                                            (30, 46), (44, 54), (54, 1023)])
def test_random_doubles_across_magnitudes(kernels, exponent_range):
    rng = random.Random(hash(exponent_range))
    low, high = exponent_range
    values = []
    for _ in range(300000):
        mantissa = rng.getrandbits(52)
        exponent = rng.randint(low, high)
        x = math.ldexp(1 + mantissa / 2**52, exponent)
        values.append(-x if rng.getrandbits(1) else x)
    assert_same_as_interpreter(kernels, values)


def test_random_bit_patterns(kernels):
    rng = random.Random(2)
    values = [struct.unpack("<d", struct.pack("<Q", rng.getrandbits(64)))[0]
              for _ in range(300000)]
    assert_same_as_interpreter(kernels, [x for x in values if not math.isnan(x)])


def test_integer_valued_doubles_unchanged(kernels):
    rng = random.Random(3)
    values = [float(rng.randrange(-2**53, 2**53)) for _ in range(100000)]
    values += [float(k) for k in range(-2000, 2000)]
    got = native_round2(kernels, values)
    assert [bits(x) for x in got] == [bits(x) for x in values]
