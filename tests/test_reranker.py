"""The reranker against an independent Python reference of its scoring."""
import json
import math

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.floats import cosine
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.reranker import rerank as reference


def cand(id, text, embedding=(), source=None, timestamp="2024-01-01T00:00:00Z"):
    c = {"id": id, "text": text, "embedding": list(embedding), "timestamp": timestamp}
    if source is not None:
        c["source"] = source
    return c


def check(query, query_embedding, candidates, top_k=50, weights=False):
    text = json.dumps(candidates)
    got = vc.rerank_with_config(query, query_embedding, text, top_k, weights)
    assert got == dumps(reference(query, query_embedding, candidates, top_k, weights))
    if not weights:
        assert vc.rerank(query, query_embedding, text, top_k) == got
    return json.loads(got)


# ---- candidate sets ------------------------------------------------------------------

SETS = {
    "ties in both rankings": (
        "coffee in the morning",
        [1.0, 0.0],
        [
            cand("d", "I drink coffee every morning", [1, 0]),
            cand("b", "I drink coffee every morning", [1, 0]),
            cand("c", "tea in the afternoon", [0, 1]),
            cand("a", "tea in the afternoon", [0, 1]),
            cand("e", "coffee", [2, 0]),
        ],
    ),
    "empty and mismatched embeddings": (
        "project deadline friday",
        [0.3, 0.4, 0.5],
        [
            cand("1", "the project deadline is friday", []),
            cand("2", "deadline moved", [0.3, 0.4]),
            cand("3", "friday lunch with the project team", [0.3, 0.4, 0.5]),
            cand("4", "", [0.1, 0.1, 0.1]),
        ],
    ),
    "negative cosines": (
        "north",
        [1.0, 0.25],
        [
            cand("x", "north star", [-1.0, -0.25]),
            cand("y", "south pole", [-0.4, 1.0]),
            cand("z", "north north north", [0.9, 0.3]),
        ],
    ),
    "negative bm25 (df counts occurrences)": (
        "cat cat dog",
        [],
        [
            cand("p", "cat cat cat dog"),
            cand("q", "cat cat the cat sat"),
            cand("r", "a cat"),
        ],
    ),
    "non-ascii words and final sigma": (
        "Café ΟΔΟΣ 東京 é",
        [0.1, 0.2, 0.3, 0.4],
        [
            cand("α", "café au lait, οδος and ΟΔΟΣ", [0.4, 0.3, 0.2, 0.1]),
            cand("β", "東京 in spring; é é", [0.1, 0.2, 0.3, 0.41]),
            cand("γ", "cafe without the accent", [0.1, 0.2, 0.3, 0.4]),
            cand("δ", "naïve x y z", [-0.1, 0.0, 0.0, 0.0]),
        ],
    ),
    "values rounded to single precision": (
        "memory",
        [0.1, 1e-40, 3.3333333333],
        [
            cand("m1", "memory one", [0.1000000001, 0.2, 0.3]),
            cand("m2", "memory two memory", [1e-30, 1e-45, 7.0]),
        ],
    ),
    "ids compared as bytes": (
        "",
        [],
        [cand(i, "same text") for i in ["b", "ab", "a", "é", "Z", "a\u0000"]],
    ),
}


@pytest.mark.parametrize("query, emb, candidates", SETS.values(), ids=SETS.keys())
def test_matches_reference(query, emb, candidates):
    out = check(query, emb, candidates)
    assert len(out) == len(candidates)
    check(query, emb, candidates, weights=True)
    check(query, emb, candidates, top_k=2)


def test_edge_cases_of_the_reference_hold():
    # Ties: identical candidates share scores and come out in ascending id order.
    out = check(*SETS["ties in both rankings"])
    assert [r["id"] for r in out][:2] == ["b", "d"] and out[0]["score"] == out[1]["score"]
    # Mismatched or empty embedding: cosine 0.0; a negative cosine is reported raw.
    out = {r["id"]: r for r in check(*SETS["empty and mismatched embeddings"])}
    assert out["1"]["cosine_score"] == out["2"]["cosine_score"] == 0.0
    out = {r["id"]: r for r in check(*SETS["negative cosines"])}
    assert out["x"]["cosine_score"] == -1.0
    # Negative BM25 still ranks the least negative first.
    out = check(*SETS["negative bm25 (df counts occurrences)"])
    assert [r["id"] for r in out] == ["p", "r", "q"]
    assert 0 > out[0]["bm25_score"] > out[1]["bm25_score"] > out[2]["bm25_score"]
    # Byte order of ids: "a" < "a\0" < "ab" < "b" < "é"; "Z" first.
    out = check(*SETS["ids compared as bytes"])
    assert [r["id"] for r in out] == ["Z", "a", "a\u0000", "ab", "b", "é"]


def test_idf_is_the_correctly_rounded_ln():
    # idf = ln(9.5 / 48.5 + 1); glibc's log gives 0.1788792126029818, one ulp above the
    # correctly rounded value. tf = 1 in a document of average length, so BM25 = idf.
    cands = [cand(f"c{i:02d}", "green tea" if i < 48 else "black coffee") for i in range(57)]
    out = check("tea", [], cands, top_k=57)
    assert [r["bm25_score"] for r in out[:48]] == [0.17887921260298179] * 48


def test_empty_query_embedding_orders_by_bm25_then_id():
    cands = [cand("b", "alpha"), cand("a", "alpha beta"), cand("c", "beta", [1.0])]
    out = check("alpha", [], cands)
    assert [r["cosine_score"] for r in out] == [0.0] * 3
    # b and a: BM25 ranks 1 and 2 (b is shorter); c: rank 3. All cosine ranks 1.
    assert [r["id"] for r in out] == ["b", "a", "c"]
    assert out[0]["score"] == pytest.approx(0.3 / 61 + 0.6 / 61)


@pytest.mark.parametrize("top_k, n", [(0, 0), (1, 1), (3, 3), (100, 4)])
def test_top_k(top_k, n):
    cands = [cand(str(i), f"word{i} shared") for i in range(4)]
    assert len(json.loads(vc.rerank("shared", [], json.dumps(cands), top_k))) == n


def test_empty_candidates():
    assert vc.rerank("anything", [1.0], "[]", 10) == "[]"
    assert vc.rerank_with_config("anything", [1.0], " [ ] ", 10, True) == "[]"


def test_source_weights_applied():
    cands = [
        cand("u", "same words", [1, 0], "user"),
        cand("i", "same words", [1, 0], "user-inferred"),
        cand("l", "same words", [1, 0]),
        cand("n", "same words", [1, 0], None),
        cand("x", "same words", [1, 0], "external"),
    ]
    cands[3]["source"] = None
    plain = {r["id"]: r for r in check("words", [1, 0], cands)}
    weighted = {r["id"]: r for r in check("words", [1, 0], cands, weights=True)}
    assert "source_weight" not in weighted["u"] and weighted["u"]["score"] == plain["u"]["score"]
    assert weighted["i"]["source_weight"] == 0.95 and weighted["i"]["score"] == plain["i"]["score"] * 0.95
    assert weighted["l"]["source_weight"] == weighted["n"]["source_weight"] == 0.85
    assert weighted["x"]["source_weight"] == 0.85
    assert all("source_weight" not in r for r in plain.values())


@pytest.mark.parametrize(
    "candidates, message",
    [
        ('[{"id":"a","text":"t","embedding":[],"timestamp":"x","source":"User"}]',
         "unknown variant `User`, expected one of `user`, `user-inferred`, `assistant`, `external`, `derived`"
         " at line 1 column 68"),
        ('[{"id":"a","text":"t","embedding":[]}]', "missing field `timestamp` at line 1 column 37"),
        ('[{"id":1,"text":"t","embedding":[],"timestamp":"x"}]',
         'invalid type: integer `1`, expected a string at line 1 column 8'),
        ('[{"id":"a","text":"t","embedding":["1"],"timestamp":"x"}]',
         'invalid type: string "1", expected f32 at line 1 column 38'),
        ('{"id":"a"}', "invalid type: map, expected a sequence at line 1 column 0"),
        ("[", "EOF while parsing a list at line 1 column 1"),
    ],
)
def test_invalid_candidates(candidates, message):
    with pytest.raises(ValueError) as info:
        vc.rerank("q", [], candidates, 5)
    assert str(info.value) == message


@pytest.mark.parametrize(
    "text, weight",
    [
        ("user", 1.0), ("  USER\n", 1.0), ("User", 1.0), ("user-inferred", 0.95), ("user_inferred", 0.95),
        ("nobody", 0.95), ("", 0.95), ("Üser", 0.95), ("assistant", 0.85), ("External", 0.85), ("derived", 0.85),
    ],
)
def test_source_weight(text, weight):
    assert vc.source_weight(text) == weight


def test_legacy_claim_fallback_weight():
    assert vc.legacy_claim_fallback_weight() == 0.85


@pytest.mark.parametrize(
    "a, b, expected",
    [
        ([1, 0], [0, 1], 0.0),
        ([0, 0], [1, 1], 0.0),
        ([1, 2, 3], [1, 2], 0.0),
        ([], [], 0.0),
        ([3, 4], [-3, -4], -1.0),
    ],
)
def test_cosine_similarity_cases(a, b, expected):
    assert vc.cosine_similarity(a, b) == expected


def test_cosine_similarity_is_the_single_precision_definition():
    assert vc.cosine_similarity([1, 2], [2, 4]) == pytest.approx(1.0, abs=1e-15)
    a, b = [0.1, 0.7, -0.3333333], [1e-3, 0.2, 0.9]
    assert vc.cosine_similarity(a, b) == cosine(a, b)
    # The inputs are rounded to single precision first: the double-precision value differs.
    dot, sa, sb = sum(x * y for x, y in zip(a, b)), sum(x * x for x in a), sum(y * y for y in b)
    assert vc.cosine_similarity(a, b) != dot / (math.sqrt(sa) * math.sqrt(sb))
    assert math.isnan(vc.cosine_similarity([math.inf, 1], [1, 1]))


words = st.sampled_from(["cat", "dog", "the", "a", "é", "東京", "sat", "mat", "Σίσυφος", "42"])
texts = st.lists(words, max_size=8).map(" ".join)
small = st.integers(-2, 2).map(float)


@settings(max_examples=200, deadline=None)
@given(
    query=texts,
    dims=st.integers(0, 3),
    data=st.data(),
    weights=st.booleans(),
    top_k=st.integers(0, 8),
)
def test_random_sets_match_reference(query, dims, data, weights, top_k):
    q_emb = data.draw(st.lists(small, min_size=dims, max_size=dims))
    n = data.draw(st.integers(0, 7))
    cands = [
        cand(
            data.draw(st.sampled_from(["a", "b", "c", "d", "e", "f", "g"])) + str(i % 3),
            data.draw(texts),
            data.draw(st.lists(small, min_size=dims, max_size=dims) | st.lists(small, max_size=3)),
            data.draw(st.sampled_from([None, "user", "user-inferred", "assistant"])),
        )
        for i in range(n)
    ]
    check(query, q_emb, cands, top_k, weights)


def test_scores_that_cannot_be_compared():
    # A NaN in the query embedding makes every cosine, weight and score NaN (written as
    # null): the order falls back to the ids.
    cands = [cand("b", "cat", [1, 0]), cand("c", "cat cat", [0, 1]), cand("a", "dog", [1, 1])]
    out = json.loads(vc.rerank("cat", [math.nan, 1.0], json.dumps(cands), 5))
    assert [r["id"] for r in out] == ["a", "b", "c"]
    assert all(r["score"] is None and r["cosine_score"] is None for r in out)
    # One candidate whose embedding overflows single precision has a NaN cosine and
    # score; it sorts after every comparable score, whatever its id.
    cands = [cand("a", "cat", [1e39, 1.0]), cand("b", "cat", [1.0, 0.0]), cand("c", "dog", [0.0, 1.0])]
    out = json.loads(vc.rerank("cat", [1.0, 0.0], json.dumps(cands), 5))
    assert [r["id"] for r in out] == ["b", "c", "a"]
    assert out[2]["score"] is None and out[0]["score"] > out[1]["score"]


@settings(max_examples=300, deadline=None)
@given(st.text(max_size=80) | st.from_regex(r'\[\{"(id|text|embedding|timestamp|source)":.{0,50}', fullmatch=True),
       texts)
def test_rerank_never_crashes(text, query):
    try:
        out = vc.rerank_with_config(query, [1.0, 0.5], text, 5, True)
    except ValueError:
        return
    assert isinstance(json.loads(out), list)
