"""A changed entry of the rule table fails the tests of every path that reads it (``./dev mutants``).

For each mutation below: copy the working tree, change one entry of a rule
table in the copy (a stage stake of Trio Tempo's ladder, a row of the classic
systems), build its native modules, and run the tests of each path that reads
the entry against that build. Every path's tests must fail: a path whose tests
still pass would follow a changed rule unnoticed, its tests taking their
expectations from the table itself. The unchanged tree, copied and built the
same way, must pass the same tests first, so that a failure is the entry's
doing and not the copy's.

Each build takes a minute or so; the check is not part of the suite or of CI.
Run it with ``./dev mutants`` (it uses the interpreter of ./.venv, built by
``./dev build``); ``--keep`` leaves the copies in the temporary folder.
"""

from __future__ import annotations

import argparse
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from dataclasses import dataclass
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


@dataclass(frozen=True)
class Mutation:
    what: str
    file: str      # of the source tree
    entry: str     # as it stands there, once
    changed: str
    paths: dict[str, list[str]]  # a path that reads the entry: the tests (pytest arguments) that check it


MUTATIONS = (
    Mutation("stage 3 of Trio Tempo's ladder stakes 4 base units, not 3", "src/strategy/ladder.hpp",
             "stage_units{0, 1, 2, 3, 4, 10, 24}", "stage_units{0, 1, 2, 4, 4, 10, 24}", {
                 "the live run": ["tests/strategy/test_live_run.py"],
                 "the interpreted simulator": ["tests/strategy/test_simulator.py"],
                 "the native run": ["tests/native/test_kernel_run.py"],
                 "the solver": ["tests/odds/test_exact.py"],
                 "the command's view of the ladder (explain)": ["tests/odds/test_explain.py", "-k", "plain_words"],
             }),
    Mutation("the Paroli starts again after two hits in a row, not three", "src/odds/systems.hpp",
             "paroli_hits = 3;", "paroli_hits = 2;", {
                 "the solver": ["tests/odds/test_systems.py", "-k", "fraction_model"],
                 "the player": ["tests/odds/test_systems.py", "-k", "player"],
                 "the command's view (play, play --runs, backtest)": ["tests/commands/test_system_play.py"],
             }),
    Mutation("the row of flat betting on a street bets red", "src/odds/systems.hpp",
             '{"flat-street", "flat betting on a street", street,',
             '{"flat-street", "flat betting on a street", even_chance,', {
                 "the solver": ["tests/odds/test_systems.py", "-k", "fraction_model"],
                 "the player": ["tests/odds/test_systems.py", "-k", "player"],
                 "the command's view (play, play --runs, backtest)": ["tests/commands/test_system_play.py"],
             }),
)


def copy_tree(folder: Path) -> Path:
    """The working tree as it is (files git knows, changed or not), copied into ``folder``."""
    listed = subprocess.run(["git", "ls-files", "-z", "--cached", "--others", "--exclude-standard"], cwd=ROOT,
                            capture_output=True, check=True).stdout.decode().split("\0")
    for name in filter(None, listed):
        source = ROOT / name
        if source.is_file():
            target = folder / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(source, target)
    return folder


def mutate(tree: Path, mutation: Mutation) -> None:
    path = tree / mutation.file
    text = path.read_text(encoding="utf-8")
    if text.count(mutation.entry) != 1:
        raise SystemExit(f"mutants: {mutation.file} no longer holds {mutation.entry!r} once: update {__file__}")
    path.write_text(text.replace(mutation.entry, mutation.changed), encoding="utf-8")


def build(tree: Path) -> Path:
    """The native modules of ``tree`` built, laid out beside its Python package as an install would; answers
    the folder to put first on the import path."""
    build_dir = tree / "build-mutant"
    bin_dir = Path(sys.executable).parent
    configure = [str(bin_dir / "cmake"), "-S", str(tree), "-B", str(build_dir), "-G", "Ninja",
                 f"-DCMAKE_MAKE_PROGRAM={bin_dir / 'ninja'}", "-DCMAKE_BUILD_TYPE=Release",
                 f"-DPython_EXECUTABLE={sys.executable}"]
    for command in (configure, [str(bin_dir / "cmake"), "--build", str(build_dir), "-j", str(os.cpu_count() or 2)]):
        done = subprocess.run(command, capture_output=True, text=True)
        if done.returncode != 0:
            raise SystemExit(f"mutants: {' '.join(command)} failed:\n{done.stdout}\n{done.stderr}")
    site = tree / "site"
    shutil.copytree(tree / "python" / "tabletop", site / "tabletop")
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    for module, into in (("Trio_Tempo", site), ("Add_strategy_Trio_Tempo", site), ("_odds", site / "tabletop")):
        (built,) = build_dir.glob(f"{module}{suffix}")
        shutil.copy2(built, into / built.name)
    return site


def run_tests(tree: Path, site: Path, tests: list[str]) -> int:
    """pytest's status for ``tests`` of ``tree`` against the modules in ``site``."""
    environment = dict(os.environ, PYTHONPATH=str(site))
    workers = os.environ.get("TRIO_TEMPO_WORKERS", "4")
    return subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "-n", workers,
                           "-m", "not serial", *tests], cwd=tree, env=environment, capture_output=True,
                          text=True).returncode


def imported_from(site: Path) -> bool:
    """That the interpreter, with ``site`` first, imports the modules built there and not the installed ones."""
    check = "import importlib.util as u; print(u.find_spec('Trio_Tempo').origin, u.find_spec('tabletop._odds').origin)"
    done = subprocess.run([sys.executable, "-c", check], env=dict(os.environ, PYTHONPATH=str(site)),
                          capture_output=True, text=True, check=True)
    return all(Path(line).is_relative_to(site) for line in done.stdout.split())


def main() -> int:
    arguments = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    arguments.add_argument("--keep", action="store_true", help="leave the copies in the temporary folder")
    options = arguments.parse_args()
    folder = Path(tempfile.mkdtemp(prefix="trio-tempo-mutants-"))
    failed = []
    try:
        control = copy_tree(folder / "unchanged")
        site = build(control)
        if not imported_from(site):
            raise SystemExit("mutants: the copy's modules are not the ones imported")
        every = {tuple(tests): path for mutation in MUTATIONS for path, tests in mutation.paths.items()}
        for tests, path in every.items():
            if run_tests(control, site, list(tests)) != 0:
                raise SystemExit(f"mutants: the tests of {path} fail on the unchanged tree: {' '.join(tests)}")
        print("control   the unchanged tree passes every path's tests")
        for number, mutation in enumerate(MUTATIONS, 1):
            tree = copy_tree(folder / f"mutant-{number}")
            mutate(tree, mutation)
            site = build(tree)
            print(f"mutant {number}  {mutation.what} ({mutation.file})")
            for path, tests in mutation.paths.items():
                status = run_tests(tree, site, tests)
                # 1: tests ran and some failed; anything else (no tests, an error of pytest's) proves nothing.
                caught = status == 1
                verdict = "fails" if caught else "PASSES"
                print(f"          {verdict}  {path}: {' '.join(tests)} (pytest status {status})")
                if not caught:
                    failed.append((mutation.what, path))
    finally:
        if options.keep:
            print(f"copies kept in {folder}")
        else:
            shutil.rmtree(folder, ignore_errors=True)
    if failed:
        print(f"mutants: {len(failed)} path(s) followed a changed entry unnoticed", file=sys.stderr)
        return 1
    print("mutants   every changed entry fails the tests of every path that reads it")
    return 0


if __name__ == "__main__":
    sys.exit(main())
