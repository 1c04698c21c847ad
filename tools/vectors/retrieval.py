"""Retrieval: trapdoors, the subgraph's query texts and answers, indexing confirmation,
the reranker, decrypt-and-rerank, expansion merge and the recall block.

Oracles: NLTK and hashlib with the LSH reference (trapdoors), the query texts written
out from their layout (testsupport/oracles/queries.py), the reranker reference
(testsupport/oracles/reranker.py: BM25, single-precision cosine, ranks, fusion) with the JSON
layout writer, PyNaCl (the sealed facts), base64/binascii, datetime.
"""
import base64
import datetime
import json
import math
import struct

from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_encrypt as nacl_encrypt

from testsupport.oracles.floats import cosine, f32_list
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.lsh import reference_hash
from testsupport.oracles.queries import BROADENED, CONFIRM, EXPORT, SEARCH
from testsupport.oracles.reranker import merge_fact_sets
from testsupport.oracles.reranker import rerank as reference_rerank
from testsupport.oracles.text import blind_indices

from .cases import Case, expect
from .format import HasherSpec

AREA = "retrieval"
TITLE = ("Retrieval: trapdoors, query texts and answers, indexing confirmation, the reranker, decrypt and rerank, "
         "expansion merge, the recall block")
FUNCTIONS = [
    "generate_search_trapdoors", "generate_expansion_trapdoors", "get_search_query", "get_broadened_search_query",
    "get_export_query", "confirm_indexed_query", "confirm_indexed_default_poll_ms",
    "confirm_indexed_default_timeout_ms", "confirm_indexed_parse", "parse_search_response",
    "parse_broadened_response", "hex_blob_to_base64", "rerank", "rerank_with_config", "source_weight",
    "legacy_claim_fallback_weight", "cosine_similarity", "decrypt_and_rerank", "merge_expansion_results",
    "format_memory_date", "recall_context_header", "format_recall_context",
]

SEED = bytes(range(32))
KEY = bytes(range(32))
OTHER_KEY = bytes(range(1, 33))
SHAPE = (SEED, 8, 4, 16)
EMB = [0.1 * i - 0.35 for i in range(8)]


def reference_or_none(name, fn, *args):
    """An oracle, or None where the reference cannot compute the case (it refuses values
    beyond single precision, which the module rounds to infinity)."""
    try:
        return expect(name, fn(*args))
    except OverflowError:
        return None


def non_ascii(*texts):
    return any(isinstance(t, str) and not t.isascii() for t in texts)


def trapdoors(query, embedding, shape=SHAPE):
    return blind_indices(query) + reference_hash(*shape, f32_list(embedding))


def query_cases():
    for fn, text in [("get_search_query", SEARCH), ("get_broadened_search_query", BROADENED),
                     ("get_export_query", EXPORT), ("confirm_indexed_query", CONFIRM)]:
        yield Case(fn, label="text", oracle=expect("the layout in tests/oracles/queries.py", text))
    yield Case("confirm_indexed_default_poll_ms", label="value", oracle=expect("the documented default", 1000))
    yield Case("confirm_indexed_default_timeout_ms", label="value", oracle=expect("the documented default", 30000))

    oracle = "NLTK, hashlib and the LSH reference"
    for label, query in [("question", "What did I say about the cat's food?"), ("empty", ""),
                         ("repeated-words", "repeat repeat REPEAT"), ("non-ascii", "Don't covid19 \u00c9T\u00c9 na\u00efve"),
                         ("punctuation-only", "!?"), ("plural-then-singular", "cats cat")]:
        yield Case("generate_search_trapdoors", query, EMB, HasherSpec(*SHAPE), label=label, unicode=non_ascii(query),
                   oracle=expect(oracle, trapdoors(query, EMB)))
    # A value whose single-precision rounding changes the side of the hyperplane.
    hasher = (SEED, 2, 1, 1)
    t = _crossing_value(hasher)
    yield Case("generate_search_trapdoors", "", [1.0, t], HasherSpec(*hasher), label="single-precision-rounding",
               oracle=expect(oracle, reference_hash(*hasher, f32_list([1.0, t]))),
               note="the embedding is rounded to single precision before it is hashed")
    yield Case("generate_search_trapdoors", "q", [1.0, 2.0], HasherSpec(*SHAPE), label="dimension-mismatch",
               error=ValueError, message="LSH error: embedding dimension mismatch: expected 8, got 2")
    yield Case("generate_search_trapdoors", "q", "not a list", HasherSpec(*SHAPE), label="str-embedding",
               error=TypeError)
    yield Case("generate_search_trapdoors", "q", EMB, "hasher", label="not-a-hasher", error=TypeError)

    queries = ["first question", "second question", ""]
    embs = [EMB, [-x for x in EMB], [1.0] * 8]
    yield Case("generate_expansion_trapdoors", queries, embs, HasherSpec(*SHAPE), label="three",
               oracle=expect(oracle, [trapdoors(q, e) for q, e in zip(queries, embs)]))
    yield Case("generate_expansion_trapdoors", ["x y"], [EMB], HasherSpec(*SHAPE), label="one",
               oracle=expect(oracle, [trapdoors("x y", EMB)]))
    yield Case("generate_expansion_trapdoors", [], [], HasherSpec(*SHAPE), label="none", oracle=expect(oracle, []))
    yield Case("generate_expansion_trapdoors", ["a", "b", "c"], [EMB, EMB], HasherSpec(*SHAPE),
               label="count-mismatch", error=ValueError,
               message="invalid input: queries.len() (3) != query_embeddings.len() (2)")
    yield Case("generate_expansion_trapdoors", ["a", "b"], [EMB, [1.0]], HasherSpec(*SHAPE),
               label="second-dimension-mismatch", error=ValueError,
               message="LSH error: embedding dimension mismatch: expected 8, got 1")


def _crossing_value(shape):
    """A double t whose single-precision rounding lies across the hyperplane from t."""
    lo, hi = -1e6, 1e6
    side = reference_hash(*shape, [1.0, lo])
    while math.nextafter(lo, hi) < hi:
        mid = (lo + hi) / 2
        if mid in (lo, hi):
            break
        if reference_hash(*shape, [1.0, mid]) == side:
            lo = mid
        else:
            hi = mid
    f32 = f32_list
    return next(x for x in (hi, lo) if (f32([x])[0] <= lo) != (x <= lo))


# ---------------------------------------------------------------- subgraph answers

KEYS = ["id", "encryptedBlob", "encryptedEmbedding", "decayScore", "timestamp", "createdAt", "isActive", "contentFp"]


def fact(id, blob="00", **rest):
    return {"id": id, "encryptedBlob": blob, **rest}


def full(f):
    return {k: f.get(k) for k in KEYS}


def compact(value):
    return json.dumps(value, separators=(",", ":"), ensure_ascii=False)


def entries(*facts):
    return {"blindIndexes": [{"id": f"bi{i}", "fact": f} for i, f in enumerate(facts)]}


def search_reference(data):
    seen, out = set(), []
    for row in data.get("blindIndexes") or []:
        f = row.get("fact")
        if f is None or f.get("isActive") is False or f["id"] in seen:
            continue
        seen.add(f["id"])
        out.append(full(f))
    return compact(out)


def broadened_reference(data):
    return compact([full(f) for f in data.get("facts") or [] if f.get("isActive") is not False])


def answer_cases():
    rules = "the parsing rules (json)"
    a = fact("a", "0xab", encryptedEmbedding="ZW1i", decayScore="0.5", timestamp="17", createdAt="16", isActive=True,
             contentFp="fp")
    b, c = fact("b"), fact("c", isActive=None)
    data = entries(a, None, fact("gone", isActive=False), b, fact("a", "ff"), c, fact("b"))
    data["blindIndexes"].insert(1, {"id": "no-fact"})
    yield Case("parse_search_response", json.dumps(data), label="rules", oracle=expect(rules, search_reference(data)))
    yield Case("parse_search_response", json.dumps({"data": data}), label="wrapped-in-data-is-empty",
               oracle=expect(rules, "[]"), note="the host passes the data member; a whole answer reads as empty")
    yield Case("parse_search_response", json.dumps(entries(fact("\u00e9", "00", timestamp="\u65e5"))),
               label="non-ascii", oracle=expect(rules, compact([full(fact("\u00e9", "00", timestamp="\u65e5"))])))
    for label, text in [("empty-list", '{"blindIndexes":[]}'), ("empty-object", "{}"),
                        ("null-list", '{"blindIndexes":null}'), ("errors", '{"errors":[{"message":"boom"}]}')]:
        yield Case("parse_search_response", text, label=label, oracle=expect(rules, "[]"))
    failures = [
        ("fact-without-blob", '{"blindIndexes":[{"id":"x","fact":{"id":"f"}}]}'),
        ("row-without-id", '{"blindIndexes":[{"fact":null}]}'),
        ("decay-score-number", '{"blindIndexes":[{"id":"x","fact":{"id":"f","encryptedBlob":"00","decayScore":0.5}}]}'),
        ("repeated-id", '{"blindIndexes":[{"id":"x","fact":{"id":"f","id":"g","encryptedBlob":"00"}}]}'),
        ("is-active-string", '{"blindIndexes":[{"id":"x","fact":{"id":"f","encryptedBlob":"00","isActive":"true"}}]}'),
        ("id-null", '{"blindIndexes":[{"id":"x","fact":{"id":null,"encryptedBlob":"00"}}]}'),
        ("truncated", '{"blindIndexes":'),
    ]
    for label, text in failures:
        yield Case("parse_search_response", text, label=label, error=ValueError)
    head = '{"blindIndexes":[{"id":"x","fact":'
    for label, text in failures:
        if text.startswith(head) and text.endswith("}]}"):
            yield Case("parse_broadened_response", '{"facts":[' + text[len(head):-3] + "]}", label=label,
                       error=ValueError)
    yield Case("parse_broadened_response", '{"facts":', label="truncated", error=ValueError)

    a, b = fact("a", timestamp="2"), fact("b", isActive=True)
    data = {"facts": [a, fact("x", isActive=False), b, a]}
    yield Case("parse_broadened_response", json.dumps(data), label="rules",
               oracle=expect(rules, broadened_reference(data)))
    for label, text in [("empty-list", '{"facts":[]}'), ("empty-object", "{}"), ("null-list", '{"facts":null}'),
                        ("wrapped-in-data-is-empty", '{"data":{"facts":[]}}')]:
        yield Case("parse_broadened_response", text, label=label, oracle=expect(rules, "[]"))
    yield Case("parse_search_response", b"{}", label="bytes-argument", error=TypeError)

    for label, text in [("plain", "48656c6c6f"), ("prefix-mixed-case", "0x48656C6c6F"), ("capital-X", "0X48656c6c6f"),
                        ("odd-digits", "48656c6c6"), ("prefix-only", "0x"), ("empty", ""), ("not-hex", "zz"),
                        ("one-digit", "0"), ("x-then-digit", "x0"), ("double-prefix", "0x0x00"),
                        ("non-ascii", "\u00e9\u00e9"), ("all-bytes", bytes(range(256)).hex())]:
        digits = text[2:] if text.startswith("0x") else text
        try:
            want = base64.b64encode(bytes.fromhex(digits)).decode() if digits.isascii() and " " not in digits else None
        except ValueError:
            want = None
        yield Case("hex_blob_to_base64", text, label=label, oracle=expect("bytes.fromhex and base64", want),
                   unicode=False)

    for label, text, result in [
        ("wrapped-active", '{"data":{"fact":{"id":"x","isActive":true}}}', True),
        ("bare-active", '{"fact":{"isActive":true}}', True),
        ("wrapped-null-fact", '{"data":{"fact":null}}', False),
        ("data-null", '{"data":null}', False),
        ("inactive", '{"data":{"fact":{"id":"x","isActive":false}}}', False),
        ("no-is-active", '{"data":{"fact":{"id":"x"}}}', False),
        ("is-active-string", '{"fact":{"isActive":"true"}}', False),
        ("is-active-number", '{"fact":{"isActive":1}}', False),
        ("is-active-null", '{"fact":{"isActive":null}}', False),
        ("fact-array", '{"fact":[true]}', False),
        ("bare-null-fact", '{"fact":null}', False),
        ("with-errors", '{"data":{"fact":{"isActive":true}},"errors":[]}', True),
        ("last-repeated-key", '{"fact":{"isActive":false,"isActive":true}}', True),
    ]:
        yield Case("confirm_indexed_parse", text, label=label, oracle=expect("the confirmation rules", result))
    for label, text in [("data-without-fact", '{"data":{}}'), ("data-array", '{"data":[1]}'),
                        ("neither-shape", '{"errors":[]}'), ("array", "[]"), ("not-json", "<html>"),
                        ("long-body-quoted-200", '{"errors":"' + "\u00e9" * 300 + '"}'),
                        ("long-invalid-body", "Bad Gateway " + "\u00fc" * 250), ("empty", "")]:
        yield Case("confirm_indexed_parse", text, label=label, error=ValueError)


# ---------------------------------------------------------------- reranker

def cand(id, text, embedding=(), source=None, timestamp="2024-01-01T00:00:00Z"):
    c = {"id": id, "text": text, "embedding": list(embedding), "timestamp": timestamp}
    if source is not None:
        c["source"] = source
    return c


SETS = {
    "ties": ("coffee in the morning", [1.0, 0.0], [
        cand("d", "I drink coffee every morning", [1, 0]), cand("b", "I drink coffee every morning", [1, 0]),
        cand("c", "tea in the afternoon", [0, 1]), cand("a", "tea in the afternoon", [0, 1]),
        cand("e", "coffee", [2, 0])]),
    "empty-and-mismatched-embeddings": ("project deadline friday", [0.3, 0.4, 0.5], [
        cand("1", "the project deadline is friday", []), cand("2", "deadline moved", [0.3, 0.4]),
        cand("3", "friday lunch with the project team", [0.3, 0.4, 0.5]), cand("4", "", [0.1, 0.1, 0.1])]),
    "negative-cosines": ("north", [1.0, 0.25], [
        cand("x", "north star", [-1.0, -0.25]), cand("y", "south pole", [-0.4, 1.0]),
        cand("z", "north north north", [0.9, 0.3])]),
    "negative-bm25": ("cat cat dog", [], [
        cand("p", "cat cat cat dog"), cand("q", "cat cat the cat sat"), cand("r", "a cat")]),
    "non-ascii-and-final-sigma": ("Caf\u00e9 \u039f\u0394\u039f\u03a3 \u6771\u4eac \u00e9", [0.1, 0.2, 0.3, 0.4], [
        cand("\u03b1", "caf\u00e9 au lait, \u03bf\u03b4\u03bf\u03c2 and \u039f\u0394\u039f\u03a3", [0.4, 0.3, 0.2, 0.1]),
        cand("\u03b2", "\u6771\u4eac in spring; \u00e9 \u00e9", [0.1, 0.2, 0.3, 0.41]),
        cand("\u03b3", "cafe without the accent", [0.1, 0.2, 0.3, 0.4]),
        cand("\u03b4", "na\u00efve x y z", [-0.1, 0.0, 0.0, 0.0])]),
    "single-precision": ("memory", [0.1, 1e-40, 3.3333333333], [
        cand("m1", "memory one", [0.1000000001, 0.2, 0.3]), cand("m2", "memory two memory", [1e-30, 1e-45, 7.0])]),
    "ids-as-bytes": ("", [], [cand(i, "same text") for i in ["b", "ab", "a", "\u00e9", "Z", "a\u0000"]]),
    "sources": ("words", [1, 0], [
        cand("u", "same words", [1, 0], "user"), cand("i", "same words", [1, 0], "user-inferred"),
        cand("l", "same words", [1, 0]), dict(cand("n", "same words", [1, 0]), source=None),
        cand("x", "same words", [1, 0], "external"), cand("s", "same words", [1, 0], "assistant"),
        cand("d", "same words", [1, 0], "derived")]),
    "nan-query-embedding": ("cat", [math.nan, 1.0], [
        cand("b", "cat", [1, 0]), cand("c", "cat cat", [0, 1]), cand("a", "dog", [1, 1])]),
    "overflowing-candidate": ("cat", [1.0, 0.0], [
        cand("a", "cat", [1e39, 1.0]), cand("b", "cat", [1.0, 0.0]), cand("c", "dog", [0.0, 1.0])]),
    "empty-query-embedding": ("alpha", [], [cand("b", "alpha"), cand("a", "alpha beta"), cand("c", "beta", [1.0])]),
    "one-candidate": ("x", [1.0], [cand("only", "x", [1.0])]),
    # idf = ln(9.5 / 48.5 + 1), which glibc's log rounds one ulp above the correctly rounded value.
    "correctly-rounded-idf": ("tea", [], [cand(f"c{i:02d}", "green tea" if i < 48 else "black coffee")
                                          for i in range(57)]),
}
# Sets the reference does not define: its sort leaves the order of NaN scores to
# Python's comparison of NaN; the module's rule is a NaN after every number, equal or
# incomparable scores in ascending id bytes (the reference disagreed here; the rule decided).
NO_REFERENCE = {
    "nan-query-embedding": "every score is NaN (null): the order falls back to the ids",
    "overflowing-candidate": "a component beyond single precision rounds to infinity: that candidate's score is "
                             "NaN and sorts last",
}
ORACLE = "the reranker reference (BM25, single-precision cosine, fusion) and the JSON layout"


def rerank_cases():
    for label, (query, emb, cands) in SETS.items():
        text = json.dumps(cands)
        unicode = non_ascii(query, text) or "\\u" in text
        for fn, label_, args in [("rerank", label, (50,)), ("rerank_with_config", f"{label}-weighted", (50, True)),
                                 ("rerank_with_config", f"{label}-top-2", (2, False))]:
            oracle = reference_or_none(ORACLE, lambda: dumps(reference_rerank(query, emb, cands, *args)))
            yield Case(fn, query, emb, text, *args, label=label_, unicode=unicode,
                       oracle=None if label in NO_REFERENCE else oracle, note=NO_REFERENCE.get(label))
    four = [cand(str(i), f"word{i} shared") for i in range(4)]
    for k in (0, 1, 3, 100):
        yield Case("rerank", "shared", [], json.dumps(four), k, label=f"top-{k}-of-4",
                   oracle=expect(ORACLE, dumps(reference_rerank("shared", [], four, k))))
    yield Case("rerank", "anything", [1.0], "[]", 10, label="no-candidates", oracle=expect(ORACLE, "[]"))
    yield Case("rerank_with_config", "anything", [1.0], " [ ] ", 10, True, label="no-candidates-spaced",
               oracle=expect(ORACLE, "[]"))
    for label, text in [
        ("source-wrong-case", '[{"id":"a","text":"t","embedding":[],"timestamp":"x","source":"User"}]'),
        ("missing-timestamp", '[{"id":"a","text":"t","embedding":[]}]'),
        ("id-integer", '[{"id":1,"text":"t","embedding":[],"timestamp":"x"}]'),
        ("embedding-string-element", '[{"id":"a","text":"t","embedding":["1"],"timestamp":"x"}]'),
        ("object", '{"id":"a"}'),
        ("truncated", "["),
    ]:
        yield Case("rerank", "q", [], text, 5, label=label, error=ValueError)
    yield Case("rerank", "q", [], "[]", -1, label="top-k-negative", error=OverflowError)
    yield Case("rerank_with_config", "q", [], "[]", 5, 1, label="flag-not-bool", error=TypeError)

    for label, text, weight in [
        ("user", "user", 1.0), ("upper-case-padded", "  USER\n", 1.0), ("capitalised", "User", 1.0),
        ("user-inferred", "user-inferred", 0.95), ("underscore", "user_inferred", 0.95),
        ("unrecognised", "nobody", 0.95), ("empty", "", 0.95), ("non-ascii-letter", "\u00dcser", 0.95),
        ("assistant", "assistant", 0.85), ("external-capitalised", "External", 0.85), ("derived", "derived", 0.85),
        ("unicode-white-space-trimmed", "\u3000user\u00a0", 1.0),
    ]:
        yield Case("source_weight", text, label=label, unicode=non_ascii(text),
                   oracle=expect("the documented weights", weight))
    yield Case("legacy_claim_fallback_weight", label="value", oracle=expect("the documented weight", 0.85))

    for label, a, b in [
        ("orthogonal", [1, 0], [0, 1]), ("zero-norm", [0, 0], [1, 1]), ("unequal-lengths", [1, 2, 3], [1, 2]),
        ("empty", [], []), ("opposite", [3, 4], [-3, -4]), ("parallel", [1, 2], [2, 4]),
        ("single-precision", [0.1, 0.7, -0.3333333], [1e-3, 0.2, 0.9]), ("infinity", [math.inf, 1], [1, 1]),
        ("one-element", [2.0], [-0.5]), ("beyond-single-precision", [1e39, 1.0], [1.0, 0.0]),
    ]:
        yield Case("cosine_similarity", a, b, label=label,
                   oracle=reference_or_none("the single-precision cosine", cosine, a, b))
    yield Case("cosine_similarity", "ab", [1.0], label="str-argument", error=TypeError)


# ---------------------------------------------------------------- decrypt and rerank

def sealed_bytes(data, key=KEY, n=0):
    nonce = bytes([n]) * 24  # fixed nonces: the vectors stay the same on every run
    sealed = nacl_encrypt(data, None, nonce, key)
    return nonce + sealed[-16:] + sealed[:-16]


def subgraph(n, id, text, floats=None, key=KEY, hex_form=str.lower, **rest):
    blob = hex_form(sealed_bytes(text.encode() if isinstance(text, str) else text, key, n).hex())
    emb = None
    if floats is not None:
        payload = floats if isinstance(floats, bytes) else base64.b64encode(struct.pack(f"<{len(floats)}f", *floats))
        emb = base64.b64encode(sealed_bytes(payload, key, n + 100)).decode()
    return {"id": id, "encryptedBlob": blob, "encryptedEmbedding": emb, "timestamp": f"t-{id}", **rest}


QUERY, QEMB = "when is the dentist appointment", [0.5, -0.25, 0.125]


def decrypt_cases():
    envelope = json.dumps({"a": "agent", "s": "src", "t": "Dentist appointment on Tuesday"})
    facts = [
        subgraph(1, "f1", envelope, [0.5, -0.25, 0.1]),
        subgraph(2, "f2", "The dentist is Dr. M\u00e4kinen", [0.1, 0.2, 0.3], hex_form=lambda h: "0x" + h.upper()),
        subgraph(3, "f3", '{"t": 5, "note": "appointment"}', [-0.5, 0.25, -0.125], isActive=False),
        subgraph(4, "f4", "Buy milk", None, timestamp=None),
        subgraph(5, "f5", "appointment with the bank", [0.5, -0.25]),
    ]
    cands = [
        {"id": "f1", "text": "Dentist appointment on Tuesday", "embedding": f32_list([0.5, -0.25, 0.1]),
         "timestamp": "t-f1"},
        {"id": "f2", "text": "The dentist is Dr. M\u00e4kinen", "embedding": f32_list([0.1, 0.2, 0.3]),
         "timestamp": "t-f2"},
        {"id": "f3", "text": '{"t": 5, "note": "appointment"}', "embedding": [-0.5, 0.25, -0.125], "timestamp": "t-f3"},
        {"id": "f4", "text": "Buy milk", "embedding": [], "timestamp": ""},
        {"id": "f5", "text": "appointment with the bank", "embedding": [0.5, -0.25], "timestamp": "t-f5"},
    ]
    oracle = "PyNaCl and " + ORACLE
    for k in (10, 2, 0):
        yield Case("decrypt_and_rerank", json.dumps(facts), QUERY, QEMB, KEY, k, label=f"five-top-{k}",
                   oracle=expect(oracle, dumps(reference_rerank(QUERY, QEMB, cands, k))), unicode=True)
    good = subgraph(10, "good", "dentist")
    unopenable = [
        subgraph(11, "other-key", "dentist", key=OTHER_KEY),
        dict(subgraph(12, "odd-hex", "dentist"), encryptedBlob=subgraph(13, "x", "dentist")["encryptedBlob"][:-1]),
        dict(subgraph(14, "not-hex", "dentist"), encryptedBlob="zz" * 60),
        dict(subgraph(15, "short", "dentist"), encryptedBlob="00" * 39),
        subgraph(16, "not-utf8", b"\xff\xfe dentist"),
    ]
    good_cand = {"id": "good", "text": "dentist", "embedding": [], "timestamp": "t-good"}
    yield Case("decrypt_and_rerank", json.dumps(unopenable + [good]), QUERY, QEMB, KEY, 50, label="unopenable-skipped",
               oracle=expect(oracle, dumps(reference_rerank(QUERY, QEMB, [good_cand], 50))))
    yield Case("decrypt_and_rerank", json.dumps(unopenable), QUERY, QEMB, KEY, 50, label="none-opens",
               oracle=expect(oracle, "[]"))
    yield Case("decrypt_and_rerank", "[]", QUERY, QEMB, KEY, 5, label="no-facts", oracle=expect(oracle, "[]"))
    emb = [0.25, 0.75]
    for label, payload, floats in [
        ("embedding-binary32", base64.b64encode(struct.pack("<2f", 0.5, -0.25)), [0.5, -0.25]),
        ("embedding-10-bytes", base64.b64encode(struct.pack("<2f", 0.5, -0.25) + b"\x01\x02"), [0.5, -0.25]),
        ("embedding-3-bytes", base64.b64encode(b"\x01\x02\x03"), []),
        ("embedding-not-base64", b"not base64!", []),
        ("embedding-unpadded", base64.b64encode(b"\0\0\x80\x3f")[:-1], []),
        ("embedding-one-float", base64.b64encode(b"\0\0\x80\x3f"), [1.0]),
    ]:
        fs = [subgraph(20, "f", "dentist appointment", payload), subgraph(21, "g", "something else", [1.0, 1.0])]
        cs = [{"id": "f", "text": "dentist appointment", "embedding": floats, "timestamp": "t-f"},
              {"id": "g", "text": "something else", "embedding": [1.0, 1.0], "timestamp": "t-g"}]
        yield Case("decrypt_and_rerank", json.dumps(fs), QUERY, emb, KEY, 5, label=label,
                   oracle=expect(oracle, dumps(reference_rerank(QUERY, emb, cs, 5))))
    for label, envelope, text in [
        ("envelope", '{"a":"x","s":"y","t":"the text"}', "the text"),
        ("envelope-spaced", ' \n{"t":"spaced"} ', "spaced"),
        ("envelope-last-t", '{"t":"first","t":"last"}', "last"),
        ("envelope-t-number", '{"t":5}', '{"t":5}'),
        ("envelope-t-null", '{"t":null}', '{"t":null}'),
        ("envelope-array", '["t","x"]', '["t","x"]'),
        ("envelope-unclosed", '{"t":"unclosed"', '{"t":"unclosed"'),
        ("plain-prose", "plain prose", "plain prose"),
        ("empty-text", "", ""),
    ]:
        cs = [{"id": "f", "text": text, "embedding": [], "timestamp": "t-f"}]
        yield Case("decrypt_and_rerank", json.dumps([subgraph(30, "f", envelope)]), "q", [], KEY, 5, label=label,
                   oracle=expect(oracle, dumps(reference_rerank("q", [], cs, 5))))
    for size in (31, 33):
        yield Case("decrypt_and_rerank", "not json", QUERY, QEMB, bytes(size), 5, label=f"key-{size}-bytes",
                   error=ValueError, message=f"expected 32 bytes, got {size}")
    yield Case("decrypt_and_rerank", '[{"id":"a"}]', QUERY, QEMB, KEY, 5, label="fact-without-blob", error=ValueError,
               message="Invalid SubgraphFact array JSON: missing field `encryptedBlob` at line 1 column 11")
    yield Case("decrypt_and_rerank", "{}", QUERY, QEMB, KEY, 5, label="object", error=ValueError)
    yield Case("decrypt_and_rerank", "[]", QUERY, QEMB, KEY, -1, label="top-k-negative", error=OverflowError)


# ---------------------------------------------------------------- expansion merge

def merge_reference(data, rrf_k):
    return compact([full(f) for f in merge_fact_sets(data, rrf_k)])


def merge_cases():
    A, B, C = fact("A"), fact("B", timestamp="b"), fact("C", isActive=False)
    oracle = "reciprocal rank fusion in Python"
    for label, sets, k in [
        ("two-sets", [[A, B], [B, C]], 60.0),
        ("first-record-kept", [[A, B], [B, fact("D"), fact("A", "ff", timestamp="late")]], 60.0),
        ("ties-by-id-bytes", [[fact("b"), fact("a")], [fact("a"), fact("b")], [fact("c"), fact("ab")],
                              [fact("ab"), fact("c")]], 60.0),
        ("k-0", [[A, B, C], [fact("E"), B, C]], 0.0),
        ("k-60", [[A, B, C], [fact("E"), B, C]], 60.0),
        ("non-ascii-ids", [[fact("\u00e9"), fact("e")], [fact("e"), fact("\u00e9")]], 1.5),
        ("one-set-one-fact", [[A]], 60.0),
        ("empty-sets", [[], []], 60.0),
        ("large-k", [[A, B], [B, A]], 1e9),
    ]:
        yield Case("merge_expansion_results", json.dumps(sets), k, label=label, unicode=False,
                   oracle=expect(oracle, merge_reference(sets, k)))
    yield Case("merge_expansion_results", "[]", 60.0, label="no-sets", oracle=expect(oracle, "[]"))
    yield Case("merge_expansion_results", json.dumps([[A, A]]), 60.0, label="one-set-kept-as-is",
               oracle=expect("the single-set rule", compact([full(A), full(A)])),
               note="a single set comes back unchanged, repeats included")
    yield Case("merge_expansion_results", json.dumps([[A, A], []]), 60.0, label="repeat-within-a-set",
               oracle=expect(oracle, merge_reference([[A, A], []], 60.0)))
    for label, text in [("fact-without-blob", "[[{}]]"), ("object", "{}"), ("list-of-objects", "[{}]"),
                        ("truncated", "[["), ("blob-number", '[[{"id":"a","encryptedBlob":1}]]')]:
        yield Case("merge_expansion_results", text, 60.0, label=label, error=ValueError)
    yield Case("merge_expansion_results", "[]", "60", label="k-as-str", error=TypeError)


# ---------------------------------------------------------------- recall block

HEADER_TAIL = (". Each memory is tagged with the date it was recorded. When the question involves timing or duration, "
               "reason carefully about the dates and compute differences precisely.\n")


def header(date):
    return "## Relevant memories from Vellumcrest\nThe current date is " + date + HEADER_TAIL


def civil(t):
    if t <= 0 or t > 8210298412799:
        return ""
    if t <= 253402300799:
        return datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%d")
    days = t // 86400  # beyond datetime's years: the proleptic Gregorian calendar by hand
    era, doe = divmod(days + 719468, 146097)
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    d, m = doy - (153 * mp + 2) // 5 + 1, mp + 3 if mp < 10 else mp - 9
    return f"{yoe + era * 400 + (m <= 2)}-{m:02d}-{d:02d}"


NOW = 1705363200  # 2024-01-16


def recall_cases():
    oracle = "datetime and the civil-from-days algorithm"
    for t in [0, -1, -(2**63), 1, 86399, 86400, 1705276800, 951782400, 4107542400, 253402300799, 253402300800,
              8210298412799, 8210298412800, 2**63 - 1]:
        yield Case("format_memory_date", t, label=str(t), oracle=expect(oracle, civil(t)))
    yield Case("format_memory_date", 2**63, label="2^63", error=OverflowError)
    yield Case("format_memory_date", 1.5, label="float", error=TypeError)
    for t in (1705276800, 0, -5, 8210298412799):
        yield Case("recall_context_header", t, label=str(t), oracle=expect(oracle, header(civil(t))))
    for label, items, lines in [
        ("empty-item", [{}], ["- [] "]),
        ("dated", [{"category": "fact", "text": "Lives in Oslo", "created_at": 1705276800}],
         ["- [fact] (2024-01-15) Lives in Oslo"]),
        ("time-zero-undated", [{"category": "pref", "text": "tea", "created_at": 0}], ["- [pref] tea"]),
        ("negative-time-undated", [{"category": "pref", "text": "tea", "created_at": -86400}], ["- [pref] tea"]),
        ("two-lines", [{"category": "a", "text": "one", "created_at": 86400}, {"category": "b", "text": "two\nlines"}],
         ["- [a] (1970-01-02) one", "- [b] two\nlines"]),
        ("extra-members", [{"text": "x", "extra": [1, 2], "category": "[c]"}, {"text": "x"}], ["- [[c]] x", "- [] x"]),
        ("non-ascii", [{"category": "f\u00e4ct", "text": "\u65e5\u672c \U0001f600", "created_at": 1}],
         ["- [f\u00e4ct] (1970-01-01) \u65e5\u672c \U0001f600"]),
    ]:
        yield Case("format_recall_context", json.dumps(items), NOW, label=label,
                   oracle=expect("the documented line layout", header("2024-01-16") + "\n".join(lines)))
    for label, text in [("empty-list", "[]"), ("not-json", "not json"), ("object", "{}"),
                        ("object-with-member", '{"category":"a"}'), ("float-time", '[{"created_at":1.5}]'),
                        ("string-time", '[{"created_at":"1"}]'), ("null-text", '[{"text":null}]'),
                        ("repeated-text", '[{"text":"a","text":"b"}]'), ("number-item", '[{"category":"a"}, 7]'),
                        ("time-beyond-i64", '[{"created_at":9223372036854775808}]'), ("truncated", "[{}")]:
        yield Case("format_recall_context", text, NOW, label=label,
                   oracle=expect("the documented fallback", header("2024-01-16")))


def cases(vc):
    yield from query_cases()
    yield from answer_cases()
    yield from rerank_cases()
    yield from decrypt_cases()
    yield from merge_cases()
    yield from recall_cases()
