"""The LSH hasher: hyperplanes from HKDF-SHA256 by Box-Muller (ln and cos correctly
rounded), buckets by sign.

`reference_hash` is the exact reference (every dot product summed in index order);
`numpy_planes` and `numpy_hash` do the same work the way a user would with numpy
(numpy's summation order and numpy's own log and cos, so not bit-exact near a plane)."""
import hashlib
import math
import struct

import numpy as np

from testsupport.oracles import cr_math
from testsupport.oracles.keys import hkdf_sha256


def _stream(seed, t, wanted):
    """The bytes of table t: HKDF blocks of at most 8160 bytes, info lsh_table_{t}_block_{k}."""
    stream, k = b"", 0
    while len(stream) < wanted:
        stream += hkdf_sha256(b"\0" * 32, seed, f"lsh_table_{t}_block_{k}".encode(), min(8160, wanted - len(stream)))
        k += 1
    return stream


def _bucket(t, bits):
    return hashlib.sha256(f"lsh_t{t}_{bits}".encode()).hexdigest()


def reference_hash(seed, dims, n_tables, n_bits, embedding):
    buckets = []
    for t in range(n_tables):
        stream = _stream(seed, t, 8 * dims * n_bits)
        planes = []
        for j in range(dims * n_bits):
            u1, u2 = struct.unpack_from("<II", stream, 8 * j)
            a = (u1 + 1.0) / 4294967297.0
            b = (u2 + 1.0) / 4294967297.0
            planes.append(math.sqrt(cr_math.ln(a) * -2.0) * cr_math.cos(b * 6.283185307179586))
        bits = ""
        for b in range(n_bits):
            dot = 0.0
            for k in range(dims):
                dot += planes[b * dims + k] * embedding[k]
            bits += "1" if dot >= 0.0 else "0"
        buckets.append(_bucket(t, bits))
    return buckets


def numpy_planes(seed, dims=640, n_tables=20, n_bits=32):
    """The hyperplanes of every table as numpy arrays (n_bits x dims)."""
    tables = []
    for t in range(n_tables):
        u = np.frombuffer(_stream(seed, t, 8 * dims * n_bits), dtype="<u4").astype(np.float64).reshape(-1, 2)
        a, b = (u[:, 0] + 1.0) / 4294967297.0, (u[:, 1] + 1.0) / 4294967297.0
        tables.append((np.sqrt(np.log(a) * -2.0) * np.cos(b * 6.283185307179586)).reshape(n_bits, dims))
    return tables


def numpy_hash(tables, emb):
    e = np.asarray(emb, dtype=np.float64)
    out = []
    for t, planes in enumerate(tables):
        bits = "".join("1" if d >= 0.0 else "0" for d in planes @ e)  # numpy's sum order, not bit-exact
        out.append(_bucket(t, bits))
    return out
