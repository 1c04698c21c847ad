"""Calls from many threads at once: heavy calls run without the interpreter lock, so
eight threads call a mix of them with fixed inputs for a few seconds. Every result must
equal the result of the same call made alone, failures must keep their exception and
message, and fact identifiers must stay unique and increasing across threads."""
import base64
import calendar
import json
import math
import multiprocessing
import os
import signal
import struct
import sys
import sysconfig
import threading
import time
import warnings
from concurrent.futures import ThreadPoolExecutor

import pytest

import vellumcrest_core as vc
from testsupport.oracles.keys import PHRASE_12B
from testsupport.oracles.fields import fields
from testsupport.oracles.wire import decode

THREADS = 8
SECONDS = float(os.environ.get("VC_STRESS_SECONDS", "2.0"))

KEYS = vc.derive_keys_from_mnemonic(PHRASE_12B)
KEY, DEDUP = KEYS["encryption_key"], KEYS["dedup_key"]
SEED = vc.derive_lsh_seed(PHRASE_12B, KEYS["salt"])
HASHER = vc.LshHasher(SEED, 640)  # shared by every thread: only read
OWNER = "0x" + "ab" * 20
TEXT = "Zoë prefers GREEN tea in the morning, ﬁnds Straße names hard and lives in Lisbon with two cats"


def emb(salt, dims=640):
    return [math.sin(i * 0.37 + salt) * ((i * 7 + salt) % 5 - 2) / 2 for i in range(dims)]


def float32(values):
    return list(struct.unpack(f"<{len(values)}f", struct.pack(f"<{len(values)}f", *values)))


QEMB = emb(3)
VOCAB = "tea coffee memory dentist appointment lisbon cats morning project deadline".split()
TEXTS = [" ".join(VOCAB[(i * j + j) % len(VOCAB)] for j in range(12)) for i in range(40)]
CANDIDATES = json.dumps([{"id": f"f{i}", "text": t, "embedding": float32(emb(i)), "timestamp": "1717171717"}
                         for i, t in enumerate(TEXTS)])


def sealed_fact(i, text):
    envelope = json.dumps({"a": "agent", "s": "user", "t": text}, separators=(",", ":"))
    payload = base64.b64encode(struct.pack("<640f", *emb(i))).decode()
    return {"id": f"0x{i:064x}", "encryptedBlob": "0x" + base64.b64decode(vc.encrypt(envelope, KEY)).hex(),
            "encryptedEmbedding": vc.encrypt(payload, KEY), "decayScore": "1.0", "timestamp": "1717171717",
            "createdAt": "1717171717", "isActive": True, "contentFp": "00" * 32}


FACTS = json.dumps([sealed_fact(i, t) for i, t in enumerate(TEXTS)])
ACTIVITY = json.dumps([
    {"header": "Gemini Apps", "title": f"Prompted question {i} about {VOCAB[i % 10]}",
     "time": f"2024-05-{1 + i % 28:02d}T{i % 24:02d}:{i % 60:02d}:00.{i % 1000:03d}Z", "products": ["Gemini Apps"],
     "subtitles": [{"name": " ".join(VOCAB) * 3}]}
    for i in range(300)
])
TAKEOUT = "<html><body>" + "".join(
    '<div class="outer-cell mdl-cell"><div class="mdl-grid"><div class="content-cell mdl-cell">'
    f"Prompted question {i}<br>{1 + i % 28} Mär 2025, 14:05:09 MEZ<br><p>An answer &amp; more.</p><hr/>end</div>"
    '<div class="content-cell mdl-cell">never</div></div></div>'
    for i in range(60)) + "</body></html>"
CLUSTER = json.dumps([{"id": f"c{i}", "text": f"fact {i}", "embedding": emb(i % 9), "importance": 0.5,
                       "decay_score": (i * 37 % 100) / 100, "created_at": 1_700_000_000 + i} for i in range(100)])
EXISTING = json.dumps([{"id": f"e{i}", "embedding": emb(i)} for i in range(50)])
TIMES = [1_700_000_000.0 + 60 * i + (4000 if i % 17 == 0 else 0) for i in range(200)]
TURNS = [emb(i // 10, 64) for i in range(200)]
EOA = json.loads(vc.derive_eoa(PHRASE_12B))
USEROP_HASH = bytes(range(32))
BAD_PHRASE = PHRASE_12B.replace("yellow", "wave")


def prepared_view(raw):
    """The parts of a prepared fact that do not depend on the identifier, the time or the nonces,
    after checking that the parts that do are what they should be."""
    f = json.loads(raw)
    assert vc.decrypt(base64.b64encode(bytes.fromhex(f["encrypted_blob_hex"])).decode(), KEY) == json.dumps(
        {"a": "agent", "s": "user", "t": TEXT}, separators=(",", ":"), ensure_ascii=False)
    assert vc.decrypt(f["encrypted_embedding"], KEY) == base64.b64encode(
        struct.pack("<640f", *float32(emb(5)))).decode()
    message = decode(bytes(f["protobuf_bytes"]))
    assert (message.id, message.timestamp, message.encrypted_blob.hex()) == (
        f["fact_id"], f["timestamp"], f["encrypted_blob_hex"])
    return {k: v for k, v in f.items()
            if k not in ("fact_id", "timestamp", "encrypted_blob_hex", "encrypted_embedding", "protobuf_bytes")}


def tombstone_view(data):
    """The tombstone's fields without its time."""
    return [(n, v) for n, v in fields(data) if n != 2]


# name -> (call, view of the result that must not change); a call that raises is
# compared by exception type and message.
OPERATIONS = {
    "derive_keys_from_mnemonic": (lambda: vc.derive_keys_from_mnemonic(PHRASE_12B), None),
    "derive_keys_from_mnemonic, bad checksum": (lambda: vc.derive_keys_from_mnemonic(BAD_PHRASE), None),
    "derive_lsh_seed": (lambda: vc.derive_lsh_seed(PHRASE_12B, KEYS["salt"]), None),
    "derive_eoa": (lambda: vc.derive_eoa(PHRASE_12B), None),
    "sign_userop": (lambda: vc.sign_userop(USEROP_HASH, bytes.fromhex(EOA["private_key"])), None),
    "encrypt and decrypt": (lambda: vc.decrypt(vc.encrypt(TEXT, KEY), KEY), None),
    "LshHasher(seed, 640)": (lambda: vc.LshHasher(SEED, 640).hash(QEMB), None),
    "LshHasher.hash, shared": (lambda: HASHER.hash(emb(7)), None),
    "prepare_fact, shared hasher": (
        lambda: vc.prepare_fact(TEXT, KEY, DEDUP, HASHER, emb(5), 8.0, "user", OWNER, "agent"), prepared_view),
    "prepare_fact, wrong dimension": (
        lambda: vc.prepare_fact(TEXT, KEY, DEDUP, HASHER, emb(5, 639), 8.0, "user", OWNER, "agent"), None),
    "prepare_tombstone": (lambda: vc.prepare_tombstone("fact-1", OWNER), tombstone_view),
    "generate_blind_indices": (lambda: vc.generate_blind_indices(TEXT), None),
    "generate_content_fingerprint": (lambda: vc.generate_content_fingerprint(TEXT, DEDUP), None),
    "generate_search_trapdoors": (lambda: vc.generate_search_trapdoors(TEXT, QEMB, HASHER), None),
    "rerank": (lambda: vc.rerank("dentist appointment lisbon", QEMB, CANDIDATES, 10), None),
    "decrypt_and_rerank": (lambda: vc.decrypt_and_rerank(FACTS, "dentist appointment lisbon", QEMB, KEY, 10), None),
    "decrypt_and_rerank, wrong key": (
        lambda: vc.decrypt_and_rerank(FACTS, "dentist appointment lisbon", QEMB, DEDUP, 10), None),
    "parse_gemini, activity JSON": (lambda: vc.parse_gemini(ACTIVITY), None),
    "parse_gemini, Takeout HTML": (lambda: vc.parse_gemini(TAKEOUT), None),
    "cluster_facts": (lambda: vc.cluster_facts(CLUSTER, 0.95), None),
    "find_best_near_duplicate": (lambda: vc.find_best_near_duplicate(json.dumps(emb(4)), EXISTING, 0.5), None),
    "segment_sessions": (lambda: vc.segment_sessions(TIMES, TURNS), None),
}


def outcome(name):
    call, view = OPERATIONS[name]
    try:
        result = call()
    except Exception as e:  # noqa: BLE001  (the exception is the result to compare)
        return ("raises", type(e).__name__, str(e))
    return ("returns", view(result) if view else result)


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"), reason="not a free-threaded interpreter")
def test_the_gil_stays_off_on_a_free_threaded_interpreter():
    # The module declares that it needs no GIL; a module (ours or an oracle's) that did
    # not would have turned it back on when it was imported, and the threads here
    # would not really run at the same time.
    assert sys._is_gil_enabled() is False


def test_heavy_calls_from_eight_threads_match_the_calls_made_alone():
    expected = {name: outcome(name) for name in OPERATIONS}
    # The calls that fail must fail, the others return: the table means what it says.
    assert [n for n, o in expected.items() if o[0] == "raises"] == [
        "derive_keys_from_mnemonic, bad checksum", "prepare_fact, wrong dimension"]
    assert expected["decrypt_and_rerank, wrong key"] == ("returns", "[]")

    names = list(OPERATIONS)
    counts = [0] * THREADS
    mismatches = []
    start = threading.Barrier(THREADS)

    def work(t):
        start.wait()
        deadline = time.monotonic() + SECONDS
        k = 0
        # At least one pass over every operation, then until the deadline; each
        # thread starts elsewhere in the list so that different calls overlap.
        while k < len(names) or time.monotonic() < deadline:
            name = names[(k + 3 * t) % len(names)]
            try:
                got = outcome(name)
            except Exception as e:  # noqa: BLE001  (a failed check of a result's random parts)
                got = ("check failed", repr(e))
            if got != expected[name]:
                mismatches.append((name, t, got))
            k += 1
        counts[t] = k

    threads = [threading.Thread(target=work, args=(t,)) for t in range(THREADS)]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert mismatches == []
    assert min(counts) >= len(names)


def test_fact_identifiers_stay_unique_and_increasing_across_threads():
    tiny = vc.LshHasher(SEED, 4, 2, 8)
    per_thread = [[] for _ in range(THREADS)]
    start = threading.Barrier(THREADS)

    def work(out):
        start.wait()
        deadline = time.monotonic() + SECONDS / 2
        while len(out) < 200 or time.monotonic() < deadline:
            before = time.perf_counter_ns()
            f = json.loads(vc.prepare_fact("x", KEY, DEDUP, tiny, [1.0, 0.5, -1.0, 2.0], 5, "", "", ""))
            tomb = vc.prepare_tombstone(f["fact_id"], "")
            out.append((before, time.perf_counter_ns(), f["fact_id"], f["timestamp"], tomb))

    threads = [threading.Thread(target=work, args=(out,)) for out in per_thread]
    for th in threads:
        th.start()
    for th in threads:
        th.join()

    calls = [c for out in per_thread for c in out]
    ids = [c[2] for c in calls]
    assert len(set(ids)) == len(ids)
    for out in per_thread:
        mine = [c[2] for c in out]
        assert mine == sorted(mine)
    # A call that ended before another began made the smaller identifier, whichever
    # threads made them (checked against the largest identifier finished before each start).
    by_end = sorted(calls, key=lambda c: c[1])
    largest, j = "", 0
    for begin, _, fact_id, _, _ in sorted(calls, key=lambda c: c[0]):
        while j < len(by_end) and by_end[j][1] < begin:
            largest = max(largest, by_end[j][2])
            j += 1
        assert fact_id > largest
    # Identifiers shared milliseconds, so the counter did the ordering; each one's
    # millisecond is never before its fact's timestamp (one clock reading serves both).
    millis = [int(i.replace("-", "")[:12], 16) for i in ids]
    assert len(set(millis)) < len(millis)
    for (_, _, _, stamp, tomb), ms in zip(calls, millis):
        seconds = calendar.timegm(time.strptime(stamp[:19], "%Y-%m-%dT%H:%M:%S"))
        assert seconds * 1000 + int(stamp[20:23]) <= ms
    # The tombstones carry the identifiers they were given.
    assert [dict(fields(c[4]))[1] for c in calls] == [i.encode() for i in ids]


# ---- fork while threads prepare facts ---------------------------------------------
# A host that forks workers (a pre-fork server, multiprocessing's fork start method)
# while its threads prepare facts: each child must prepare a fact and exit. A child
# that hangs is ended by its alarm, so a hang shows as SIGALRM instead of stopping the suite.

FORKS = 40
CHILD_ALARM_SECONDS = 60  # wide: a loaded machine can starve a child for seconds


def prepare_one():
    return vc.prepare_fact(TEXT, KEY, DEDUP, HASHER, emb(5), 8.0, "user", OWNER, "agent")


def child_prepares_a_fact(expected):
    """In the child: one fact, checked; raises (exit status 1) when it is not what it should be.

    The check touches no Python object that the parent's threads use (`expected` is a
    tuple of strings made before they start). On a free-threaded interpreter an object's
    lock that another thread held, or was being handed, at the fork stays locked in the
    child: a child that read the same dict or called the same closure as the pool
    threads (the pure-Python protobuf reader's properties are closures) would wait on
    it forever, whatever this module does."""
    signal.alarm(CHILD_ALARM_SECONDS)
    f = json.loads(prepare_one())
    assert len(f["fact_id"]) == 36
    envelope = vc.decrypt(base64.b64encode(bytes.fromhex(f["encrypted_blob_hex"])).decode(), KEY)
    assert (envelope, f["content_fp"], " ".join(f["blind_indices"])) == expected


def fork_with_os_fork(expected):
    pid = os.fork()
    if pid == 0:
        try:
            child_prepares_a_fact(expected)
            code = 0
        except BaseException:  # noqa: BLE001  (any failure is the child's exit status)
            code = 1
        os._exit(code)
    return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])


def fork_with_multiprocessing(expected):
    process = multiprocessing.get_context("fork").Process(target=child_prepares_a_fact, args=(expected,))
    process.start()
    process.join()
    return process.exitcode


def ending(code):
    if code == -signal.SIGALRM:
        return "hung (ended by its alarm)"
    if code < 0:
        return f"crashed ({signal.Signals(-code).name})"
    return f"failed (exit status {code})"


@pytest.mark.parametrize("fork", [fork_with_os_fork, fork_with_multiprocessing], ids=["os.fork", "multiprocessing"])
def test_children_forked_while_a_thread_pool_prepares_facts_prepare_facts(fork):
    raw = prepare_one()
    first = json.loads(raw)
    envelope = json.dumps({"a": "agent", "s": "user", "t": TEXT}, separators=(",", ":"), ensure_ascii=False)
    child_expects = (envelope, first["content_fp"], " ".join(first["blind_indices"]))
    expected = prepared_view(raw)
    stop = threading.Event()
    made = [0] * 4

    def prepare(t):
        while not stop.is_set():
            assert prepared_view(prepare_one()) == expected
            made[t] += 1

    endings = {}
    # Python warns that forking a process with threads may deadlock the child: that is
    # what is tested here.
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        with ThreadPoolExecutor(len(made)) as pool:
            # The first fork comes while the pool's threads make their first calls.
            work = [pool.submit(prepare, t) for t in range(len(made))]
            try:
                for i in range(FORKS):
                    code = fork(child_expects)
                    if code != 0:
                        endings[i] = ending(code)
            finally:
                stop.set()
            for w in work:
                w.result()
    assert endings == {}
    assert min(made) > 0
