"""Consolidation: near-duplicate search and greedy clustering against an independent
Python reference (a math-based cosine over single-precision inputs)."""
import inspect
import json
import math
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.consolidation import clusters as reference_clusters
from testsupport.oracles.floats import cosine
from testsupport.oracles.json_layout import dumps
from testsupport.cases.consolidation import NEW, REPRESENTATIVE, SHOULD_SUPERSEDE, at_cos, candidate, entries


# ---- near-duplicate search -----------------------------------------------------------


def test_first_and_best_match():
    existing = entries(("low", at_cos(0.91)), ("high", at_cos(0.97)), ("none", at_cos(0.5)))
    assert vc.find_near_duplicate(NEW, existing, 0.9) == "low"
    best = vc.find_best_near_duplicate(json.dumps(NEW), existing, 0.9)
    assert best == dumps({"fact_id": "high", "similarity": cosine(NEW, at_cos(0.97))})
    assert json.loads(best)["similarity"] == pytest.approx(0.97, abs=1e-6)
    assert vc.find_near_duplicate(NEW, existing, 0.98) is None
    assert vc.find_best_near_duplicate(json.dumps(NEW), existing, 0.98) is None


def test_ties_threshold_and_lengths():
    tie = entries(("first", at_cos(0.8)), ("second", at_cos(0.8)))
    assert json.loads(vc.find_best_near_duplicate("[1, 0]", tie, 0.5))["fact_id"] == "first"
    exact = cosine(NEW, at_cos(0.8))
    assert vc.find_near_duplicate(NEW, tie, exact) == "first"
    assert json.loads(vc.find_best_near_duplicate("[1,0]", tie, exact))["similarity"] == exact
    assert vc.find_near_duplicate(NEW, tie, math.nextafter(exact, 2.0)) is None
    # Another length, or an empty new embedding, gives 0.0 for every entry.
    other = entries(("a", [1.0, 0.0, 0.0]), ("b", [1.0, 0.0]))
    assert vc.find_near_duplicate(NEW, other, 0.5) == "b"
    assert vc.find_near_duplicate([], other, 1e-9) is None
    assert vc.find_near_duplicate([], other, 0.0) == "a"
    assert vc.find_best_near_duplicate("[]", other, -0.5) == '{"fact_id":"a","similarity":0.0}'
    assert vc.find_near_duplicate(NEW, entries(("z", [0.0, 0.0])), 0.0) == "z"
    assert vc.find_near_duplicate(NEW, "[]", -1.0) is None
    assert vc.find_best_near_duplicate("[1]", "[]", -1.0) is None
    assert vc.find_near_duplicate(NEW, entries(("a", NEW)), math.nan) is None


def test_embeddings_are_single_precision():
    # 1 + 2^-30 is 1.0 in single precision: the two vectors are parallel.
    existing = entries(("a", [1.0 + 2.0**-30, 1.0]))
    parallel = cosine([1.0, 1.0], [1.0, 1.0])
    assert vc.find_near_duplicate([1.0, 1.0], existing, parallel) == "a"
    assert json.loads(vc.find_best_near_duplicate("[1.0, 1.0]", existing, parallel))["similarity"] == parallel


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: vc.find_near_duplicate(NEW, "[{", 0.5), "Invalid JSON: EOF while parsing an object at line 1 column 2"),
        (lambda: vc.find_near_duplicate(NEW, '[{"id":"a"}]', 0.5), "Invalid JSON: missing field `embedding` at line 1 column 11"),
        (lambda: vc.find_best_near_duplicate("[1,", "[", 0.5), "Invalid new_embedding JSON: EOF while parsing a value at line 1 column 3"),
        (lambda: vc.find_best_near_duplicate("[1]", '[{"id":1,"embedding":[]}]', 0.5),
         "Invalid existing JSON: invalid type: integer `1`, expected a string at line 1 column 8"),
        (lambda: vc.cluster_facts('[{"id":"a"}]', 0.5), "Invalid candidates JSON: missing field `text` at line 1 column 11"),
        (lambda: vc.cluster_facts(json.dumps([candidate("a", NEW, created_at=1.5)]), 0.5),
         "Invalid candidates JSON: invalid type: floating point `1.5`, expected i64 at line 1 column 110"),
        (lambda: vc.cluster_facts(json.dumps([candidate("a", NEW, version=-1)]), 0.5),
         "Invalid candidates JSON: invalid value: integer `-1`, expected u32 at line 1 column 125"),
        (lambda: vc.cluster_facts("{}", 0.5),
         "Invalid candidates JSON: invalid type: map, expected a sequence at line 1 column 0"),
    ],
)
def test_messages(call, message):
    with pytest.raises(ValueError) as info:
        call()
    assert str(info.value) == message


def test_arguments():
    assert str(inspect.signature(vc.find_near_duplicate)) == "(new_embedding, existing_json, threshold)"
    assert str(inspect.signature(vc.find_best_near_duplicate)) == "(new_embedding_json, existing_json, threshold)"
    assert str(inspect.signature(vc.cluster_facts)) == "(candidates_json, threshold)"
    assert str(inspect.signature(vc.should_supersede)) == "(new_importance, existing_importance)"
    with pytest.raises(TypeError, match="argument 'threshold'"):
        vc.find_near_duplicate(NEW, "[]", "0.5")
    with pytest.raises(TypeError, match="argument 'new_embedding'"):
        vc.find_near_duplicate("10", "[]", 0.5)


# ---- clustering ------------------------------------------------------------------------


def test_greedy_clusters_compare_with_seeds_only():
    # B is near A and C near B, but C is not near A: C opens its own cluster.
    a, b, c = at_cos(1.0), at_cos(0.9), [0.9 * 0.9 - math.sqrt(1 - 0.81) ** 2, 2 * 0.9 * math.sqrt(1 - 0.81)]
    assert cosine(a, b) >= 0.85 and cosine(b, c) >= 0.85 and cosine(a, c) < 0.85
    abc = [candidate("A", a), candidate("B", b), candidate("C", c)]
    assert json.loads(vc.cluster_facts(json.dumps(abc), 0.85)) == [
        {"representative": "A", "duplicates": ["B"]},
        {"representative": "C", "duplicates": []},
    ]
    # The result depends on the order: B first takes both A and C.
    bac = [abc[1], abc[0], abc[2]]
    assert json.loads(vc.cluster_facts(json.dumps(bac), 0.85)) == [{"representative": "B", "duplicates": ["A", "C"]}]


@pytest.mark.parametrize("members, representative", REPRESENTATIVE)
def test_representative(members, representative):
    cands = [candidate(i, NEW, d, t, text) for i, d, t, text in members]
    [cluster] = json.loads(vc.cluster_facts(json.dumps(cands), 0.99))
    assert cluster == {"representative": representative, "duplicates": [i for i, *_ in members if i != representative]}


def test_repeated_ids_and_empty_input():
    cands = [candidate("a", NEW, 0.9), candidate("b", NEW), candidate("a", NEW, 0.1, version=3)]
    assert vc.cluster_facts(json.dumps(cands), 0.5) == '[{"representative":"a","duplicates":["b"]}]'
    assert vc.cluster_facts("[]", 0.5) == "[]"
    # No embedding is similar to anything at a positive threshold: all singletons.
    lone = [candidate("p", []), candidate("q", [])]
    assert vc.cluster_facts(json.dumps(lone), 0.1) == (
        '[{"representative":"p","duplicates":[]},{"representative":"q","duplicates":[]}]'
    )


@settings(max_examples=100, deadline=None)
@given(st.integers(min_value=0, max_value=30), st.floats(min_value=-1.0, max_value=1.0), st.randoms(use_true_random=False))
def test_clusters_match_reference(n, threshold, rnd):
    topics = [[rnd.uniform(-1, 1) for _ in range(4)] for _ in range(3)]
    cands = []
    for i in range(n):
        base = rnd.choice(topics)
        emb = [x + rnd.uniform(-0.3, 0.3) for x in base] if rnd.random() < 0.9 else [1.0, 2.0]
        cands.append(candidate(f"f{rnd.randint(0, n)}", emb, rnd.choice([0.2, 0.5, 0.8]), rnd.randint(0, 3),
                               "x" * rnd.randint(0, 3)))
    assert json.loads(vc.cluster_facts(json.dumps(cands), threshold)) == reference_clusters(cands, threshold)


def test_two_hundred_facts_match_reference():
    rnd = random.Random(11)
    topics = [[rnd.gauss(0, 1) for _ in range(64)] for _ in range(20)]
    cands = [candidate(f"id{i}", [x + rnd.gauss(0, 0.35) for x in rnd.choice(topics)], rnd.random(), rnd.randint(0, 50),
                       "t" * rnd.randint(1, 30)) for i in range(200)]
    got = json.loads(vc.cluster_facts(json.dumps(cands), 0.9))
    assert got == reference_clusters(cands, 0.9)
    assert 1 < len(got) < 200


def test_clusters_at_thresholds_equal_to_compared_similarities():
    """640 dimensions, more seeds than any block of simultaneous comparisons, embeddings of
    other lengths, empty and zero ones; the thresholds are similarities that the clustering
    itself compares (and the next double up), so a similarity off by one bit changes the answer."""
    rnd = random.Random(4000)
    topics = [[rnd.gauss(0, 1) for _ in range(640)] for _ in range(11)]
    cands = []
    for i in range(45):
        if i in (7, 30):
            emb = [rnd.gauss(0, 1) for _ in range(639)]
        elif i == 12:
            emb = []
        elif i == 21:
            emb = [0.0] * 640
        else:
            emb = [x + rnd.gauss(0, 0.45) for x in rnd.choice(topics)]
        cands.append(candidate(f"id{i}", emb, rnd.random(), rnd.randint(0, 9), "t" * rnd.randint(1, 5)))
    # The similarities the greedy pass compares at threshold 0.8: each candidate against the seeds before it.
    seeds, compared = [], set()
    for c in cands:
        for seed in seeds:
            compared.add(cosine(c["embedding"], seed))
            if 0.8 <= cosine(c["embedding"], seed):
                break
        else:
            seeds.append(c["embedding"])
    sims = sorted(s for s in compared if 0.5 < s < 0.95)
    assert len(sims) > 10
    text = json.dumps(cands)
    for threshold in [0.8] + sims[:: max(1, len(sims) // 6)]:
        for t in (threshold, math.nextafter(threshold, 2.0)):
            got = json.loads(vc.cluster_facts(text, t))
            assert got == reference_clusters(cands, t), t
    assert 4 < len(json.loads(vc.cluster_facts(text, 0.8))) < 40


# ---- supersession ----------------------------------------------------------------------


@pytest.mark.parametrize("new, existing, expected", SHOULD_SUPERSEDE)
def test_should_supersede(new, existing, expected):
    assert vc.should_supersede(new, existing) is expected
