"""Shared pieces of the area modules that replay the case tables of testsupport/cases/.

The tables hold cases whose expected values were written from the rules (literal texts,
messages, or a reference function beside them); the tests and the area modules read the
same table, so a vector and its test stay one case with one expectation. The generator
still calls the module itself and refuses the vector when the table disagrees.
"""
import re

from .cases import Case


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
