"""cluster_facts at scale, side by side with numpy's E·Eᵀ of the same facts.

    OPENBLAS_NUM_THREADS=1 env -u OPENBLAS_CORETYPE -u OPENBLAS_L2_SIZE \\
        python bench/bench_cluster_facts.py [--quick] [sizes...]

Greedy clustering compares each fact with the seed of every cluster opened before it, so the
cost grows with n^2 * d. Two sets of facts of 640 dimensions:
- unrelated: every fact opens its own cluster, the worst case, n(n-1)/2 comparisons;
- duplicates: groups of 2-5 near-copies (cosine about 0.99) in shuffled order, threshold 0.9.
The time of cluster_facts includes reading the candidates' JSON; the time of reading it
alone is shown too (find_near_duplicate with a zero probe reads it and compares once per fact).
Next to it, in the same run: numpy's full product E·Eᵀ of the same facts in double and in
single precision (twice the comparisons greedy clustering needs), on one thread when
OPENBLAS_NUM_THREADS=1.

The share of comparisons that needed the exact recheck is estimated in numpy: the same
greedy pass over numpy's single-precision dot products, counting the comparisons whose value
lies within the kernel's margin (src/util/dot_kernel.hpp) of the threshold.
"""
import json
import os
import sys

import numpy as np

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import fmt, measure  # noqa: E402

DIMS = 640
THRESHOLD = 0.9


def embeddings(n, kind, seed=500):
    rng = np.random.default_rng(seed)
    if kind == "unrelated":
        return rng.normal(0, 0.04, (n, DIMS)).astype(np.float32)
    rows = []
    while len(rows) < n:
        base = rng.normal(0, 0.04, DIMS)
        for _ in range(int(rng.integers(2, 6))):
            rows.append(base + rng.normal(0, 0.004, DIMS))
    e = np.asarray(rows[:n]).astype(np.float32)
    return e[rng.permutation(n)]


def facts_json(e):
    return json.dumps([{"id": f"f{i}", "text": "fact " * (i % 7), "embedding": row, "importance": 5,
                       "decay_score": 0.5, "created_at": i} for i, row in enumerate(e.tolist())])


def recheck_share(e, threshold):
    """(comparisons, those within the margin) of the greedy pass, from numpy's float32 dots."""
    stride = (e.shape[1] + 15) // 16 * 16
    rel, absolute = 2.0 * stride * 2.0**-24, 4.0 * stride * 2.0**-150
    norms = np.sqrt(np.sum(e.astype(np.float64) ** 2, axis=1))
    seeds = []
    compared = rechecked = 0
    block = 256
    for i0 in range(0, len(e), block):
        rows = e[i0:i0 + block]
        old = np.asarray(seeds, dtype=np.int64)
        fast = (rows @ e[old].T).astype(np.float64) if len(old) else np.zeros((len(rows), 0))
        for r in range(len(rows)):
            i = i0 + r
            cand = np.concatenate([old, np.asarray(seeds[len(old):], dtype=np.int64)])
            f = fast[r] if len(cand) == len(old) else np.concatenate(
                [fast[r], (e[cand[len(old):]] @ e[i]).astype(np.float64)])
            d = norms[i] * norms[cand]
            near = f >= threshold * d
            first = int(np.argmax(near)) if near.any() else len(cand)
            upto = slice(0, min(first + 1, len(cand)))
            compared += upto.stop
            rechecked += int(np.count_nonzero(np.abs(f[upto] - threshold * d[upto]) <= rel * d[upto] + absolute))
            if first == len(cand):
                seeds.append(i)
    return compared, rechecked


def main():
    args = sys.argv[1:]
    quick = "--quick" in args
    sizes = [int(s) for s in args if s != "--quick"] or [1000, 4000, 16000]
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}; "
          f"fast dot products on {vc._build_info['vector_unit']}; OPENBLAS_NUM_THREADS="
          f"{os.environ.get('OPENBLAS_NUM_THREADS', 'unset')}")
    print(f"{'facts':>6} {'set':10} {'clusters':>8} {'cluster_facts':>14} {'reading':>10} {'numpy f64':>11} "
          f"{'numpy f32':>11} {'ratio f64':>9} {'rechecked':>18}")
    for n in sizes:
        for kind in ("unrelated", "duplicates"):
            e = embeddings(n, kind)
            text = facts_json(e)
            clusters = len(json.loads(vc.cluster_facts(text, THRESHOLD)))
            repeat = 3 if n <= 4000 else 1
            t = measure(lambda: vc.cluster_facts(text, THRESHOLD), number=1, repeat=repeat)
            probe = [0.0] * DIMS
            reading = measure(lambda: vc.find_near_duplicate(probe, text, 2.0), number=1, repeat=repeat)
            e64 = e.astype(np.float64)
            t64 = measure(lambda: e64 @ e64.T, number=1, repeat=repeat)
            t32 = measure(lambda: e @ e.T, number=1, repeat=repeat)
            share = "-"
            if not quick:
                compared, rechecked = recheck_share(e, THRESHOLD)
                share = f"{rechecked}/{compared}"
            print(f"{n:>6} {kind:10} {clusters:>8} {fmt(t):>14} {fmt(reading):>10} {fmt(t64):>11} {fmt(t32):>11} "
                  f"{t / t64:>8.2f}x {share:>18}")


if __name__ == "__main__":
    main()
