#!/usr/bin/env python3
"""Write vectors/<area>.json from the built module, after checking every case against
its independent oracle. A case whose oracle disagrees stops the area: nothing is
written for it and the disagreement is printed.

    python tools/gen_vectors.py              # every area, writes the files
    python tools/gen_vectors.py keys search  # some areas
    python tools/gen_vectors.py --check      # writes nothing; fails if a file would change

Needs the installed module and the test oracles (pip install '.[test]'). Tests and CI
never run it in writing mode: a changed vector file is a reviewed diff.
"""
import argparse
import importlib
import pathlib
import pkgutil
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
sys.path[:0] = [str(ROOT)]  # tools/ and the test-support package

import vellumcrest_core as vc  # noqa: E402

from tools import vectors as vectors_package  # noqa: E402
from tools.vectors.cases import Disagreement, Encoded, same  # noqa: E402
from tools.vectors.format import call, dump_file, encode, encode_arg, error_form, verify  # noqa: E402

NOT_AREAS = {"format", "cases"}


def area_modules():
    """Every area module of tools/vectors/, by file name."""
    names = sorted(m.name for m in pkgutil.iter_modules(vectors_package.__path__) if m.name not in NOT_AREAS
                   and not m.name.startswith("_"))
    return {name: importlib.import_module(f"tools.vectors.{name}") for name in names}


def build_vector(case):
    """The vector of one case, checked; raises Disagreement or AssertionError."""
    vector = {"id": case.id, "function": case.function, "args": [encode_arg(a) for a in case.args]}
    if case.kwargs:
        vector["kwargs"] = {k: encode_arg(v) for k, v in case.kwargs.items()}
    # Call with the arguments decoded from their written form, exactly as a replay does.
    kind, value = call(vc, vector)
    if case.error is not None:
        if kind != "error" or type(value) is not case.error:
            raise AssertionError(f"{case.id}: expected {case.error.__name__}, got {kind} {value!r:.200}")
        vector["error"] = error_form(value)
        if case.message is not None and str(value) != case.message:
            raise Disagreement(f"{case.id}: message {str(value)!r}, expected {case.message!r}")
    elif kind == "error":
        raise AssertionError(f"{case.id}: unexpected {type(value).__name__}: {value}")
    elif case.check is not None:
        vector["check"] = case.check
    else:
        vector["result"] = encode(value)
    if case.oracle is not None:
        name, oracle = case.oracle
        if kind == "error":
            raise AssertionError(f"{case.id}: an oracle on a failing call")
        expected = oracle(value)
        if not same(expected, value):
            shown = expected.form if isinstance(expected, Encoded) else encode(expected)
            raise Disagreement(f"{case.id}: {name} gives {shown!r:.300}, the module {encode(value)!r:.300}")
        vector["oracle"] = name
    if case.unicode:
        vector["unicode"] = True
    if case.note:
        vector["note"] = case.note
    problems = verify(vc, vector, (kind, value)) + verify(vc, vector)
    if problems:
        raise AssertionError(f"{case.id}: the vector does not replay: {problems}")
    return vector


def generate(module):
    """The file text of one area, or raises with every disagreement found."""
    vectors, failures = [], []
    for case in module.cases(vc):
        try:
            vectors.append(build_vector(case))
        except AssertionError as error:
            failures.append(f"{type(error).__name__}: {error}")
    covered = {v["function"] for v in vectors}
    missing = sorted(set(module.FUNCTIONS) - covered)
    stray = sorted(covered - set(module.FUNCTIONS))
    if missing or stray:
        failures.append(f"FUNCTIONS and the cases differ: without vectors {missing}, not declared {stray}")
    if failures:
        raise SystemExit(f"{module.AREA}: refused, nothing written\n  " + "\n  ".join(failures))
    return dump_file(module.AREA, module.TITLE, vectors), len(vectors)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("areas", nargs="*", help="area names (default: all)")
    parser.add_argument("--check", action="store_true", help="write nothing; exit 1 if a file would change")
    options = parser.parse_args()
    modules = area_modules()
    unknown = set(options.areas) - set(modules)
    if unknown:
        parser.error(f"unknown areas {sorted(unknown)}; known: {sorted(modules)}")
    changed = []
    for name in options.areas or sorted(modules):
        text, count = generate(modules[name])
        path = ROOT / "vectors" / f"{modules[name].AREA}.json"
        old = path.read_text(encoding="ascii") if path.exists() else None
        if old == text:
            print(f"{path.relative_to(ROOT)}: {count} vectors, unchanged")
            continue
        changed.append(path.relative_to(ROOT))
        if not options.check:
            path.parent.mkdir(exist_ok=True)
            path.write_text(text, encoding="ascii", newline="\n")
            print(f"{path.relative_to(ROOT)}: {count} vectors, written")
        else:
            print(f"{path.relative_to(ROOT)}: {count} vectors, DIFFERS from the generator")
    if options.check and changed:
        sys.exit(1)


if __name__ == "__main__":
    main()
