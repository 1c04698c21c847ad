"""Writes the seed corpora in fuzz/corpus/ (run once; the seeds are checked in).

Seeds are JSON texts and answers taken from the Python tests' string literals, plus a few
outputs of the module itself (sealed blobs, embeddings, a derived bundle). Each harness reads
its selector and numbers from the END of the input (FuzzedDataProvider), so seeds for a
harness with a selector carry it as their last byte.
    PYTHONPATH=<dir of a built vellumcrest_core> python fuzz/make_seeds.py
"""
import ast
import hashlib
import json
import pathlib
import struct

import vellumcrest_core as vc

ROOT = pathlib.Path(__file__).resolve().parent
TESTS = ROOT.parent / "tests"
LIMIT = 24  # seeds per harness and source


def literals(*files):
    out = []
    for name in files:
        tree = ast.parse((TESTS / name).read_text())
        for node in ast.walk(tree):
            if isinstance(node, ast.Constant) and isinstance(node.value, str) and 2 <= len(node.value) <= 4096:
                out.append(node.value)
    return list(dict.fromkeys(out))


def json_literals(*files, kind=(dict, list)):
    out = []
    for s in literals(*files):
        try:
            v = json.loads(s)
        except ValueError:
            continue
        if isinstance(v, kind):
            out.append(s)
    return out


def write(target, seeds):
    d = ROOT / "corpus" / target
    d.mkdir(parents=True, exist_ok=True)
    for old in d.iterdir():
        old.unlink()
    for s in seeds:
        b = s.encode() if isinstance(s, str) else s
        (d / hashlib.sha1(b).hexdigest()[:16]).write_bytes(b)


def spread(texts, selectors, tail=b""):
    """Each text with a selector byte at its end, the selectors taken in turn."""
    return [t.encode() + tail + bytes([i % selectors]) for i, t in enumerate(texts)]


KEY = bytes(range(32))
PHRASE = "abandon " * 11 + "about"
every_json = json_literals(*[p.name for p in sorted(TESTS.glob("test_*.py"))])
write("json", spread(every_json[: 2 * LIMIT], 48))
write("codec", ["68656c6c6f", "DEADbeef", "aGVsbG8=", "AAEC/w==", "", "abc", "AA==="])
write("sealing", [KEY + vc.encrypt(t, KEY).encode() + b"\x01" for t in ["hello", "", "Prefers green tea."]]
      + [KEY + b"not base64" + b"\x00"])
write("embedding", [vc.encode_embedding_canonical([0.5] * 640), vc.encode_embedding_canonical([0.25, -1.0, 3.5]),
                    "[0.5, -1.0, 1e-3]", "[]", "AAA="])
write("bundle", [vc.derive_bundle_from_mnemonic(PHRASE, 8453, "agent", "0x" + "ab" * 20)]
      + json_literals("test_bundle.py")[:LIMIT])
userops = json_literals("test_userop.py")[:LIMIT]
write("userop", [b"0x0000000071727De22E5E9d8BAf0edAc6f37da032\\x" + u.encode() + struct.pack("<Q", 8453) + bytes([i % 4])
                 for i, u in enumerate(userops)])
write("subgraph", spread(json_literals("test_search.py")[:LIMIT], 5, b"\x00" * 8)
      + [b"0x68656c6c6f" + b"\x00" * 8 + b"\x04"])
write("claims", json_literals("test_claim.py", "test_memory_types.py", "test_pins.py")[:2 * LIMIT] + ["plain legacy text"])
write("chat_import", [s for s in literals("test_import_parsers.py") if len(s) > 40][:LIMIT])
write("model_answers", spread([s for s in literals("test_debrief.py", "test_digest.py", "test_smart_import.py")
                               if "{" in s or "[" in s][: 2 * LIMIT], 6))
write("logs", [b"e1\\x" + s.encode() + b"\x00" * 8 + bytes([i % 5])
               for i, s in enumerate(json_literals("test_feedback_log.py", "test_decision_log.py")[: 2 * LIMIT])])
write("rfc3339", ["2024-01-02T03:04:05Z", "2024-01-02T03:04:05.123456789+00:00", "1970-01-01T00:00:00.5-05:30",
                  "0001-01-01t00:00:00z", "9999-12-31T23:59:60Z"])
write("text", ["The café's Ünïcode naïve résumé", "Ｆｕｌｌｗｉｄｔｈ ＡＢＣ ①②③", "İstanbul ǅ ß ﬁ",
               "running jumped happily generalizations", "\t  spaced\u3000out\u00a0text  "])
write("lsh", [bytes(range(40)) + b"\x10\x00\x02\x00\x08\x00" + bytes(range(64)), b"\x00" * 16])
