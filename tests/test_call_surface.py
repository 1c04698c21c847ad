"""The JSON call surface (vc_call) against the Python module: the same call, made through
both frames, must give the same result or the same exception with the same message.

The known-answer vectors already replay natively through vc_call (CTest); these cases
reach what no vector holds: keyword binding, defaults given as None, Python's numeric
tower (bools as numbers, bytes as a sequence of ints, ints beyond 64 bits), and random
calls of every public name with arbitrary arguments.
"""
import inspect
import json
import math

import pytest
from hypothesis import given
from hypothesis import strategies as st

import vellumcrest_core as vc
from surface import SIGNATURES
from tools.vectors.format import Floats, HasherSpec, encode, encode_arg, error_form

SEED = bytes(range(7, 39))
KEY = bytes(range(32))
SMALL_HASHER = HasherSpec(SEED, 4, 2, 8)


def built(value):
    """The Python value of an argument: a HasherSpec, at any depth, as its LshHasher."""
    if isinstance(value, HasherSpec):
        return value.build(vc)
    if isinstance(value, list):
        return [built(v) for v in value]
    return value


def python_outcome(name, args, kwargs):
    args = [built(a) for a in args]
    kwargs = {k: built(v) for k, v in kwargs.items()}
    try:
        if "." in name:
            cls, method = name.split(".")
            target = getattr(getattr(vc, cls), method)
        else:
            target = getattr(vc, name)
        return {"result": normalise(encode(target(*args, **kwargs)))}
    except Exception as error:  # noqa: BLE001 - every failure is compared
        return {"error": error_form(error)}


def surface_outcome(call_surface, name, args, kwargs):
    args_text = json.dumps(encode_arg(list(args)))
    kwargs_text = json.dumps({k: encode_arg(v) for k, v in kwargs.items()}) if kwargs else None
    answer = call_surface(name, args_text, kwargs_text)
    if "result" in answer:
        answer["result"] = normalise(answer["result"])
    return answer


def normalise(value):
    """An instance's properties in one order (the encoding leaves them unordered)."""
    if isinstance(value, dict) and set(value) == {"lsh_hasher"}:
        return {"lsh_hasher": dict(sorted(value["lsh_hasher"].items()))}
    if isinstance(value, list):
        return [normalise(v) for v in value]
    return value


# These read the clock or the random source: two results differ, so only the outcome's
# kind is compared (their failures are compared in full).
UNREPEATABLE = {"encrypt", "prepare_fact", "prepare_fact_with_decay_score", "encode_tombstone_protobuf",
                "prepare_tombstone", "derive_bundle_from_mnemonic", "build_digest_prompt"}


def same(a, b, name=""):
    if name in UNREPEATABLE and "result" in a and "result" in b:
        return True
    return json.dumps(a, sort_keys=False) == json.dumps(b, sort_keys=False)


CASES = [
    # keyword binding
    ("derive_lsh_seed", ["legal winner thank year wave sausage worth useful legal winner thank yellow"],
     {"salt": KEY}),
    ("derive_lsh_seed", [], {"mnemonic": "abandon", "salt": KEY, "pepper": 1}),
    ("derive_lsh_seed", ["abandon"], {"mnemonic": "abandon"}),
    ("derive_lsh_seed", [], {}),
    ("derive_lsh_seed", ["a", KEY, 3], {}),
    ("encode_single_call", [b"x", None], {}),
    ("encode_single_call", [b"x"], {"data_edge_address": None}),
    ("encode_single_call", [b"x"], {"data_edge_address": "0x5fbdb2315678afecb367f032d93f642f64180aa3"}),
    ("segment_sessions", [[0.0, 10.0], [[1.0, 0.0], [1.0, 0.0]]], {"gap_seconds": None, "sim_threshold": 0.9}),
    ("segment_sessions", [[0.0, 10.0], [[1.0, 0.0], [0.0, 1.0]], 5, None], {}),
    ("rerank_with_config", ["q", [], "[]", 5], {}),
    # Python's numbers: bools are ints, ints convert to floats, bytes are a sequence of ints
    ("cosine_similarity", [[True, 1, 2**70], [1.0, 0.5, 0.25]], {}),
    ("cosine_similarity", [b"\x01\x02", [1.0, 2.0]], {}),
    ("cosine_similarity", [[math.nan, math.inf], [-math.inf, -0.0]], {}),
    ("cosine_similarity", [{"a": 1.0}, [1.0]], {}),
    ("cosine_similarity", [None, [1.0]], {}),
    ("format_memory_date", [True], {}),
    ("format_memory_date", [2**70], {}),
    ("format_memory_date", [-(2**70)], {}),
    ("format_memory_date", [None], {}),
    ("format_memory_date", [[1]], {}),
    ("encode_tombstone_protobuf", ["f", "o", 2**32 - 1], {}),
    ("encode_tombstone_protobuf", ["f", "o", -(2**70)], {}),
    ("decrypt_and_rerank", ["[]", "q", [0.5], KEY, 2**64 - 1], {}),
    ("decrypt_and_rerank", ["[]", "q", [0.5], KEY, True], {}),
    ("should_supersede", [math.nan, 1], {}),
    ("rerank_with_config", ["q", [], "[]", 5, 0], {}),
    ("encode_batch_call", [[b"a", b"b"]], {}),
    # keys, texts and bytes
    ("compute_auth_key_hash", [bytes(31)], {}),
    ("compute_auth_key_hash", [], {"auth_key": bytes(33)}),
    ("generate_content_fingerprint", ["t", [0] * 32], {}),
    ("normalize_text", [{"a": "b"}], {}),
    ("normalize_text", [["text"]], {}),
    ("normalize_text", ["\u00c5ngstr\u00f6m \U0001f600  \u2028 x"], {}),
    # dict and None results
    ("derive_keys_from_mnemonic", ["legal winner thank year wave sausage worth useful legal winner thank yellow"], {}),
    ("classify_pin_intent", ["hello"], {}),
    ("get_type_to_category", [], {}),
    ("hex_blob_to_base64", ["0x0"], {}),
    # the class
    ("LshHasher", [SEED, 4], {"n_tables": 2, "n_bits": None}),
    ("LshHasher", [SEED[:15], 4], {}),
    ("LshHasher", [SEED, 0], {}),
    ("LshHasher.hash", [SMALL_HASHER, [0.5, -0.25, 0.0, 1.0]], {}),
    ("LshHasher.hash", [SMALL_HASHER], {"embedding": [1, 2, 3, 4]}),
    ("LshHasher.hash", [SMALL_HASHER, [0.5]], {}),
    ("LshHasher.hash", ["not a hasher", [0.5]], {}),
    ("LshHasher.hash", [], {}),
    ("prepare_fact", ["t", KEY, KEY, SEED, [0.5], 5.0, "s", "o", "a"], {}),
    ("generate_search_trapdoors", ["cats and tea", [0.5, 0.25, -1.0, 2.0]], {"lsh_hasher": SMALL_HASHER}),
    # names the module does not have
    ("no_such_function", [], {}),
    ("LshHasher.no_such_method", [SMALL_HASHER], {}),
]


@pytest.mark.parametrize(("name", "args", "kwargs"), CASES, ids=[f"{c[0]}-{i}" for i, c in enumerate(CASES)])
def test_surface_answers_as_the_module_does(call_surface, name, args, kwargs):
    want = python_outcome(name, args, kwargs)
    got = surface_outcome(call_surface, name, args, kwargs)
    assert same(got, want, name), (got, want)


def test_malformed_calls_are_errors(call_surface):
    cases = [
        ("normalize_text", "[", None),
        ("normalize_text", '"text"', None),
        ("normalize_text", '["a"]', "[1]"),
        ("normalize_text", "[]", '{"text": "a", "text": "b"}'),
        ("normalize_text", '["a"] ["b"]', None),
        ("normalize_text", '[{"hex": "0"}]', None),
        ("cosine_similarity", '[{"floats": "AAAA"}, [1.0]]', None),
        ("cosine_similarity", '[[{"float": "NaN"}], [1.0]]', None),
        # an integer literal beyond the doubles is refused by the JSON reader (Python
        # would raise OverflowError: int too large to convert to float)
        ("cosine_similarity", "[[1" + "0" * 400 + "], [1.0]]", None),
    ]
    for name, args_text, kwargs_text in cases:
        answer = call_surface(name, args_text, kwargs_text)
        assert set(answer) == {"error"}, (args_text, answer)
        assert answer["error"]["type"] in ("ValueError", "TypeError"), answer
        if answer["error"]["type"] == "ValueError":
            assert answer["error"]["message"].startswith("vc_call: "), answer


def test_packed_doubles_are_a_list(call_surface):
    packed = encode_arg(Floats([0.5, -0.25, 3.0]))
    answer = call_surface("cosine_similarity", json.dumps([packed, [0.5, 0.25, 3.0]]))
    assert answer == {"result": vc.cosine_similarity([0.5, -0.25, 3.0], [0.5, 0.25, 3.0])}


# Random calls of every public name: arbitrary values and keyword names, small enough that
# no call is slow. Both frames must agree on every one.
NAMES = sorted(SIGNATURES)  # the public functions, from the stub
PARAMS = {n: list(inspect.signature(getattr(vc, n)).parameters) for n in NAMES}
NAMES.append("LshHasher.hash")
PARAMS["LshHasher.hash"] = ["embedding"]

scalars = (st.none() | st.booleans() | st.integers(-(2**70), 2**70) | st.floats(allow_nan=True, allow_infinity=True)
           | st.text(st.characters(blacklist_categories=("Cs",)), max_size=12) | st.binary(max_size=40)
           | st.just(KEY) | st.just(SMALL_HASHER) | st.just("[]") | st.just("{}"))
values = st.recursive(scalars, lambda inner: st.lists(inner, max_size=4), max_leaves=8)


@st.composite
def random_call(draw):
    name = draw(st.sampled_from(NAMES))
    params = PARAMS[name]
    args = draw(st.lists(values, max_size=len(params) + 1))
    if name == "LshHasher.hash":
        args = [draw(st.just(SMALL_HASHER) | values)] + args
    names = st.sampled_from(params + ["bogus"]) if params else st.just("bogus")
    kwargs = draw(st.dictionaries(names, values, max_size=2))
    return name, args, kwargs


@given(random_call())
def test_random_calls_agree(call_surface, case):
    name, args, kwargs = case
    want = python_outcome(name, args, kwargs)
    got = surface_outcome(call_surface, name, args, kwargs)
    assert same(got, want, name), (got, want)
