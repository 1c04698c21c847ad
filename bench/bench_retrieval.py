"""Retrieval: trapdoors, the reranker and decrypt-and-rerank, against the same work in Python
(json, PyNaCl, base64, numpy and a Python BM25 of the same definition).

    python bench/bench_retrieval.py
"""
import base64
import json
import math
import os
import random
import struct
import sys
from collections import Counter

import numpy as np

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402
from testsupport.oracles import sealing  # noqa: E402
from testsupport.oracles.floats import f32  # noqa: E402
from testsupport.oracles.lsh import numpy_hash as python_hash  # noqa: E402
from testsupport.oracles.lsh import numpy_planes as python_planes  # noqa: E402
from testsupport.oracles.text import blind_indices as python_blind_indices  # noqa: E402
from testsupport.oracles.text import tokens as tokenize  # noqa: E402

KEY = bytes(range(32))
SEED = bytes(range(32))
DIMS = 640
rng = random.Random(7)
VOCAB = ("memory dentist appointment tuesday coffee morning project deadline friday team office budget review "
         "planning travel flight hotel london paris birthday gift sister brother doctor medicine allergy peanut "
         "garden tomato recipe pasta running marathon training book novel author music piano lesson").split()
QUERY = "when is my dentist appointment and what did the doctor say about the allergy"
QUESTION = "when is my dentist appointment next tuesday or friday morning"
assert len(QUESTION.split()) == 10


def unit(v):
    n = math.sqrt(sum(x * x for x in v))
    return [x / n for x in v]


QEMB = unit([rng.gauss(0, 1) for _ in range(DIMS)])
TEXTS = [" ".join(rng.choice(VOCAB) for _ in range(30)) for _ in range(100)]
EMBS = [[f32(x) for x in unit([rng.gauss(0, 1) for _ in range(DIMS)])]
        for _ in range(100)]
CANDIDATES = json.dumps([
    {"id": f"0x{i:064x}", "text": t, "embedding": e, "timestamp": "1717171717"} for i, (t, e) in enumerate(zip(TEXTS, EMBS))
])


def seal(data):
    return sealing.seal(data, KEY)


FACTS = json.dumps([
    {
        "id": f"0x{i:064x}",
        "encryptedBlob": "0x" + seal(json.dumps({"a": "bench", "s": "user", "t": t}).encode()).hex(),
        "encryptedEmbedding": base64.b64encode(seal(base64.b64encode(struct.pack(f"<{DIMS}f", *e)))).decode(),
        "decayScore": "1.0",
        "timestamp": "1717171717",
        "createdAt": "1717171717",
        "isActive": True,
        "contentFp": "00" * 32,
    }
    for i, (t, e) in enumerate(zip(TEXTS, EMBS))
])

# ---- the same work in Python -------------------------------------------------------------

def competition_ranks(scores):
    order = sorted(range(len(scores)), key=lambda i: -scores[i])
    ranks = [0] * len(scores)
    for pos, i in enumerate(order):
        ranks[i] = ranks[order[pos - 1]] if pos and scores[i] == scores[order[pos - 1]] else pos + 1
    return ranks


def python_rank(query, query_embedding, cands, top_k):
    """BM25 (df counting occurrences), numpy cosines, weighted RRF, sort, json.dumps."""
    q = tokenize(query)
    docs = [tokenize(c["text"]) for c in cands]
    n = float(len(docs))
    avgdl = sum(map(len, docs)) / n
    df = Counter(t for d in docs for t in d)
    idf = {t: math.log((n - df[t] + 0.5) / (df[t] + 0.5) + 1) for t in set(q)}
    bm25 = []
    for d in docs:
        tf, s, dl = Counter(d), 0.0, len(d)
        for t in q:
            f = tf[t]
            if f:
                s += (f * 2.2) / (((dl * 0.75) / avgdl + 0.25) * 1.2 + f) * idf[t]
        bm25.append(s)
    qv = np.asarray(query_embedding, dtype=np.float32).astype(np.float64)
    qn = math.sqrt(qv @ qv)
    cos = []
    for c in cands:
        e = np.asarray(c["embedding"], dtype=np.float32).astype(np.float64)
        d = qn * math.sqrt(e @ e) if len(e) == len(qv) and len(e) else 0.0
        cos.append(float(qv @ e) / d if d else 0.0)  # numpy's summation order, not bit-exact
    rb, rc = competition_ranks(bm25), competition_ranks(cos)
    out = []
    for i, c in enumerate(cands):
        cl = min(max(cos[i], 0.0), 1.0)
        score = (cl * 0.3 + 0.3) / (rc[i] + 60) + ((1 - cl) * 0.3 + 0.3) / (rb[i] + 60)
        out.append({"id": c["id"], "text": c["text"], "score": score, "bm25_score": bm25[i], "cosine_score": cos[i],
                    "timestamp": c["timestamp"]})
    out.sort(key=lambda r: (-r["score"], r["id"]))
    return json.dumps(out[:top_k])


def python_rerank(query, query_embedding, candidates_json, top_k):
    return python_rank(query, query_embedding, json.loads(candidates_json), top_k)


def python_open(b64):
    blob = base64.b64decode(b64, validate=True)
    return sealing.open_blob(blob, KEY)


def python_decrypt_and_rerank(facts_json, query, query_embedding, top_k):
    cands = []
    for f in json.loads(facts_json):
        h = f["encryptedBlob"]
        blob = bytes.fromhex(h[2:] if h.startswith("0x") else h)
        plain = sealing.open_blob(blob, KEY).decode()
        try:
            env = json.loads(plain)
            text = env["t"] if isinstance(env, dict) and isinstance(env.get("t"), str) else plain
        except ValueError:
            text = plain
        raw = base64.b64decode(python_open(f["encryptedEmbedding"]), validate=True)
        emb = np.frombuffer(raw[: len(raw) // 4 * 4], dtype="<f4")
        cands.append({"id": f["id"], "text": text, "embedding": emb, "timestamp": f["timestamp"] or ""})
    return python_rank(query, query_embedding, cands, top_k)


# A pasted document as the query: 5,000 distinct words against 1,000 short candidates.
LONG_QUERY = " ".join(f"term{i}" for i in range(5000))
SHORT_CANDIDATES = json.dumps([{"id": f"s{i}", "text": f"term{i * 5} term{i * 5 + 1} and other words",
                                "embedding": [], "timestamp": ""} for i in range(1000)])


def main():
    hasher = vc.LshHasher(SEED, DIMS)
    planes = python_planes(SEED)
    q32 = [f32(x) for x in QEMB]
    assert vc.generate_search_trapdoors(QUESTION, QEMB, hasher)[:-20] == python_blind_indices(QUESTION)
    mine = json.loads(vc.rerank(QUERY, QEMB, CANDIDATES, 100))
    theirs = json.loads(python_rerank(QUERY, QEMB, CANDIDATES, 100))
    assert [r["id"] for r in mine] == [r["id"] for r in theirs]
    assert vc.decrypt_and_rerank(FACTS, QUERY, QEMB, KEY, 100) == vc.rerank(QUERY, QEMB, CANDIDATES, 100)
    assert json.loads(python_decrypt_and_rerank(FACTS, QUERY, QEMB, 100)) == theirs
    mine = json.loads(vc.rerank(LONG_QUERY, [], SHORT_CANDIDATES, 10))
    assert [r["id"] for r in mine] == [r["id"] for r in json.loads(python_rerank(LONG_QUERY, [], SHORT_CANDIDATES, 10))]

    rows = [
        ("generate_search_trapdoors, 10 words, 640 dims", measure(lambda: vc.generate_search_trapdoors(
            QUESTION, QEMB, hasher)), 200e-6, ""),
        ("  same in Python (regex, NLTK, hashlib, numpy LSH)", measure(
            lambda: python_blind_indices(QUESTION) + python_hash(planes, q32)), None, "comparison"),
        ("rerank, 100 x (30 words, 640 dims), JSON", measure(lambda: vc.rerank(QUERY, QEMB, CANDIDATES, 100)),
         3e-3, ""),
        ("  same in Python (json, Counter BM25, numpy cosine)", measure(
            lambda: python_rerank(QUERY, QEMB, CANDIDATES, 100)), None, "comparison"),
        ("  json.loads of the candidates alone", measure(lambda: json.loads(CANDIDATES)), None, "comparison"),
        ("decrypt_and_rerank, 100 facts", measure(lambda: vc.decrypt_and_rerank(FACTS, QUERY, QEMB, KEY, 100)),
         5e-3, ""),
        ("  same in Python (json, PyNaCl, base64, numpy)", measure(
            lambda: python_decrypt_and_rerank(FACTS, QUERY, QEMB, 100)), None, "comparison"),
        ("rerank, 5,000-word query x 1,000 short candidates", measure(
            lambda: vc.rerank(LONG_QUERY, [], SHORT_CANDIDATES, 10)), None, ""),
        ("  same in Python (json, Counter BM25)", measure(
            lambda: python_rerank(LONG_QUERY, [], SHORT_CANDIDATES, 10), repeat=3), None, "comparison"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
