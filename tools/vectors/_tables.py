"""Shared pieces of the area modules that replay the tests' own case tables.

The test files hold tables of cases whose expected values were written from the rules
(literal texts, messages, or a reference function beside them). `rows()` reads such a
table back from the test's parametrize mark, so a vector and its test stay one case
with one expectation; the generator still calls the module itself and refuses the
vector when the table disagrees. A renamed test or table makes `rows()` fail loudly,
so the generator stops rather than drop cases silently.
"""
import importlib
import re

from .cases import Case


def rows(test_module, test_name, names=None):
    """The rows of the parametrize table of tests/<test_module>.py::<test_name> (the one
    whose argument names are `names`, when the test stacks several), as tuples in the
    order of the argument names."""
    function = getattr(importlib.import_module(test_module), test_name)
    marks = [m for m in getattr(function, "pytestmark", []) if m.name == "parametrize"
             and (names is None or m.args[0] == names)]
    if len(marks) != 1:
        raise LookupError(f"{test_module}.{test_name}: expected one parametrize table, found {len(marks)}")
    names, values = marks[0].args[0], marks[0].args[1]
    width = len(names.split(",")) if isinstance(names, str) else len(names)
    out = []
    for value in values:
        if type(value).__name__ == "ParameterSet":
            value = value.values
        out.append(tuple(value) if width > 1 else (value,))
    return out


def slug(value, limit=32):
    """A short readable label piece for a case input."""
    text = re.sub(r"[^A-Za-z0-9]+", "-", str(value)).strip("-").lower()
    return text[:limit].strip("-") or "blank"


def labelled(items, key=0, limit=32):
    """(label, item) pairs, labels unique: a running number and a slug of field `key`."""
    for n, item in enumerate(items):
        first = item[key] if isinstance(item, tuple) else item
        yield f"t{n:02d}-{slug(first, limit)}", item


def failure(vc, function, args, prefix, ending=r" at line \d+ column \d+$", **case_options):
    """A failing Case whose message the tests know by its beginning (and the pattern of
    its ending, the reader's position by default): the generator's exact-message check
    then holds when the module's message fits, and reports a disagreement otherwise."""
    try:
        getattr(vc, function)(*args)
        message = prefix + " (the module returned a value)"
    except ValueError as error:
        message = str(error)
        if not message.startswith(prefix) or (ending and not re.search(ending, message)):
            message = prefix + (f" ... /{ending}/" if ending else "")
    return Case(function, *args, error=ValueError, message=message, **case_options)
