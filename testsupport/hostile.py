"""Hostile JSON-ish texts for robustness tests: readers must fail cleanly, never crash.

`json_texts(members, words)` draws records built from the given member names (so the
reader gets past the first member and into the record's own checks), values of every
JSON kind (huge integers, awkward floats, the given vocabulary words), truncated texts,
deep nesting and plain garbage.
"""
import json

from hypothesis import strategies as st

EXTREME_INTEGERS = [0, -1, 255, 256, 2**32 - 1, 2**32, 2**63 - 1, 2**63, -(2**63), -(2**63) - 1, 2**64, 10**30]
EXTREME_FLOATS = [0.0, -0.0, 1.0, 1e-320, 1e308, -1e308]


def json_texts(members, words=()):
    keys = st.sampled_from(sorted(set(members) | {"x"}))
    atoms = st.one_of(
        st.none(), st.booleans(), st.sampled_from(EXTREME_INTEGERS), st.integers(),
        st.sampled_from(EXTREME_FLOATS), st.floats(allow_nan=False, allow_infinity=False),
        st.text(max_size=8), st.sampled_from(sorted(set(words) | {""})),
    )
    values = st.recursive(atoms, lambda c: st.lists(c, max_size=4) | st.dictionaries(keys, c, max_size=6),
                          max_leaves=12)
    records = st.dictionaries(keys, values, max_size=10).map(json.dumps)
    nested = st.tuples(st.integers(1, 3000), st.sampled_from(["[", '{"x":', '{"' + sorted(members)[0] + '":'])).map(
        lambda p: p[1] * p[0])
    return st.one_of(
        records,
        records.map(lambda s: s[: len(s) // 2]),
        values.map(json.dumps),
        st.lists(records, max_size=3).map(json.dumps),
        nested,
        st.text(max_size=40),
    )


def value_or_error(fn, *args):
    """fn(*args), or the ValueError it raised; any other exception propagates."""
    try:
        return fn(*args)
    except ValueError as e:
        return e
