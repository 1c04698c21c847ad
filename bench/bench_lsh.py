"""The LSH hasher: construction and hashing, against numpy/hmac in Python.

    python bench/bench_lsh.py
"""
import hashlib
import hmac
import math
import os
import struct
import sys

import numpy as np

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402

SEED = bytes(range(32))
EMB = [math.sin(i * 0.37) for i in range(640)]


def python_planes(seed, dims=640, n_tables=20, n_bits=32):
    """What a user would otherwise write: hmac-based HKDF and numpy Box-Muller."""
    prk = hmac.new(b"\0" * 32, seed, hashlib.sha256).digest()
    tables = []
    for t in range(n_tables):
        wanted, stream, k = 8 * dims * n_bits, bytearray(), 0
        while len(stream) < wanted:
            info, block, i, out = f"lsh_table_{t}_block_{k}".encode(), b"", 1, bytearray()
            n = min(8160, wanted - len(stream))
            while len(out) < n:
                block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
                out += block
                i += 1
            stream += out[:n]
            k += 1
        u = np.frombuffer(bytes(stream), dtype="<u4").astype(np.float64).reshape(-1, 2)
        a, b = (u[:, 0] + 1.0) / 4294967297.0, (u[:, 1] + 1.0) / 4294967297.0
        tables.append((np.sqrt(np.log(a) * -2.0) * np.cos(b * 6.283185307179586)).reshape(n_bits, dims))
    return tables


def python_hash(tables, emb):
    e = np.asarray(emb, dtype=np.float64)
    out = []
    for t, planes in enumerate(tables):
        bits = "".join("1" if d >= 0.0 else "0" for d in planes @ e)  # numpy's sum order, not bit-exact
        out.append(hashlib.sha256(f"lsh_t{t}_{bits}".encode()).hexdigest())
    return out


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
