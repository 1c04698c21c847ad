"""Consolidation: greedy clustering of near-duplicate facts by cosine."""
from testsupport.oracles.floats import cosine


def clusters(candidates, threshold, similarity=None):
    """Each candidate joins the first group whose first member is at cosine >= threshold;
    each group keeps one representative. `similarity(a, b)` of two candidates is the
    cosine of their embeddings unless given (a faster one with the same values)."""
    similarity = similarity or (lambda a, b: cosine(a["embedding"], b["embedding"]))
    groups = []
    for c in candidates:
        for g in groups:
            if threshold <= similarity(c, g[0]):
                g.append(c)
                break
        else:
            groups.append([c])
    out = []
    for g in groups:
        # Highest decay score, then latest created_at, then longest text; the first
        # of equals (max() keeps the first maximum).
        keep = max(g, key=lambda m: (m["decay_score"], m["created_at"], len(m["text"].encode())))
        out.append({"representative": keep["id"], "duplicates": [m["id"] for m in g if m["id"] != keep["id"]]})
    return out
