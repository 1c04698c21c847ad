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
from testsupport.oracles.floats import cosine, f32_list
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


def _around(x):
    return [math.nextafter(x, -2.0), x, math.nextafter(x, 2.0)]


def _filler(rnd, n, dims=640):
    """Facts orthogonal to each other and to the pair (one nonzero component each, past
    the pair's first 320): each opens its own cluster at any positive threshold."""
    out = []
    for i in range(n):
        emb = [0.0] * dims
        emb[320 + i] = rnd.uniform(0.5, 2.0)
        out.append(candidate(f"u{i}", emb))
    return out


def _pair_layouts(rnd, a, b):
    """The pair side by side in one block, and far apart (the seed compared from a later
    block, in a later chunk of seeds), among unrelated facts of the same length."""
    fill = _filler(rnd, 300)
    a, b = a + [0.0] * (640 - len(a)), b + [0.0] * (640 - len(b))
    return [
        [candidate("A", a), candidate("B", b)] + fill[:20],
        [candidate("A", a)] + fill + [candidate("B", b)],
    ]


PYTHAGOREAN_SCALES = (1.0, 2.0**-70, 2.0**-140, 2.0**39, 2.0**60)


def _scaled_pythagorean(scale, dims=320):
    """Vectors whose cosine is exactly 3/5 = 0.6 at any power-of-two scale."""
    a = [scale] + [0.0] * (dims - 1)
    b = [3.0 * scale, 4.0 * scale] + [0.0] * (dims - 2)
    return a, b


def _hard_pair(rnd, kind, target, dims=320):
    """A pair near cosine `target` whose single-precision dot product errs far more than
    one double ulp: large cancelling components, or magnitudes at the fast path's edges."""
    u = [rnd.gauss(0, 1) for _ in range(dims)]
    v = [rnd.gauss(0, 1) for _ in range(dims)]
    nu = math.sqrt(sum(x * x for x in u))
    v_dot = sum(x * y for x, y in zip(u, v)) / nu
    w = [y - v_dot * x / nu for x, y in zip(u, v)]  # orthogonal to u
    nw = math.sqrt(sum(x * x for x in w))
    a = [x / nu for x in u]
    b = [target * x / nu + math.sqrt(1 - target * target) * y / nw for x, y in zip(u, w)]
    if kind == "cancelling":
        # Components added in pairs, (g, g) to a and (g, -g) to b: their products cancel
        # exactly in the dot product but double the norms (cosine about target / 3).
        g = math.sqrt(2.0 / dims)
        for k in range(0, dims, 2):
            sign = rnd.choice((-1.0, 1.0))
            a[k], a[k + 1] = a[k] + sign * g, a[k + 1] + sign * g
            b[k], b[k + 1] = b[k] + sign * g, b[k + 1] - sign * g
    elif kind == "wide":
        # The same exponents for both, so the pair stays close.
        scales = [rnd.randint(-6, 6) for _ in range(dims)]
        a = [math.ldexp(x, e) for x, e in zip(a, scales)]
        b = [math.ldexp(y, e) for y, e in zip(b, scales)]
    elif kind == "tiny":
        a = [math.ldexp(x, -70) for x in a]
        b = [math.ldexp(y, -75) for y in b]
    elif kind == "huge":
        a = [math.ldexp(x, 45) for x in a]
    return f32_list(a), f32_list(b)


@pytest.mark.parametrize(
    "a, b",
    [_scaled_pythagorean(s) for s in PYTHAGOREAN_SCALES]
    + [_hard_pair(random.Random(k), kind, target)
       for k, (kind, target) in enumerate([("plain", 0.9), ("cancelling", 0.9), ("wide", 0.85), ("tiny", 0.9),
                                           ("huge", 0.9), ("cancelling", 0.99), ("plain", 0.999)])],
)
def test_thresholds_one_ulp_around_built_similarities(a, b):
    """Each pair's exact cosine, and the doubles either side of it, as the threshold: the
    pair must match at the first two and not at the third, in every call that compares."""
    s = cosine(a, b)
    if a[0] in PYTHAGOREAN_SCALES and not any(a[1:]):
        assert s == 0.6
    assert 0.1 < s < 1.0
    rnd = random.Random(19)
    layouts = _pair_layouts(rnd, a, b)
    existing = entries(("B", b))
    for t, match in zip(_around(s), (True, True, False)):
        for cands in layouts:
            # The unrelated facts stay alone (their cosines with anything here are near 0).
            want = [{"representative": c["id"], "duplicates": ["B"] if c["id"] == "A" and match else []}
                    for c in cands if c["id"] != "B" or not match]
            assert json.loads(vc.cluster_facts(json.dumps(cands), t)) == want, t
        assert (vc.find_near_duplicate(a, existing, t) == "B") is match
        best = vc.find_best_near_duplicate(json.dumps(a), existing, t)
        assert best == (dumps({"fact_id": "B", "similarity": s}) if match else None)


_MAGNITUDES = st.sampled_from([1.0, 1e-3, 1e3, 2.0**-60, 2.0**-75, 1e-38, 1e-45, 2.0**39, 2.0**41, 1e30, 3e38])


@st.composite
def adversarial_facts(draw):
    """Facts near a few topics, some scaled to huge or tiny magnitudes (the single-precision
    products underflowing or the fast path's range left), some infinite (a JSON number
    beyond the float range), zero, empty or of another length."""
    rnd = draw(st.randoms(use_true_random=False))
    dims = draw(st.sampled_from([3, 16, 17, 40]))
    topics = [[rnd.gauss(0, 1) for _ in range(dims)] for _ in range(3)]
    out = []
    for i in range(draw(st.integers(min_value=0, max_value=40))):
        kind = draw(st.sampled_from(["near", "near", "near", "scaled", "inf", "zero", "empty", "short", "copy"]))
        base = rnd.choice(topics)
        emb = [x + rnd.gauss(0, 0.2) for x in base]
        if kind == "scaled":
            m = draw(_MAGNITUDES)
            emb = [x * m for x in emb]
        elif kind == "inf":
            emb[rnd.randrange(dims)] = rnd.choice((math.inf, -math.inf))
        elif kind == "zero":
            emb = [0.0] * dims
        elif kind == "empty":
            emb = []
        elif kind == "short":
            emb = emb[:-1]
        elif kind == "copy" and out:
            emb = list(rnd.choice(out)["embedding"])
        # Rounded to single precision here (beyond the float range: infinities), as the
        # reader rounds them; the JSON text writes an infinity as a number beyond the range.
        out.append(candidate(f"f{i}", f32_list(emb), rnd.choice([0.2, 0.5]), rnd.randint(0, 2)))
    return out


@settings(max_examples=150, deadline=None)
@given(adversarial_facts(), st.data())
def test_fast_and_exact_paths_agree(cands, data):
    """The clustering (fast dot products, exact recheck) against the reference (every cosine
    exact), at ordinary thresholds, special ones, and similarities the pass itself compares."""
    sims = sorted({cosine(c["embedding"], d["embedding"]) for c in cands[:12] for d in cands[:12]})
    special = [0.0, -0.0, 1.0, -1.0, 2.5, -2.5, math.inf, -math.inf, math.nan]
    choices = [data.draw(st.floats(min_value=-1.2, max_value=1.2)), data.draw(st.sampled_from(special))]
    if sims:
        choices += _around(data.draw(st.sampled_from(sims)))
    text = json.dumps(cands).replace("Infinity", "1e39")
    for t in choices:
        got = json.loads(vc.cluster_facts(text, t))
        assert got == reference_clusters(cands, t), t


# ---- supersession ----------------------------------------------------------------------


@pytest.mark.parametrize("new, existing, expected", SHOULD_SUPERSEDE)
def test_should_supersede(new, existing, expected):
    assert vc.should_supersede(new, existing) is expected
