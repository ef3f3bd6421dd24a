"""The ctypes shim over the native kernels: its sources, how it is built, what it declares.

The kernel tests build it once per session (conftest.py); the benchmarks build
it to time the kernels on their own.
"""

import ctypes
import os
import pathlib
import shutil
import subprocess

HERE = pathlib.Path(__file__).resolve().parent
SOURCES = HERE.parents[1] / "src"
# The shim and the sources of the kernels it reaches that are not header-only.
SHIM_SOURCES = (HERE / "shim.cpp", SOURCES / "odds" / "ladder.cpp")

# The flags the project builds with: no contraction, no fast-math, so the
# C++ arithmetic is the interpreter's IEEE arithmetic.
FLAGS = ["-std=c++20", "-O2", "-ffp-contract=off", "-fno-fast-math",
         "-Wall", "-Wextra", "-Werror", "-fPIC", "-shared"]


def find_compiler():
    candidates = [os.environ.get("CXX"), "g++", "clang++", "c++"]
    for name in candidates:
        if name and shutil.which(name):
            return shutil.which(name)
    return None


def declare(library):
    u32p = ctypes.POINTER(ctypes.c_uint32)
    longp = ctypes.POINTER(ctypes.c_long)
    d = ctypes.c_double
    signatures = {
        "tt_round2_many": (None, [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_size_t]),
        "tt_next_u32": (ctypes.c_int, [u32p, longp, u32p, ctypes.c_size_t]),
        "tt_getrandbits": (ctypes.c_int, [u32p, longp, ctypes.c_int, u32p, ctypes.c_size_t]),
        "tt_randint_0_36": (ctypes.c_int, [u32p, longp, ctypes.POINTER(ctypes.c_int),
                                           ctypes.c_size_t]),
        "tt_supported": (ctypes.c_int, [d, d, d, d]),
        "tt_simulate_run": (ctypes.c_int, [u32p, longp, d, d, d, d,
                                           ctypes.POINTER(ctypes.c_longlong)]),
        "tt_count_successes": (ctypes.c_int, [u32p, longp, d, d, d, d, ctypes.c_int]),
        "tt_simulate_scripted": (ctypes.c_int, [ctypes.POINTER(ctypes.c_int), ctypes.c_size_t, d, d, d, d,
                                                ctypes.POINTER(ctypes.c_longlong)]),
        "tt_solver_rungs": (None, [ctypes.c_int, d, d, d, d, ctypes.POINTER(ctypes.c_int), ctypes.c_size_t,
                                   ctypes.POINTER(d), ctypes.POINTER(ctypes.c_longlong),
                                   ctypes.POINTER(ctypes.c_longlong)]),
    }
    for name, (restype, argtypes) in signatures.items():
        function = getattr(library, name)
        function.restype = restype
        function.argtypes = argtypes
    return library


class ShimBuildError(RuntimeError):
    pass


def build(compiler: str, folder: pathlib.Path) -> ctypes.CDLL:
    """Compiles the shim into ``folder`` and loads it with its functions declared."""
    target = folder / "kernel_shim.so"
    command = [compiler, *FLAGS, f"-I{SOURCES}", *map(str, SHIM_SOURCES), "-o", str(target)]
    built = subprocess.run(command, capture_output=True, text=True)
    if built.returncode != 0:
        raise ShimBuildError(f"building the kernel shim failed:\n{' '.join(command)}\n{built.stderr}")
    return declare(ctypes.CDLL(str(target)))
