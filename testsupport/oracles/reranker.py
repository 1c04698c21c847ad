"""The reranker: BM25 over the tokeniser, cosine over single precision, competition
ranks and the weighted reciprocal rank fusion."""
from collections import Counter

from testsupport.oracles import cr_math
from testsupport.oracles.floats import cosine
from testsupport.oracles.text import tokens

SOURCE_WEIGHTS = {"user": 1.0, "user-inferred": 0.95, "assistant": 0.85, "external": 0.85, "derived": 0.85}


def ranks(scores):
    """Competition ranks (1, 2, 2, 4), highest score first; equal scores share a rank."""
    order = sorted(range(len(scores)), key=lambda i: -scores[i])  # stable
    out = [0] * len(scores)
    for pos, i in enumerate(order):
        same = pos > 0 and scores[i] == scores[order[pos - 1]]
        out[i] = out[order[pos - 1]] if same else pos + 1
    return out


def rerank(query, query_embedding, candidates, top_k, weights=False):
    """The ranked records (dicts) for candidate dicts (id, text, embedding, timestamp,
    optional source)."""
    if not candidates:
        return []
    q = tokens(query)
    docs = [tokens(c["text"]) for c in candidates]
    n = float(len(docs))
    avgdl = sum(len(d) for d in docs) / n
    df = Counter(t for d in docs for t in d)
    bm25 = []
    for d in docs:
        tf, score = Counter(d), 0.0
        for t in q:
            if tf[t]:
                idf = cr_math.ln((n - df[t] + 0.5) / (df[t] + 0.5) + 1)
                score += (tf[t] * 2.2) / (((len(d) * 0.75) / avgdl + 0.25) * 1.2 + tf[t]) * idf
        bm25.append(score)
    cos = [cosine(query_embedding, c["embedding"]) for c in candidates]
    rb, rc = ranks(bm25), ranks(cos)
    out = []
    for i, c in enumerate(candidates):
        clamped = min(max(cos[i], 0.0), 1.0)
        w_bm25 = (1 - clamped) * 0.3 + 0.3
        w_cos = clamped * 0.3 + 0.3
        sw = SOURCE_WEIGHTS.get(c.get("source"), 0.85) if weights else 1.0
        r = {
            "id": c["id"],
            "text": c["text"],
            "score": (w_cos * (1 / (rc[i] + 60)) + w_bm25 * (1 / (rb[i] + 60))) * sw,
            "bm25_score": bm25[i],
            "cosine_score": cos[i],
            "timestamp": c["timestamp"],
        }
        if abs(sw - 1.0) >= 2.220446049250313e-16:
            r["source_weight"] = sw
        out.append(r)
    out.sort(key=lambda r: (-r["score"], r["id"].encode()))
    return out[:top_k]


def merge_fact_sets(fact_sets, rrf_k):
    """Expansion merge: the first record of each identifier, ordered by its summed
    reciprocal ranks 1 / (position + rrf_k) (positions from 1), highest first, ties by
    the identifier's bytes."""
    score, first = {}, {}
    for facts in fact_sets:
        for p, f in enumerate(facts, 1):
            score[f["id"]] = score.get(f["id"], 0.0) + 1 / (p + rrf_k)
            first.setdefault(f["id"], f)
    order = sorted(score, key=lambda i: (-score[i], i.encode()))
    return [first[i] for i in order]
