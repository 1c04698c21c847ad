"""Fact preparation and the protobuf payloads, against the same steps in Python.

    python bench/bench_fact.py

The Python reference composes what a user would otherwise write: os.urandom and
time for the identifier, json for the envelope, PyNaCl for sealing, the blind-index
reference of bench_index.py (regex, NLTK's Porter stemmer, hashlib) and the LSH
reference of bench_lsh.py (numpy), hmac for the fingerprint, numpy for the
embedding payload, and a hand-written protobuf writer.
"""
import base64
import datetime
import json
import math
import os
import struct
import sys
import time

import numpy as np

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402
from testsupport.oracles.lsh import numpy_hash as python_hash  # noqa: E402
from testsupport.oracles.lsh import numpy_planes as python_planes  # noqa: E402
from testsupport.oracles.sealing import seal  # noqa: E402
from testsupport.oracles.text import blind_indices as python_blind_indices  # noqa: E402
from testsupport.oracles.text import content_fingerprint as python_fingerprint  # noqa: E402

KEY = bytes(range(32))
DEDUP = bytes(range(32, 64))
SEED = bytes(range(64, 96))
EMB = [math.sin(i * 0.37) * (i % 7 - 3) / 3 for i in range(640)]
TEXT = (
    "The user prefers green tea in the morning and black coffee after lunch; they are allergic to "
    "peanuts, live in Lisbon with two cats, and work as a senior data engineer on real-time streaming pipelines."
)
assert len(TEXT.encode()) == 200
OWNER = "0x" + "ab" * 20


# ---- the Python reference ------------------------------------------------------------

def uuid7() -> str:
    ms = time.time_ns() // 1_000_000
    b = bytearray(ms.to_bytes(6, "big") + os.urandom(10))
    b[6] = 0x70 | (b[6] & 0x0F)
    b[8] = 0x80 | (b[8] & 0x3F)
    h = b.hex()
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def varint(n: int) -> bytes:
    out = bytearray()
    while n >= 0x80:
        out.append((n & 0x7F) | 0x80)
        n >>= 7
    out.append(n)
    return bytes(out)


def length_delimited(field: int, data: bytes) -> bytes:
    return bytes([field << 3 | 2]) + varint(len(data)) + data


def python_protobuf(fact_id, timestamp, owner, blob, indices, decay, content_fp, embedding) -> bytes:
    parts = [length_delimited(1, fact_id.encode()), length_delimited(2, timestamp.encode()),
             length_delimited(3, owner.encode()), length_delimited(4, blob)]
    parts += [length_delimited(5, i.encode()) for i in indices]
    parts += [b"\x31" + struct.pack("<d", decay), b"\x38\x01\x40\x03", length_delimited(10, content_fp.encode()),
              length_delimited(13, embedding.encode())]
    return b"".join(parts)


def python_prepare(text, key, dedup, tables, embedding, importance, source, owner, agent_id):
    fact_id = uuid7()
    timestamp = datetime.datetime.now(datetime.timezone.utc).isoformat(timespec="milliseconds").replace("+00:00", "Z")
    envelope = json.dumps({"a": agent_id, "s": source, "t": text}, separators=(",", ":"), ensure_ascii=False)
    blob = seal(envelope.encode(), key)
    e32 = np.asarray(embedding, dtype="<f4")
    indices = python_blind_indices(text) + python_hash(tables, e32.astype(np.float64))
    content_fp = python_fingerprint(text, dedup)
    sealed_embedding = base64.b64encode(seal(base64.b64encode(e32.tobytes()), key)).decode()
    decay = min(max(importance / 10.0, 0.0), 1.0)
    pb = python_protobuf(fact_id, timestamp, owner, blob, indices, decay, content_fp, sealed_embedding)
    return json.dumps({
        "fact_id": fact_id, "timestamp": timestamp, "owner": owner, "encrypted_blob_hex": blob.hex(),
        "blind_indices": indices, "decay_score": decay, "source": source, "content_fp": content_fp,
        "agent_id": agent_id, "encrypted_embedding": sealed_embedding, "protobuf_bytes": list(pb),
    }, separators=(",", ":"), ensure_ascii=False)


def main():
    hasher = vc.LshHasher(SEED, 640)
    tables = python_planes(SEED)
    prepared = vc.prepare_fact(TEXT, KEY, DEDUP, hasher, EMB, 8.0, "auto_extraction", OWNER, "agent-1")
    reference = python_prepare(TEXT, KEY, DEDUP, tables, EMB, 8.0, "auto_extraction", OWNER, "agent-1")
    ours, theirs = json.loads(prepared), json.loads(reference)
    assert ours.keys() == theirs.keys() and len(ours["protobuf_bytes"]) == len(theirs["protobuf_bytes"])
    assert ours["content_fp"] == theirs["content_fp"]
    # What a host sends to encode_fact_protobuf: the fields, without a protobuf of their own.
    fields = {k: v for k, v in ours.items() if k not in ("fact_id", "protobuf_bytes")}
    payload = json.dumps(dict(fields, id=ours["fact_id"]))
    assert list(vc.encode_fact_protobuf(payload)) == ours["protobuf_bytes"]

    def python_encode(text):
        p = json.loads(text)
        return python_protobuf(p["id"], p["timestamp"], p["owner"], bytes.fromhex(p["encrypted_blob_hex"]),
                               p["blind_indices"], float(p["decay_score"]), p["content_fp"], p["encrypted_embedding"])

    assert python_encode(payload) == vc.encode_fact_protobuf(payload)

    rows = [
        ("prepare_fact, 640 dims, 200-byte text", measure(
            lambda: vc.prepare_fact(TEXT, KEY, DEDUP, hasher, EMB, 8.0, "auto_extraction", OWNER, "agent-1")),
         250e-6, f"{len(prepared)} bytes of JSON"),
        ("  same in Python (PyNaCl + NLTK + hashlib + hmac + numpy)", measure(
            lambda: python_prepare(TEXT, KEY, DEDUP, tables, EMB, 8.0, "auto_extraction", OWNER, "agent-1")),
         None, "comparison"),
        ("  of which LshHasher.hash alone", measure(lambda: hasher.hash(EMB)), None, "memory-bound part"),
        ("encode_fact_protobuf, the same fact as a JSON payload", measure(lambda: vc.encode_fact_protobuf(payload)),
         None, f"{len(payload)} bytes in, {len(ours['protobuf_bytes'])} out"),
        ("  same in Python (json + hand-written writer)", measure(lambda: python_encode(payload)), None, "comparison"),
        ("encode_tombstone_protobuf", measure(lambda: vc.encode_tombstone_protobuf(ours["fact_id"], OWNER)), None, ""),
    ]
    report(rows)


if __name__ == "__main__":
    main()
