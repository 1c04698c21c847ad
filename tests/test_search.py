"""Search: query texts, trapdoors, subgraph answers, decrypt-and-rerank, expansion merge."""
import base64
import hashlib
import json
import math
import re
import struct

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.floats import cosine, f32
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.queries import BROADENED, CONFIRM, EXPORT, SEARCH
from testsupport.oracles.reranker import merge_fact_sets
from testsupport.oracles.reranker import rerank as reference
from testsupport.oracles.sealing import seal

@pytest.mark.parametrize(
    "fn, expected, length",
    [
        (vc.get_search_query, SEARCH, 444),
        (vc.get_broadened_search_query, BROADENED, 339),
        (vc.get_export_query, EXPORT, 350),
        (vc.confirm_indexed_query, CONFIRM, 108),
    ],
)
def test_query_texts(fn, expected, length):
    text = fn()
    assert text == expected
    assert len(text) == length


def test_confirm_indexed_defaults():
    assert vc.confirm_indexed_default_poll_ms() == 1000
    assert vc.confirm_indexed_default_timeout_ms() == 30000


# ---- trapdoors ----------------------------------------------------------------------

SEED = bytes(range(32))
HASHER = vc.LshHasher(SEED, 8, 4, 16)
EMB = [0.1 * i - 0.35 for i in range(8)]


@pytest.mark.parametrize(
    "query",
    ["What did I say about the cat's food?", "", "repeat repeat REPEAT", "Don't covid19 ÉTÉ naïve", "!?"],
)
def test_trapdoors_are_blind_indices_then_buckets(query):
    got = vc.generate_search_trapdoors(query, EMB, HASHER)
    assert got == vc.generate_blind_indices(query) + HASHER.hash([f32(x) for x in EMB])
    assert len(got) >= 4 and all(re.fullmatch("[0-9a-f]{64}", t) for t in got)


def test_trapdoor_words_use_sha256_of_tokens_and_stems():
    got = vc.generate_search_trapdoors("cats cat", EMB, HASHER)
    h = lambda s: hashlib.sha256(s.encode()).hexdigest()  # noqa: E731
    assert got[:3] == [h("cats"), h("stem:cat"), h("cat")]
    assert len(got) == 3 + 4


def test_trapdoors_hash_the_single_precision_vector():
    # Find where the only hyperplane of a 2-dimensional hasher cuts the line (1, t), then
    # a double t whose single-precision rounding lies on the other side of the cut.
    hasher = vc.LshHasher(SEED, 2, 1, 1)
    lo, hi = -1e6, 1e6
    assert hasher.hash([1.0, lo]) != hasher.hash([1.0, hi])
    while math.nextafter(lo, hi) < hi:
        mid = (lo + hi) / 2
        if mid in (lo, hi):
            break
        if hasher.hash([1.0, mid]) == hasher.hash([1.0, lo]):
            lo = mid
        else:
            hi = mid
    t = next(x for x in (hi, lo) if (f32(x) <= lo) != (x <= lo))
    assert vc.generate_search_trapdoors("", [1.0, t], hasher) == hasher.hash([1.0, f32(t)])
    assert vc.generate_search_trapdoors("", [1.0, t], hasher) != hasher.hash([1.0, t])


def test_trapdoor_errors():
    with pytest.raises(ValueError, match="^LSH error: "):
        vc.generate_search_trapdoors("q", [1.0, 2.0], HASHER)
    with pytest.raises(TypeError):
        vc.generate_search_trapdoors("q", "not a list", HASHER)
    with pytest.raises(TypeError):
        vc.generate_search_trapdoors("q", EMB, object())


def test_expansion_trapdoors():
    queries = ["first question", "second question", ""]
    embs = [EMB, [-x for x in EMB], [1.0] * 8]
    got = vc.generate_expansion_trapdoors(queries, embs, HASHER)
    assert got == [vc.generate_search_trapdoors(q, e, HASHER) for q, e in zip(queries, embs)]
    assert vc.generate_expansion_trapdoors(["x y"], [EMB], HASHER) == [vc.generate_search_trapdoors("x y", EMB, HASHER)]
    assert vc.generate_expansion_trapdoors([], [], HASHER) == []


def test_expansion_trapdoor_errors():
    with pytest.raises(ValueError) as info:
        vc.generate_expansion_trapdoors(["a", "b", "c"], [EMB, EMB], HASHER)
    assert str(info.value) == "invalid input: queries.len() (3) != query_embeddings.len() (2)"
    # The first failing pair ends the call.
    with pytest.raises(ValueError, match="^LSH error: "):
        vc.generate_expansion_trapdoors(["a", "b"], [EMB, [1.0]], HASHER)


# ---- subgraph answers ----------------------------------------------------------------

KEYS = ["id", "encryptedBlob", "encryptedEmbedding", "decayScore", "timestamp", "createdAt", "isActive", "contentFp"]


def fact(id, blob="00", **rest):
    return {"id": id, "encryptedBlob": blob, **rest}


def full(f):
    """A fact as the parsers write it back: all eight keys, absent ones null."""
    return {k: f.get(k) for k in KEYS}


def entries(*facts):
    return {"blindIndexes": [{"id": f"bi{i}", "fact": f} for i, f in enumerate(facts)]}


def parsed(fn, data):
    out = fn(json.dumps(data))
    assert out == json.dumps(json.loads(out), separators=(",", ":"), ensure_ascii=False)
    return json.loads(out)


def test_parse_search_response_rules():
    a = fact("a", "0xab", encryptedEmbedding="ZW1i", decayScore="0.5", timestamp="17", createdAt="16",
             isActive=True, contentFp="fp")
    b, c = fact("b"), fact("c", isActive=None)
    data = entries(a, None, fact("gone", isActive=False), b, fact("a", "ff"), c, fact("b"))
    data["blindIndexes"].insert(1, {"id": "no-fact"})
    out = parsed(vc.parse_search_response, data)
    assert out == [full(a), full(b), full(c)]
    assert list(out[1]) == KEYS and out[1]["isActive"] is None and out[1]["encryptedEmbedding"] is None


@pytest.mark.parametrize(
    "text",
    ['{"blindIndexes":[]}', "{}", '{"blindIndexes":null}', '{"data":{"blindIndexes":[{"id":"x","fact":'
     '{"id":"f","encryptedBlob":"00"}}]}}', '{"errors":[{"message":"boom"}]}'],
)
def test_parse_search_response_empty(text):
    assert vc.parse_search_response(text) == "[]"


def test_parse_broadened_response_rules():
    a, b = fact("a", timestamp="2"), fact("b", isActive=True)
    data = {"facts": [a, fact("x", isActive=False), b, a]}
    assert parsed(vc.parse_broadened_response, data) == [full(a), full(b), full(a)]
    for text in ['{"facts":[]}', "{}", '{"facts":null}', '{"data":{"facts":[]}}']:
        assert vc.parse_broadened_response(text) == "[]"


@pytest.mark.parametrize(
    "body, detail",
    [
        ('{"blindIndexes":[{"id":"x","fact":{"id":"f"}}]}', "missing field `encryptedBlob` at line 1 column 44"),
        ('{"blindIndexes":[{"fact":null}]}', "missing field `id` at line 1 column 30"),
        ('{"blindIndexes":[{"id":"x","fact":{"id":"f","encryptedBlob":"00","decayScore":0.5}}]}',
         "invalid type: floating point `0.5`, expected a string at line 1 column 81"),
        ('{"blindIndexes":[{"id":"x","fact":{"id":"f","id":"g","encryptedBlob":"00"}}]}',
         "duplicate field `id` at line 1 column 48"),
        ('{"blindIndexes":[{"id":"x","fact":{"id":"f","encryptedBlob":"00","isActive":"true"}}]}',
         'invalid type: string "true", expected a boolean at line 1 column 82'),
        ('{"blindIndexes":[{"id":"x","fact":{"id":null,"encryptedBlob":"00"}}]}',
         "invalid type: null, expected a string at line 1 column 44"),
        ('{"blindIndexes":', "EOF while parsing a value at line 1 column 16"),
    ],
)
def test_parse_errors(body, detail):
    with pytest.raises(ValueError) as info:
        vc.parse_search_response(body)
    assert str(info.value) == "failed to parse search response: " + detail
    head = '{"blindIndexes":[{"id":"x","fact":'
    if body.startswith(head) and body.endswith("}]}"):
        broadened = '{"facts":[' + body[len(head) : -3] + "]}"
        with pytest.raises(ValueError) as info:
            vc.parse_broadened_response(broadened)
        assert str(info.value).startswith("failed to parse broadened response: " + detail.split(" at line")[0])


subgraph_fact = st.fixed_dictionaries(
    {"id": st.text(max_size=5), "encryptedBlob": st.text("0123456789abcdef", max_size=8)},
    optional={
        "encryptedEmbedding": st.none() | st.text(max_size=5),
        "decayScore": st.none() | st.text(max_size=3),
        "timestamp": st.none() | st.text(max_size=3),
        "createdAt": st.none() | st.text(max_size=3),
        "isActive": st.none() | st.booleans(),
        "contentFp": st.none() | st.text(max_size=3),
        "extra": st.integers() | st.text(),
    },
)


@settings(max_examples=150, deadline=None)
@given(st.lists(subgraph_fact, max_size=6))
def test_parsers_match_their_rules(facts):
    live = [full(f) for f in facts if f.get("isActive") is not False]
    assert parsed(vc.parse_broadened_response, {"facts": facts}) == live
    seen, expected = set(), []
    for f in live:
        if f["id"] not in seen:
            seen.add(f["id"])
            expected.append(f)
    assert parsed(vc.parse_search_response, entries(*facts)) == expected


@settings(max_examples=300, deadline=None)
@given(st.text(max_size=60) | st.from_regex(r'\{"(blindIndexes|facts|data|fact)":.{0,40}', fullmatch=True))
def test_parsers_never_crash(text):
    for fn in (vc.parse_search_response, vc.parse_broadened_response, vc.confirm_indexed_parse):
        try:
            fn(text)
        except ValueError:
            pass


@settings(max_examples=200, deadline=None)
@given(st.text(max_size=60) | st.from_regex(r'\[\[?\{"(id|encryptedBlob|encryptedEmbedding)":.{0,40}', fullmatch=True))
def test_merge_and_decrypt_never_crash(text):
    for call in (lambda: vc.merge_expansion_results(text, 60.0), lambda: vc.decrypt_and_rerank(text, "q", [], KEY, 5)):
        try:
            out = call()
        except ValueError:
            continue
        assert isinstance(json.loads(out), list)


@pytest.mark.parametrize(
    "text, expected",
    [
        ("48656c6c6f", "SGVsbG8="),
        ("0x48656C6c6F", "SGVsbG8="),
        ("0X48656c6c6f", None),
        ("48656c6c6", None),
        ("0x", ""),
        ("", ""),
        ("zz", None),
        ("0", None),
        ("x0", None),
        ("0x0x00", None),
        ("éé", None),
    ],
)
def test_hex_blob_to_base64(text, expected):
    assert vc.hex_blob_to_base64(text) == expected


@given(st.binary(max_size=64), st.booleans(), st.booleans())
def test_hex_blob_round_trip(data, prefix, upper):
    text = data.hex().upper() if upper else data.hex()
    assert vc.hex_blob_to_base64(("0x" if prefix else "") + text) == base64.b64encode(data).decode()


@pytest.mark.parametrize(
    "text, expected",
    [
        ('{"data":{"fact":{"id":"x","isActive":true}}}', True),
        ('{"fact":{"isActive":true}}', True),
        ('{"data":{"fact":null}}', False),
        ('{"data":null}', False),
        ('{"data":{"fact":{"id":"x","isActive":false}}}', False),
        ('{"data":{"fact":{"id":"x"}}}', False),
        ('{"fact":{"isActive":"true"}}', False),
        ('{"fact":{"isActive":1}}', False),
        ('{"fact":{"isActive":null}}', False),
        ('{"fact":[true]}', False),
        ('{"fact":null}', False),
        ('{"data":{"fact":{"isActive":true}},"errors":[]}', True),
        ('{"fact":{"isActive":false,"isActive":true}}', True),
    ],
)
def test_confirm_indexed_parse(text, expected):
    assert vc.confirm_indexed_parse(text) is expected


@pytest.mark.parametrize(
    "text, message",
    [
        ('{"data":{}}', "confirm_indexed: wrapped response missing `fact` field under `data`"),
        ('{"data":[1]}', "confirm_indexed: wrapped response missing `fact` field under `data`"),
        ('{"errors":[]}', 'confirm_indexed: response did not match either {data:{fact}} or {fact} shape: {"errors":[]}'),
        ("[]", "confirm_indexed: response did not match either {data:{fact}} or {fact} shape: []"),
        ("<html>", "confirm_indexed: response is not valid JSON (expected value at line 1 column 1). Body: <html>"),
    ],
)
def test_confirm_indexed_parse_errors(text, message):
    with pytest.raises(ValueError) as info:
        vc.confirm_indexed_parse(text)
    assert str(info.value) == message


def test_confirm_indexed_quotes_200_characters():
    body = '{"errors":"' + "é" * 300 + '"}'
    with pytest.raises(ValueError) as info:
        vc.confirm_indexed_parse(body)
    assert str(info.value).endswith("shape: " + body[:200])
    body = "Bad Gateway " + "ü" * 250
    with pytest.raises(ValueError) as info:
        vc.confirm_indexed_parse(body)
    prefix = "confirm_indexed: response is not valid JSON ("
    assert str(info.value).startswith(prefix) and str(info.value).endswith("). Body: " + body[:200])


# ---- decrypt-and-rerank ----------------------------------------------------------------

KEY = bytes(range(32))
OTHER_KEY = bytes(range(1, 33))


def embedding_payload(floats):
    return base64.b64encode(struct.pack(f"<{len(floats)}f", *floats))


def subgraph(id, text, floats=None, key=KEY, hex_form=str.lower, **rest):
    blob = hex_form(seal(text.encode() if isinstance(text, str) else text, key).hex())
    emb = None
    if floats is not None:
        payload = floats if isinstance(floats, bytes) else embedding_payload(floats)
        emb = base64.b64encode(seal(payload, key)).decode()
    return {"id": id, "encryptedBlob": blob, "encryptedEmbedding": emb, "timestamp": f"t-{id}", **rest}


QUERY, QEMB = "when is the dentist appointment", [0.5, -0.25, 0.125]


def test_decrypt_and_rerank_matches_rerank_of_the_plaintexts():
    envelope = json.dumps({"a": "agent", "s": "src", "t": "Dentist appointment on Tuesday"})
    facts = [
        subgraph("f1", envelope, [0.5, -0.25, 0.1]),
        subgraph("f2", "The dentist is Dr. Mäkinen", [0.1, 0.2, 0.3], hex_form=lambda h: "0x" + h.upper()),
        subgraph("f3", '{"t": 5, "note": "appointment"}', [-0.5, 0.25, -0.125], isActive=False),
        subgraph("f4", "Buy milk", None, timestamp=None),
        subgraph("f5", "appointment with the bank", [0.5, -0.25]),  # another dimension
    ]
    cands = [
        {"id": "f1", "text": "Dentist appointment on Tuesday", "embedding": [0.5, -0.25, f32(0.1)], "timestamp": "t-f1"},
        {"id": "f2", "text": "The dentist is Dr. Mäkinen", "embedding": [f32(0.1), f32(0.2), f32(0.3)],
         "timestamp": "t-f2"},
        {"id": "f3", "text": '{"t": 5, "note": "appointment"}', "embedding": [-0.5, 0.25, -0.125],
         "timestamp": "t-f3"},
        {"id": "f4", "text": "Buy milk", "embedding": [], "timestamp": ""},
        {"id": "f5", "text": "appointment with the bank", "embedding": [0.5, -0.25], "timestamp": "t-f5"},
    ]
    for k in (10, 2, 0):
        got = vc.decrypt_and_rerank(json.dumps(facts), QUERY, QEMB, KEY, k)
        assert got == vc.rerank(QUERY, QEMB, json.dumps(cands), k)
        assert got == dumps(reference(QUERY, QEMB, cands, k))
    out = {r["id"]: r for r in json.loads(vc.decrypt_and_rerank(json.dumps(facts), QUERY, QEMB, KEY, 10))}
    assert out["f4"]["cosine_score"] == 0.0 and out["f4"]["timestamp"] == ""
    assert out["f3"]["cosine_score"] == -1.0


def ranked_ids(facts, query=QUERY, emb=QEMB, key=KEY):
    return [r["id"] for r in json.loads(vc.decrypt_and_rerank(json.dumps(facts), query, emb, key, 50))]


def test_facts_that_do_not_open_are_skipped():
    good = subgraph("good", "dentist")
    facts = [
        subgraph("other-key", "dentist", key=OTHER_KEY),
        dict(subgraph("odd-hex", "dentist"), encryptedBlob=subgraph("x", "dentist")["encryptedBlob"][:-1]),
        dict(subgraph("not-hex", "dentist"), encryptedBlob="zz" * 60),
        dict(subgraph("short", "dentist"), encryptedBlob="00" * 39),
        subgraph("not-utf8", b"\xff\xfe dentist"),
        good,
    ]
    assert ranked_ids(facts) == ["good"]
    assert ranked_ids(facts[:-1]) == []
    assert vc.decrypt_and_rerank("[]", QUERY, QEMB, KEY, 5) == "[]"


@pytest.mark.parametrize(
    "payload, floats",
    [
        (embedding_payload([0.5, -0.25]) , [0.5, -0.25]),
        (base64.b64encode(struct.pack("<2f", 0.5, -0.25) + b"\x01\x02"), [0.5, -0.25]),  # 10 bytes
        (base64.b64encode(b"\x01\x02\x03"), []),
        (b"not base64!", []),
        (base64.b64encode(b"\0\0\x80\x3f")[:-1], []),  # padding required
        (base64.b64encode(b"\0\0\x80\x3f"), [1.0]),
    ],
)
def test_embedding_payloads(payload, floats):
    fact = subgraph("f", "dentist appointment", payload)
    other = subgraph("g", "something else", [1.0, 1.0])
    emb = [0.25, 0.75]
    got = json.loads(vc.decrypt_and_rerank(json.dumps([fact, other]), QUERY, emb, KEY, 5))
    cands = [
        {"id": "f", "text": "dentist appointment", "embedding": floats, "timestamp": "t-f"},
        {"id": "g", "text": "something else", "embedding": [1.0, 1.0], "timestamp": "t-g"},
    ]
    assert got == json.loads(vc.rerank(QUERY, emb, json.dumps(cands), 5))


def test_embedding_edge_cases():
    # Sealed under another key, or absent: empty, so cosine 0.0.
    f = subgraph("f", "dentist", [1.0, 0.0])
    f["encryptedEmbedding"] = subgraph("x", "x", [1.0, 0.0], key=OTHER_KEY)["encryptedEmbedding"]
    g = subgraph("g", "dentist", None)
    h = subgraph("h", "dentist", [1.0, 0.0])
    out = {r["id"]: r for r in json.loads(vc.decrypt_and_rerank(json.dumps([f, g, h]), "x", [1.0, 0.0], KEY, 5))}
    assert out["f"]["cosine_score"] == out["g"]["cosine_score"] == 0.0 and out["h"]["cosine_score"] == 1.0
    # Both zero cosines share cosine rank 2 and weight c = 0; equal BM25: equal scores, id order.
    assert out["f"]["score"] == out["g"]["score"] == 0.3 * (1 / 62) + 0.6 * (1 / 61)
    # 640 half-precision values (1280 bytes) read as 320 single-precision floats.
    raw = struct.pack("<640e", *([0.5] * 640))
    k = subgraph("k", "dentist", base64.b64encode(raw))
    out = json.loads(vc.decrypt_and_rerank(json.dumps([k]), "x", [0.5] * 640, KEY, 5))
    assert out[0]["cosine_score"] == 0.0
    out = json.loads(vc.decrypt_and_rerank(json.dumps([k]), "x", [1.0] * 320, KEY, 5))
    assert out[0]["cosine_score"] == cosine([1.0] * 320, struct.unpack("<320f", raw))


@pytest.mark.parametrize(
    "envelope, text",
    [
        ('{"a":"x","s":"y","t":"the text"}', "the text"),
        (' \n{"t":"spaced"} ', "spaced"),
        ('{"t":"first","t":"last"}', "last"),
        ('{"t":5}', '{"t":5}'),
        ('{"t":null}', '{"t":null}'),
        ('["t","x"]', '["t","x"]'),
        ('{"t":"unclosed"', '{"t":"unclosed"'),
        ("plain prose", "plain prose"),
        ("", ""),
    ],
)
def test_fact_text(envelope, text):
    out = json.loads(vc.decrypt_and_rerank(json.dumps([subgraph("f", envelope)]), "q", [], KEY, 5))
    assert out[0]["text"] == text


def test_decrypt_and_rerank_errors():
    for key in (KEY[:31], KEY + b"\0"):
        with pytest.raises(ValueError) as info:
            vc.decrypt_and_rerank("not json", QUERY, QEMB, key, 5)
        assert str(info.value) == f"expected 32 bytes, got {len(key)}"
    with pytest.raises(ValueError) as info:
        vc.decrypt_and_rerank('[{"id":"a"}]', QUERY, QEMB, KEY, 5)
    assert str(info.value) == "Invalid SubgraphFact array JSON: missing field `encryptedBlob` at line 1 column 11"
    with pytest.raises(ValueError) as info:
        vc.decrypt_and_rerank("{}", QUERY, QEMB, KEY, 5)
    assert str(info.value).startswith("Invalid SubgraphFact array JSON: invalid type: map, expected a sequence")
    with pytest.raises(OverflowError):
        vc.decrypt_and_rerank("[]", QUERY, QEMB, KEY, -1)
    with pytest.raises(TypeError):
        vc.decrypt_and_rerank("[]", QUERY, QEMB, bytearray(KEY), 5)


# ---- expansion merge -------------------------------------------------------------------

A, B, C = fact("A"), fact("B", timestamp="b"), fact("C", isActive=False)


def merged(sets, rrf_k=60.0):
    return json.loads(vc.merge_expansion_results(json.dumps(sets), rrf_k))


def test_merge_examples():
    assert merged([[A, B], [B, C]]) == [full(B), full(A), full(C)]
    assert merged([]) == []
    assert merged([[A, A]]) == [full(A), full(A)]
    assert merged([[A, A], []]) == [full(A)]
    assert merged([[]]) == [] and merged([[], []]) == []


def test_merge_keeps_the_first_record_and_fuses_scores():
    a_late = fact("A", "ff", timestamp="late")
    # A: 1/61 + 1/63 (first record kept); B: 1/62 + 1/61; D: 1/62.
    got = merged([[A, B], [B, fact("D"), a_late]])
    assert got == [full(B), full(A), full(fact("D"))]
    assert 1 / 62 + 1 / 61 > 1 / 61 + 1 / 63


def test_merge_ties_by_id_bytes():
    a, ab, b, c = fact("a"), fact("ab"), fact("b"), fact("c")
    assert [f["id"] for f in merged([[b, a], [a, b], [c, ab], [ab, c]])] == ["a", "ab", "b", "c"]
    # rrf_k changes the balance: with k = 0, 1/1 beats 1/2 + 1/3.
    assert [f["id"] for f in merged([[A, B, C], [fact("E"), B, C]], 0.0)][0] == "A"
    assert [f["id"] for f in merged([[A, B, C], [fact("E"), B, C]], 60.0)][0] == "B"


@settings(max_examples=150, deadline=None)
@given(st.lists(st.lists(st.sampled_from(["a", "b", "c", "d", "é", "ab"]), max_size=5), min_size=2, max_size=4),
       st.sampled_from([60.0, 0.0, 1.5, 1e9]))
def test_merge_matches_reference(sets, rrf_k):
    data = [[fact(i, timestamp=f"{s}.{p}") for p, i in enumerate(ids)] for s, ids in enumerate(sets)]
    assert merged(data, rrf_k) == [full(f) for f in merge_fact_sets(data, rrf_k)]


@pytest.mark.parametrize("text", ["[[{}]]", "{}", "[{}]", "[[", '[[{"id":"a","encryptedBlob":1}]]'])
def test_merge_errors(text):
    with pytest.raises(ValueError) as info:
        vc.merge_expansion_results(text, 60.0)
    assert str(info.value).startswith("Invalid fact_sets JSON: ")
    with pytest.raises(TypeError):
        vc.merge_expansion_results("[]", "60")
