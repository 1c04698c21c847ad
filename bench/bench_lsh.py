"""The LSH hasher: construction and hashing, against numpy/hmac in Python.

    python bench/bench_lsh.py
"""
import math
import os
import sys

import numpy as np

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402
from testsupport.oracles.lsh import numpy_hash as python_hash  # noqa: E402
from testsupport.oracles.lsh import numpy_planes as python_planes  # noqa: E402

SEED = bytes(range(32))
EMB = [math.sin(i * 0.37) for i in range(640)]


def bandwidth_bound():
    """Seconds to stream the 3.3 MB of hyperplanes once (numpy sum over the same bytes)."""
    a = np.random.rand(20 * 32 * 640)
    return measure(lambda: a.sum())


def main():
    hasher = vc.LshHasher(SEED, 640)
    tables = python_planes(SEED)
    rows = [
        ("LshHasher(seed, 640) construction", measure(lambda: vc.LshHasher(SEED, 640), repeat=5), 25e-3, ""),
        ("  same in Python (hmac HKDF + numpy)", measure(lambda: python_planes(SEED), number=1, repeat=2), None, "comparison"),
        ("hash, 640 dims, 20 x 32", measure(lambda: hasher.hash(EMB)), 150e-6, ""),
        ("  same in Python (numpy matvec + hashlib)", measure(lambda: python_hash(tables, EMB)), None, "comparison"),
        ("  memory bound: stream 3.3 MB once (numpy sum)", bandwidth_bound(), None, "machine limit"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
