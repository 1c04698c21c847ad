"""The case tables of tests/test_consolidation.py, with the builders and references written beside them."""
import json
import math


def at_cos(c):
    """A unit vector at cosine c from [1, 0]."""
    return [c, math.sqrt(1.0 - c * c)]


def entries(*pairs):
    return json.dumps([{"id": i, "embedding": e} for i, e in pairs])


def candidate(id, embedding, decay_score=0.5, created_at=100, text="fact", **extra):
    return {"id": id, "text": text, "embedding": embedding, "importance": 0.5, "decay_score": decay_score,
            "created_at": created_at, **extra}


NEW = [1.0, 0.0]


REPRESENTATIVE = [
    ([("x", 0.5, 100, "t"), ("y", 0.7, 100, "t")], "y"),
    ([("x", 0.5, 100, "t"), ("y", 0.5, 200, "t")], "y"),
    ([("x", 0.5, 200, "t"), ("y", 0.5, 100, "t")], "x"),
    ([("x", 0.5, 100, "t"), ("y", 0.5, 100, "longer")], "y"),
    ([("x", 0.5, 100, "ééé"), ("y", 0.5, 100, "abcde")], "x"),  # 6 bytes against 5
    ([("x", 0.5, 100, "same"), ("y", 0.5, 100, "same")], "x"),
    ([("x", 0.1, 900, "long text"), ("y", 0.9, 1, "t"), ("z", 0.9, 2, "")], "z"),
]


SHOULD_SUPERSEDE = [(0.5, 0.5, True), (0.4, 0.5, False), (0.6, 0.5, True), (math.nan, 0.5, False), (0.5, math.nan, False),
                    (math.inf, math.inf, True), (-0.0, 0.0, True)]
