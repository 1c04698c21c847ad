"""Fact preparation, opened with PyNaCl (pycryptodomex where it has no build) and decoded
with google.protobuf."""
import base64
import datetime
import hashlib
import hmac
import json
import math
import re
import threading
import time
import uuid

import numpy as np
import pytest

import vellumcrest_core as vc
from testsupport.oracles.fields import fields
from testsupport.oracles.sealing import open_blob
from testsupport.oracles.wire import decode

KEY = bytes(range(32))
DEDUP = bytes(range(100, 132))
SEED = bytes(range(7, 39))
SMALL = vc.LshHasher(SEED, 4, 3, 8)
EMB4 = [0.1, -2.5, 3.0000001, 1e-3]
MEMBERS = [
    "fact_id", "timestamp", "owner", "encrypted_blob_hex", "blind_indices", "decay_score",
    "source", "content_fp", "agent_id", "encrypted_embedding", "protobuf_bytes",
]


@pytest.fixture(scope="module")
def default_hasher():
    return vc.LshHasher(SEED, 640)


def prepare(text="The cat likes tea", embedding=EMB4, importance=8.0, hasher=SMALL, **kw):
    args = dict(source="auto_extraction", owner="0xAbC0000000000000000000000000000000000001", agent_id="agent-1")
    args.update(kw)
    raw = vc.prepare_fact(text, KEY, DEDUP, hasher, embedding, importance, **args)
    return raw, json.loads(raw)


def float32(values):
    return np.asarray(values, dtype=np.float32)


@pytest.mark.parametrize(
    "text, source, agent",
    [
        ("likes tea", "auto_extraction", "agent-1"),
        ('quote " backslash \\ newline \n tab \t bell \x07 del \x7f', "", ""),
        ("Ünïcödé 😀 \u2028 text", "user", "a/b"),
        ("", "s", "a"),
    ],
)
def test_envelope_opens_with_the_reference(text, source, agent):
    _, d = prepare(text, source=source, agent_id=agent)
    assert re.fullmatch(r"[0-9a-f]+", d["encrypted_blob_hex"])
    plain = open_blob(bytes.fromhex(d["encrypted_blob_hex"]), KEY).decode()
    assert plain == json.dumps({"a": agent, "s": source, "t": text}, separators=(",", ":"), ensure_ascii=False)
    # The same blob through the module's own base64 route.
    assert vc.decrypt(base64.b64encode(bytes.fromhex(d["encrypted_blob_hex"])).decode(), KEY) == plain
    assert (d["source"], d["agent_id"]) == (source, agent)


def test_record_shape_and_every_derived_field(default_hasher):
    emb = [math.sin(i * 0.37) * (i % 7 - 3) for i in range(640)]
    text = "Running cats, caresses and relational happiness"
    before = time.time()
    raw, d = prepare(text, emb, 7.0, default_hasher)
    after = time.time()
    assert raw.startswith('{"fact_id":') and " " not in raw.replace(text, "")
    assert list(json.loads(raw, object_pairs_hook=lambda p: p)[i][0] for i in range(11)) == MEMBERS

    # Identifier and time: UUID v7 from the same clock reading, milliseconds and "Z".
    fid = uuid.UUID(d["fact_id"])
    assert (str(fid), fid.version, fid.variant) == (d["fact_id"], 7, uuid.RFC_4122)
    assert re.fullmatch(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z", d["timestamp"])
    stamp = datetime.datetime.fromisoformat(d["timestamp"].replace("Z", "+00:00")).timestamp()
    assert before - 1e-3 <= stamp <= after
    assert fid.int >> 80 >= round(stamp * 1000)

    # Blind indices of the text, then the 20 buckets of the single-precision embedding.
    widened = [float(x) for x in float32(emb)]
    assert d["blind_indices"] == vc.generate_blind_indices(text) + default_hasher.hash(widened)
    assert len(d["blind_indices"]) == len(vc.generate_blind_indices(text)) + 20
    assert d["content_fp"] == vc.generate_content_fingerprint(text, DEDUP)
    normalised = " ".join(text.lower().split())
    assert d["content_fp"] == hmac.new(DEDUP, normalised.encode(), hashlib.sha256).hexdigest()

    # The sealed embedding: base64 of the binary32 values, little-endian.
    payload = open_blob(base64.b64decode(d["encrypted_embedding"], validate=True), KEY)
    assert len(payload) == 3416
    assert payload == base64.b64encode(float32(emb).astype("<f4").tobytes())
    assert vc.decode_embedding_universal(payload.decode()) == [float(x) for x in float32(emb)]

    # The protobuf: the payload encoder on the same fields.
    assert bytes(d["protobuf_bytes"]) == vc.encode_fact_protobuf(json.dumps(dict(d, id=d["fact_id"])))
    m = decode(bytes(d["protobuf_bytes"]))
    assert [n for n, _ in fields(bytes(d["protobuf_bytes"]))][-4:] == [7, 8, 10, 13]
    assert (m.id, m.timestamp, m.owner) == (d["fact_id"], d["timestamp"], d["owner"])
    assert m.encrypted_blob == bytes.fromhex(d["encrypted_blob_hex"])
    assert list(m.blind_indices) == d["blind_indices"]
    assert (m.decay_score, m.is_active, m.version) == (0.7, 1, 3)
    assert (m.content_fp, m.encrypted_embedding) == (d["content_fp"], d["encrypted_embedding"])
    assert b"auto_extraction" not in bytes(d["protobuf_bytes"]) and b"agent-1" not in bytes(d["protobuf_bytes"])


def test_blind_indices_of_a_small_text():
    _, d = prepare("The cat", [0.0] * 4)
    words = [hashlib.sha256(w.encode()).hexdigest() for w in ("the", "stem:the", "cat", "stem:cat")]
    zero_buckets = [hashlib.sha256(f"lsh_t{t}_{'1' * 8}".encode()).hexdigest() for t in range(3)]
    assert d["blind_indices"] == words + zero_buckets


def test_two_preparations_of_the_same_fact():
    _, a = prepare()
    _, b = prepare()
    for key in ("fact_id", "encrypted_blob_hex", "encrypted_embedding"):
        assert a[key] != b[key]
    for key in ("content_fp", "blind_indices", "decay_score", "owner", "source", "agent_id"):
        assert a[key] == b[key]
    fa, fb = fields(bytes(a["protobuf_bytes"])), fields(bytes(b["protobuf_bytes"]))
    assert [n for n, _ in fa] == [n for n, _ in fb]
    assert [f for f in fa if f[0] not in (1, 2, 4, 13)] == [f for f in fb if f[0] not in (1, 2, 4, 13)]


def decay(raw):
    return re.search(r'"decay_score":([^,]*),', raw).group(1)


@pytest.mark.parametrize(
    "importance, text",
    [(10, "1.0"), (8, "0.8"), (5.5, "0.55"), (0, "0.0"), (15, "1.0"), (-3, "0.0"), (math.inf, "1.0"), (-math.inf, "0.0")],
)
def test_decay_from_importance(importance, text):
    raw, d = prepare(importance=importance)
    assert decay(raw) == text
    assert decode(bytes(d["protobuf_bytes"])).decay_score == float(text)


@pytest.mark.parametrize("score, text", [(0.3, "0.3"), (2.0, "1.0"), (-0.5, "0.0"), (1, "1.0"), (0.0, "0.0")])
def test_decay_score_given_directly(score, text):
    raw = vc.prepare_fact_with_decay_score("x", KEY, DEDUP, SMALL, EMB4, score, "s", "o", "a")
    assert decay(raw) == text
    assert decode(bytes(json.loads(raw)["protobuf_bytes"])).decay_score == float(text)


@pytest.mark.parametrize("fn", [vc.prepare_fact, vc.prepare_fact_with_decay_score])
def test_nan_decay_passes_through(fn):
    raw = fn("x", KEY, DEDUP, SMALL, EMB4, math.nan, "s", "o", "a")
    assert decay(raw) == "null"
    data = bytes(json.loads(raw)["protobuf_bytes"])
    assert math.isnan(decode(data).decay_score)
    [score] = [v for n, v in fields(data) if n == 6]
    assert math.isnan(score)


def test_ids_sort_in_creation_order_across_calls_and_threads():
    tiny = vc.LshHasher(SEED, 1, 1, 1)
    ids = [json.loads(vc.prepare_fact("x", KEY, DEDUP, tiny, [1.0], 5, "", "", ""))["fact_id"] for _ in range(2000)]
    assert ids == sorted(ids) and len(set(ids)) == len(ids)
    assert len({i[:13] for i in ids}) < len(ids)  # several identifiers shared a millisecond

    per_thread = [[] for _ in range(8)]

    def work(out):
        for _ in range(250):
            out.append(json.loads(vc.prepare_fact("x", KEY, DEDUP, tiny, [1.0], 5, "", "", ""))["fact_id"])

    threads = [threading.Thread(target=work, args=(out,)) for out in per_thread]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    everything = [i for out in per_thread for i in out]
    assert len(set(everything)) == len(everything) == 2000
    for out in per_thread:
        assert out == sorted(out)
    assert min(everything) > ids[-1]


def test_tombstone_is_version_3():
    data = vc.prepare_tombstone("fact-1", "0xowner")
    assert [n for n, _ in fields(data)] == [1, 2, 3, 4, 6, 7, 8]
    assert data.endswith(b"\x38\x00\x40\x03")


@pytest.mark.parametrize(
    "args, error, message",
    [
        (dict(encryption_key=KEY[:31]), ValueError, "expected 32 bytes, got 31"),
        (dict(encryption_key=KEY + b"\0"), ValueError, "expected 32 bytes, got 33"),
        # The key is checked before the embedding is looked at.
        (dict(dedup_key=DEDUP[:31], embedding=[1.0]), ValueError, "expected 32 bytes, got 31"),
        (dict(embedding=[1.0, 2.0, 3.0]), ValueError, "LSH error: embedding dimension mismatch: expected 4, got 3"),
        (dict(embedding=[]), ValueError, "LSH error: embedding dimension mismatch: expected 4, got 0"),
        (dict(embedding="abcd"), TypeError, None),
        (dict(lsh_hasher=object()), TypeError, None),
        (dict(encryption_key=bytearray(KEY)), TypeError, None),
    ],
)
def test_errors(args, error, message):
    call = dict(text="t", encryption_key=KEY, dedup_key=DEDUP, lsh_hasher=SMALL, embedding=EMB4, importance=5,
                source="s", owner="o", agent_id="a")
    call.update(args)
    with pytest.raises(error) as info:
        vc.prepare_fact(**call)
    if message:
        assert str(info.value) == message
