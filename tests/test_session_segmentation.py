"""Session segmentation against an independent Python reference of the walk."""
import inspect
import math
import random

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.cases.session_segmentation import A, B, CASES, dot, reference, unit

# ---- the reference -----------------------------------------------------------------


@pytest.mark.parametrize("timestamps, embeddings, kwargs, expected", CASES)
def test_cases(timestamps, embeddings, kwargs, expected):
    assert vc.segment_sessions(timestamps, embeddings, **kwargs) == expected
    plain = {k: v for k, v in kwargs.items() if v is not None}
    assert reference(timestamps, embeddings, **plain) == expected


def test_centroid_moves_towards_the_session():
    # After a, a, b the centroid is the direction of 2a + b; c is closer to it than
    # the threshold while c . a alone is not.
    c = [0.2, math.sqrt(1 - 0.04)]
    centroid = unit([2 * A[0] + B[0], 2 * A[1] + B[1]])
    threshold = 0.4
    assert dot(c, A) < threshold <= dot(c, centroid)
    assert vc.segment_sessions([0, 1, 2, 3], [A, A, B, c], sim_threshold=threshold) == [[0, 1, 2, 3]]
    # The test for a turn uses the centroid before that turn: c first would split.
    assert vc.segment_sessions([0, 1], [A, c], sim_threshold=threshold) == [[0], [1]]


def test_prefix_sums_keep_the_first_length():
    # The session sum keeps the length of its first embedding: the third element of
    # the second turn is never added, so it never reaches the centroid.
    e0, e1, e2 = [1.0, 0.0], [1.0, 0.0, 9.0], [0.0, 0.0, 1.0]
    assert vc.segment_sessions([0, 1, 2], [e0, e1, e2], sim_threshold=-0.5) == [[0, 1, 2]]
    assert vc.segment_sessions([0, 1, 2], [e0, e1, e2], sim_threshold=0.0) == [[0, 1, 2]]
    assert vc.segment_sessions([0, 1, 2], [e0, e1, e2], sim_threshold=1e-300) == [[0, 1], [2]]


def test_double_precision_is_kept():
    # 1 - 2^-40 rounds to 1.0 in single precision; the walk sees the difference.
    e0, e1 = [1.0, 0.0], [1.0 - 2.0**-40, 0.0]
    assert vc.segment_sessions([0, 1], [e0, e1], sim_threshold=1.0) == [[0], [1]]
    assert vc.segment_sessions([0, 1], [e0, e0], sim_threshold=1.0) == [[0, 1]]


@settings(max_examples=150, deadline=None)
@given(
    st.integers(min_value=0, max_value=25),
    st.integers(min_value=1, max_value=6),
    st.floats(min_value=-1.0, max_value=1.0),
    st.floats(min_value=0.0, max_value=5000.0),
    st.randoms(use_true_random=False),
)
def test_matches_reference(turns, dims, threshold, gap, rnd):
    times, t = [], 0.0
    for _ in range(turns):
        t += rnd.choice([0.0, 10.0, gap, gap + 1.0, 4000.0 * rnd.random()])
        times.append(None if rnd.random() < 0.15 else t)
    embeddings = []
    for _ in range(turns):
        n = dims if rnd.random() < 0.9 else rnd.randint(0, dims + 1)
        embeddings.append(unit([rnd.gauss(0.0, 1.0) + (1.0 if i == 0 else 0.0) for i in range(n)]))
    got = vc.segment_sessions(times, embeddings, gap, threshold)
    assert got == reference(times, embeddings, gap, threshold)
    assert [i for s in got for i in s] == list(range(turns))


def test_large_walk_matches_reference():
    rnd = random.Random(7)
    topic = [unit([rnd.gauss(0, 1) for _ in range(64)]) for _ in range(4)]
    times, embeddings, t = [], [], 0.0
    for i in range(400):
        t += rnd.choice([30.0, 60.0, 2000.0])
        times.append(t)
        base = topic[(i // 37) % 4]
        embeddings.append(unit([x + rnd.gauss(0, 0.08) for x in base]))
    got = vc.segment_sessions(times, embeddings)
    assert got == reference(times, embeddings)
    assert 1 < len(got) < 400


def test_failures_and_signature():
    assert str(inspect.signature(vc.segment_sessions)) == "(timestamps, embeddings, gap_seconds=1800.0, sim_threshold=0.55)"
    with pytest.raises(ValueError) as info:
        vc.segment_sessions([0.0, 1.0, 2.0], [A, A])
    assert str(info.value) == "invalid input: embeddings has 2 entries but timestamps has 3"
    with pytest.raises(TypeError, match="argument 'timestamps'"):
        vc.segment_sessions(["0"], [A])
    with pytest.raises(TypeError, match="argument 'embeddings'"):
        vc.segment_sessions([0.0], ["ab"])
    with pytest.raises(TypeError, match="argument 'gap_seconds'"):
        vc.segment_sessions([0.0], [A], "1800")
