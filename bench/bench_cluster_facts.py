"""cluster_facts at scale: 500, 2,000 and 4,000 facts x 640 dims.

    python bench/bench_cluster_facts.py [sizes...]

Greedy clustering compares each fact with the seed of every cluster opened before it, so the
cost grows with n^2 * d: the facts here are unrelated (every fact opens its own cluster), the
worst case, n(n-1)/2 cosines. The time of reading the candidates' JSON alone is shown apart
(the same text read by find_near_duplicate, which reads it and compares once per fact).
"""
import json
import os
import random
import struct
import sys

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import fmt, measure  # noqa: E402

DIMS = 640


def facts(n, seed=500):
    rng = random.Random(seed)
    out = []
    for i in range(n):
        emb = [struct.unpack("<f", struct.pack("<f", rng.gauss(0, 0.04)))[0] for _ in range(DIMS)]
        out.append({"id": f"f{i}", "text": "fact " * (i % 7), "embedding": emb, "importance": 5,
                    "decay_score": 0.5, "created_at": i})
    return json.dumps(out)


def main():
    sizes = [int(s) for s in sys.argv[1:]] or [500, 2000, 4000]
    print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
    for n in sizes:
        text = facts(n)
        clusters = len(json.loads(vc.cluster_facts(text, 0.9)))
        repeat = 3 if n <= 500 else 1
        t = measure(lambda: vc.cluster_facts(text, 0.9), number=1, repeat=repeat)
        probe = [0.0] * DIMS
        reading = measure(lambda: vc.find_near_duplicate(probe, text, 2.0), number=1, repeat=3)
        print(f"cluster_facts, {n} facts x {DIMS} dims ({len(text) / 1e6:.1f} MB, {clusters} clusters): {fmt(t)}"
              f"  (reading and one pass over the facts: {fmt(reading)})")


if __name__ == "__main__":
    main()
