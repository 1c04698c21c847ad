"""Fact encoding: text normalisation, blind indices (with the Porter stemmer), content
fingerprints, the LSH hasher, the embedding codec, the fact and tombstone protobuf
messages and fact preparation.

Oracles: NLTK (the Porter stemmer), unicodedata and re (the tokeniser and
normalisation of testsupport/oracles/text.py), Perl's Unicode tables (the Alphabetic
property where Python's isalpha() is narrower: combining vowel signs and points,
circled letters), hashlib/hmac, the exact LSH reference of
testsupport/oracles/lsh.py, numpy (binary16 and binary32 rounding), google.protobuf (the fact
message), PyNaCl (the sealed envelope and embedding).
"""
import base64
import hashlib
import json
import math
import struct
import subprocess

import numpy as np
from nacl.bindings import crypto_aead_xchacha20poly1305_ietf_decrypt as nacl_decrypt

from testsupport.cases.embedding_codec import with_values
from testsupport.cases.stemmer import PAPER_WORDS
from testsupport.oracles.floats import f32_list
from testsupport.oracles.lsh import reference_hash
from testsupport.oracles.text import blind_indices, content_fingerprint, normalize_text, stem
from testsupport.oracles.wire import decode as decode_fact
from testsupport.oracles.wire import fact_reference

from .cases import Case, Encoded, agrees, expect
from .format import Floats, HasherSpec

AREA = "fact_encoding"
TITLE = ("Fact encoding: normalisation, blind indices and the stemmer, content fingerprints, LshHasher, the "
         "embedding codec, fact and tombstone messages, fact preparation")
FUNCTIONS = [
    "normalize_text", "generate_blind_indices", "generate_content_fingerprint", "LshHasher", "LshHasher.hash",
    "encode_embedding_canonical", "decode_embedding_universal", "encode_fact_protobuf", "encode_tombstone_protobuf",
    "prepare_fact", "prepare_fact_with_decay_score", "prepare_tombstone",
]

KEY = bytes(range(32))
DEDUP = bytes(range(100, 132))
SEED = bytes(range(7, 39))


def non_ascii(*texts):
    return any(isinstance(t, str) and not t.isascii() for t in texts)


# ---------------------------------------------------------------- text digests

NORMALIZE = [
    ("empty", ""),
    ("one-letter", "A"),
    ("ascii-white-space", "  Hello\tWORLD \n"),
    ("all-white-space", " \t\n\r\x0b\x0c"),
    ("decomposed-e-acute", "e\u0301"),
    ("decomposed-a-ring", "A\u030a"),
    ("unicode-white-space-only", " \t\n\u3000"),
    ("unicode-white-space", "\u00a0A\u2003B\u3000\u0085C\u2028D\u202fE"),
    ("dotted-capital-i", "\u0130"),
    ("final-sigma", "\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3"),
    ("sharp-s", "STRASSE Stra\u00dfe \u1e9e"),
    ("cyrillic-and-armenian", "\u041c\u041e\u0421\u041a\u0412\u0410 \u0535\u0550\u0535\u054e\u0531\u0546"),
    ("emoji-and-cjk", "  \U0001f600 \u65e5\u672c\u8a9e  "),
    ("kelvin-and-angstrom-signs", "\u212a \u212b"),
    ("title-case-digraph", "\u01c5\u01c4"),
    ("long", "Word " * 500),
]


def text_cases():
    for label, text in NORMALIZE:
        yield Case("normalize_text", text, label=label, unicode=non_ascii(text),
                   oracle=expect("unicodedata", normalize_text(text)))
    yield Case("normalize_text", "a\x1cb", label="information-separator-kept",
               note="U+001C is not White_Space (Python's str.split would cut there)")
    yield Case("normalize_text", b"text", label="bytes-argument", error=TypeError)

    for label, text in NORMALIZE + [("punctuation", "Hello, world."), ("nfc-equal", "CAFE\u0301")]:
        yield Case("generate_content_fingerprint", text, DEDUP, label=label, unicode=non_ascii(text),
                   oracle=expect("hmac and unicodedata", content_fingerprint(text, DEDUP)))
    yield Case("generate_content_fingerprint", "hello world", bytes(32), label="zero-key",
               oracle=expect("hmac", content_fingerprint("hello world", bytes(32))))
    for size in (0, 31, 33):
        yield Case("generate_content_fingerprint", "text", bytes(size), label=f"key-{size}-bytes", error=ValueError,
                   message=f"expected 32 bytes, got {size}")
    yield Case("generate_content_fingerprint", "text", KEY.hex(), label="str-key", error=TypeError)


BLIND = [
    ("the-cat", "The cat"),
    ("plural-then-singular", "cats cat"),
    ("apostrophe", "Don't"),
    ("letters-and-digits", "covid19"),
    ("accented-upper-case", "\u00c9T\u00c9"),
    ("stem-of-one-byte", "ies"),
    ("only-one-letter-words", "I a x"),
    ("empty", ""),
    ("only-punctuation", "?!... -- '' \u2014 \u00ab\u00bb"),
    ("repeated-word-cases", "running RUNNING Running"),
    ("porter-step-2-3-4", "relational generalization happiness caresses"),
    ("one-two-byte-letter", "\u00e9"),
    ("underscore-and-hyphen", "snake_case-word"),
    ("numbers", "42 7 2024"),
    ("numeric-no-and-nl", "x\u00b2 \u00bd \u216b"),
    ("unicode-white-space", "a\u00a0bc\u2003de\u3000fg\u0085hi"),
    ("dotted-capital-i-splits", "\u0130stanbul"),
    ("final-sigma", "\u039f\u0394\u039f\u03a3 \u039f\u0394\u039f\u03a3."),
    ("non-ascii-not-stemmed", "caf\u00e9s na\u00efvely \u00fcber r\u00e9sum\u00e9s"),
    ("digits-not-stemmed", "covid19s 3rd 2nd"),
    ("two-letter-words-not-stemmed", "is as us ay"),
    ("cjk-run", "\u65e5\u672c\u8a9e\u306e\u6587"),
    ("arabic-indic-digits", "\u0661\u0662\u0663 \u0968\u0969"),
    ("combining-mark-inside", "cafe\u0301s"),
    ("long-token", "y" * 2000 + "s"),
    ("kelvin-sign-lowers-to-ascii", "\u212aelvins"),
]

# Texts whose words hold characters that are Alphabetic but not letters (vowel signs,
# points, circled letters) or that Python's isalpha() judges otherwise: the tokeniser
# follows the Alphabetic property, checked here against Perl's \p{Alphabetic}.
ALPHABETIC = [
    ("devanagari-vowel-signs-and-virama", "\u0939\u093f\u0928\u094d\u0926\u0940 \u092d\u093e\u0937\u093e"),
    ("hebrew-points", "\u05e9\u05b8\u05c1\u05dc\u05d5\u05b9\u05dd"),
    ("arabic-harakat", "\u0643\u064e\u062a\u064e\u0628\u064e"),
    ("greek-ypogegrammeni", "x\u0345y"),
    ("circled-letters-and-roman-numerals", "\u24b6\u24b7 \u2160\u2161"),
    ("thai", "\u0e20\u0e32\u0e29\u0e32\u0e44\u0e17\u0e22"),
]


def perl_tokens(text):
    """The tokens of a text by the Alphabetic and Numeric (Nd, Nl, No) properties of
    Perl's Unicode tables, after Python's full lower-casing; pieces under 2 UTF-8 bytes
    dropped."""
    script = r"local $/; my $t = <STDIN>; print join(qq(\0), $t =~ /[\p{Alphabetic}\p{Nd}\p{Nl}\p{No}]+/g);"
    out = subprocess.run(["perl", "-CS", "-e", script], input=text.lower().encode(), capture_output=True, check=True)
    return [t for t in out.stdout.decode().split("\0") if len(t.encode()) >= 2]


def perl_blind_indices(text):
    out, seen = [], set()
    for token in perl_tokens(text):
        s = stem(token)
        for item in (token, "stem:" + s) if len(s.encode()) >= 2 else (token,):
            h = hashlib.sha256(item.encode()).hexdigest()
            if h not in seen:
                seen.add(h)
                out.append(h)
    return out


def blind_cases():
    for label, text in ALPHABETIC:
        yield Case("generate_blind_indices", text, label=label, unicode=True,
                   oracle=expect("Perl's Unicode properties, NLTK and hashlib", perl_blind_indices(text)))
    for label, text in BLIND:
        yield Case("generate_blind_indices", text, label=label, unicode=non_ascii(text),
                   oracle=expect("NLTK Porter (original) and hashlib", blind_indices(text)))
    # The examples of each rule in the 1980 paper and the words that tell the original
    # algorithm from its later variants, in groups of a few words per vector.
    for i in range(0, len(PAPER_WORDS), 8):
        words = PAPER_WORDS[i:i + 8]
        yield Case("generate_blind_indices", " ".join(words), label=f"porter-words-{i // 8 + 1:02d}",
                   oracle=expect("NLTK Porter (original) and hashlib", blind_indices(" ".join(words))),
                   note="stems: " + " ".join(stem(w) for w in words))
    yield Case("generate_blind_indices", b"text", label="bytes-argument", error=TypeError)


# ---------------------------------------------------------------- LSH

def lsh_cases():
    for label, args in [
        ("default-shape", (SEED, 640)),
        ("shortest-seed", (SEED[:16], 8, 1, 1)),
        ("long-seed", (b"\xff" * 64, 3, 2, 17)),
        ("none-defaults", (SEED, 8, None, None)),
        ("64-bits", (SEED, 2, 1, 64)),
    ]:
        tables = 20 if len(args) < 3 or args[2] is None else args[2]
        bits = 32 if len(args) < 4 or args[3] is None else args[3]
        yield Case("LshHasher", *args, label=label,
                   oracle=expect("the constructor arguments", _hasher_result(args[1], tables, bits)))
    for label, args in [
        ("seed-15-bytes", (SEED[:15], 8)),
        ("seed-checked-first", (SEED[:15], 0, 0, 0)),
        ("dims-0", (SEED, 0, 0, 0)),
        ("tables-0", (SEED, 8, 0, 0)),
        ("bits-0", (SEED, 8, 1, 0)),
        ("too-large-dims", (SEED, 2**57, 1, 1)),
        ("too-large-tables", (SEED, 1, 2**57, 1)),
        ("too-large-bits", (SEED, 1, 1, 2**64 - 1)),
    ]:
        yield Case("LshHasher", *args, label=label, error=ValueError)
    yield Case("LshHasher", SEED, -1, label="dims-negative", error=OverflowError)
    yield Case("LshHasher", SEED, 2**64, label="dims-2^64", error=OverflowError)
    yield Case("LshHasher", SEED.hex(), 4, label="str-seed", error=TypeError)
    yield Case("LshHasher", SEED, label="dims-missing", error=TypeError)

    shapes = [
        ("small", (SEED, 5, 3, 11), [0.5, -1.25, 3.0, 0.0, -0.1]),
        ("tiny-and-huge-components", (SEED[:16], 3, 2, 17), [1e-300, -1e300, 2.0]),
        ("one-dimension-negative-zero", (b"\xff" * 40, 1, 4, 1), [-0.0]),
        ("40-bits", (SEED, 7, 1, 40), [math.sin(i) for i in range(7)]),
        ("nan-component", (SEED, 4, 2, 8), [math.nan, 1.0, 2.0, 3.0]),
        ("zero-vector", (SEED, 6, 4, 16), [0.0] * 6),
        ("scaled-vector", (SEED, 6, 4, 16), [x * 3.5 for x in [0.3, -1.0, 2.5, 0.0, 7.0, -0.25]]),
        ("infinite-component", (SEED, 3, 2, 4), [math.inf, 0.0, 1.0]),
    ]
    for label, args, embedding in shapes:
        yield Case("LshHasher.hash", HasherSpec(*args), embedding, label=label,
                   oracle=expect("the Python LSH reference", reference_hash(*args, embedding)))
    embedding = [math.sin(i * 0.37) * (i % 7 - 3) for i in range(640)]
    yield Case("LshHasher.hash", HasherSpec(SEED, 640), Floats(embedding), label="default-shape-640",
               oracle=expect("the Python LSH reference", reference_hash(SEED, 640, 20, 32, embedding)))
    yield Case("LshHasher.hash", HasherSpec(SEED, 4, 2, 2), [1.0, 2.0, 3.0], label="dimension-mismatch",
               error=ValueError, message="LSH error: embedding dimension mismatch: expected 4, got 3")
    yield Case("LshHasher.hash", HasherSpec(SEED, 4, 2, 2), [], label="empty-embedding", error=ValueError,
               message="LSH error: embedding dimension mismatch: expected 4, got 0")
    yield Case("LshHasher.hash", HasherSpec(SEED, 4, 2, 2), "1234", label="str-embedding", error=TypeError)


def _hasher_result(dims, tables, bits):
    return Encoded({"lsh_hasher": {"dimensions": dims, "tables": tables, "bits": bits}})


# ---------------------------------------------------------------- embedding codec

def canonical_of(values):
    if not values:
        return ""
    width = "<f2" if len(values) == 640 else "<f4"
    return base64.b64encode(np.asarray(values, dtype=np.float32).astype(width).tobytes()).decode()


def codec_cases():
    for label, values in [
        ("empty", []),
        ("one", [0.1]),
        ("three-binary32", [0.1, -2.5, 3e-40]),
        ("negative-zero", [-0.0, 0.0]),
        ("binary32-extremes", [3.4028234663852886e38, -1.401298464324817e-45, 1e-50]),
        ("639-binary32", [((i * 7919) % 1000 - 500) * 1.37 for i in range(639)]),
        ("641-binary32-beyond-half-range", with_values(641, i7=70000.0)),
        ("640-binary16", [math.sin(i) * 300 for i in range(640)]),
        ("640-binary16-largest", [65504.0, -65504.0] * 320),
        ("640-binary16-subnormals-and-ties", ([2.0**-25, 2.0**-25 * 1.0000001, 2.0**-26, 2.0**-24 * 1.5,
                                               1.0009765625 + 2**-11, 1.0 + 2**-11, 65503.99, 1e-45] * 80)),
        ("320-binary32", [float(i) for i in range(320)]),
    ]:
        arg = Floats(values) if len(values) > 16 else values
        yield Case("encode_embedding_canonical", arg, label=label, oracle=expect("numpy", canonical_of(values)))
    for label, values in [
        ("nan", with_values(10, i5=math.nan)),
        ("infinity", with_values(3, i0=math.inf)),
        ("negative-infinity-640", with_values(640, i639=-math.inf)),
        ("beyond-binary32", with_values(641, i2=1e39)),
        ("above-half-range", with_values(640, i3=70000.0)),
        ("just-above-half-range", with_values(640, i3=65504.5)),
        ("negative-above-half-range", with_values(640, i0=-65504.0078125)),
        ("large-negative", with_values(640, i9=-1e20)),
        ("largest-binary32", with_values(640, i9=3.4028234663852886e38)),
        ("first-fault-range", with_values(640, i3=70000.0, i5=math.nan)),
        ("first-fault-nan", with_values(640, i3=math.nan, i5=70000.0)),
    ]:
        arg = Floats(values) if len(values) > 16 else values
        yield Case("encode_embedding_canonical", arg, label=label, error=ValueError)
    yield Case("encode_embedding_canonical", "0.5", label="str-argument", error=TypeError)
    yield Case("encode_embedding_canonical", [0.5, "1"], label="str-element", error=TypeError)

    def payload(raw):
        return base64.b64encode(raw).decode()

    halves = np.arange(0, 65536, 103, dtype=np.uint16)[:640]
    half_raw = np.concatenate([halves, np.zeros(640 - len(halves), dtype=np.uint16)]).astype("<u2").tobytes()
    for label, text, want in [
        ("empty", "", []),
        ("white-space-only", " \n\t", []),
        ("binary32", payload(struct.pack("<3f", 0.1, -2.5, 3e-40)), f32_list([0.1, -2.5, 3e-40])),
        ("binary16", payload(half_raw), np.frombuffer(half_raw, dtype="<f2").astype(np.float64).tolist()),
        ("1280-bytes-are-halves", payload(struct.pack("<320f", *map(float, range(320)))),
         np.frombuffer(struct.pack("<320f", *map(float, range(320))), dtype="<f2").astype(np.float64).tolist()),
        ("1276-bytes-binary32", payload(struct.pack("<319f", *map(float, range(319)))), list(map(float, range(319)))),
        ("legacy-json", "[0.5, 1, -2]", [0.5, 1.0, -2.0]),
        ("legacy-json-white-space", "  \n[0.5,1,-2]\t ", [0.5, 1.0, -2.0]),
        ("legacy-json-ideographic-space", "\u3000[]", []),
        ("legacy-json-rounding", "[0.1, 1e-50, -0, 3.4028236e38, 1E2]", f32_list([0.1, 0.0, -0.0, math.inf, 100.0])),
        ("legacy-json-underflow", "[1e-400, -1e-400]", [0.0, -0.0]),
        ("legacy-json-lines", "[\n 1,\r\n 2\n]", [1.0, 2.0]),
    ]:
        yield Case("decode_embedding_universal", text, label=label, unicode=non_ascii(text),
                   oracle=expect("numpy and struct", want))
    for label, text in [
        ("json-eof-value", "[0.5,"), ("json-eof-list", "["), ("json-missing-comma", "[1 2]"),
        ("json-trailing-comma", "[1,]"), ("json-trailing-characters", "[1] x"), ("json-second-line", "[1,\n x]"),
        ("json-string-element", '[1, "7"]'), ("json-leading-zero", "[01]"), ("json-out-of-range", "[1e400]"),
        ("base64-symbol", "!AAAAAAA"), ("base64-length", "AAAAA"), ("base64-last-symbol", "AAAAAB=="),
        ("base64-padding", "abc"), ("base64-inner-space", "AA AA"),
    ] + [(f"length-{n}", payload(bytes(n))) for n in (1, 2, 3, 5, 6, 1279, 1281)]:
        yield Case("decode_embedding_universal", text, label=label, error=ValueError)
    yield Case("decode_embedding_universal", b"AAAA", label="bytes-argument", error=TypeError)


# ---------------------------------------------------------------- protobuf messages

FULL = {
    "id": "0193a1b2-0000-7000-8000-000000000001", "timestamp": "2024-01-15T10:30:00.123Z",
    "owner": "0xAbC0000000000000000000000000000000000001", "encrypted_blob_hex": "00FF10ab",
    "blind_indices": ["a" * 64, "b" * 64], "decay_score": 0.25, "source": "SOURCE-MARKER", "content_fp": "c" * 64,
    "agent_id": "AGENT-MARKER", "encrypted_embedding": "ZW1i", "version": 4,
}


def protobuf_cases():
    payloads = [
        ("empty-object", {}),
        ("full", FULL),
        ("blob-with-prefix", {"encrypted_blob_hex": "0xabcd"}),
        ("blob-odd-length", {"encrypted_blob_hex": "abc"}),
        ("blob-not-hex", {"encrypted_blob_hex": "zz"}),
        ("blob-number", {"encrypted_blob_hex": 7}),
        ("blob-empty", {"encrypted_blob_hex": ""}),
        ("blob-mixed-case", {"encrypted_blob_hex": "ABcd"}),
        ("decay-as-string", {"decay_score": "0.5"}),
        ("decay-integer", {"decay_score": 1}),
        ("decay-null", {"decay_score": None}),
        ("decay-bool", {"decay_score": True}),
        ("decay-negative", {"decay_score": -2.5}),
        ("decay-large-integer", {"decay_score": 10**30}),
        ("decay-zero", {"decay_score": 0}),
        ("indices-filtered", {"blind_indices": ["a", 7, "", "b", None, ["c"]]}),
        ("indices-not-a-list", {"blind_indices": "ab"}),
        ("version-300", {"version": 300}),
        ("version-0", {"version": 0}),
        ("version-negative", {"version": -1}),
        ("version-float", {"version": 4.0}),
        ("version-string", {"version": "4"}),
        ("version-low-32-bits", {"version": 2**32 + 5}),
        ("version-low-bits-zero", {"version": 2**32}),
        ("version-largest", {"version": 2**64 - 1}),
        ("version-beyond-integers", {"version": 2**64}),
        ("non-ascii-texts", {"id": "d\u00e9j\u00e0 \U0001f600", "owner": "\u00f8", "content_fp": "\u03a3"}),
        ("empty-texts-left-out", {"id": "", "timestamp": "", "owner": "", "content_fp": "", "encrypted_embedding": ""}),
    ]
    for label, payload in payloads:
        yield Case("encode_fact_protobuf", json.dumps(payload), label=label,
                   oracle=expect("google.protobuf", fact_reference(payload)))
    yield Case("encode_fact_protobuf", '{"id":"first","id":"d\\u00e9j\\u00e0 \\ud83d\\ude00","encrypted_embedding":""}',
               label="last-repeated-key-wins",
               oracle=expect("google.protobuf", fact_reference({"id": "d\u00e9j\u00e0 \U0001f600"})))
    for label, text in [("empty", ""), ("not-json", "nope"), ("unterminated", '{"id":"x"'), ("trailing", "{} x"),
                        ("array", "[]"), ("null", "null"), ("string", '"id"')]:
        yield Case("encode_fact_protobuf", text, label=label, error=ValueError)
    yield Case("encode_fact_protobuf", b"{}", label="bytes-argument", error=TypeError)

    stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}(\\.[0-9]{3}|\\.[0-9]{6}|\\.[0-9]{9})?\\+00:00"

    def tombstone_check(fact_id, owner, version):
        fields = []
        if fact_id:
            fields.append([1, {"equals": {"hex": fact_id.encode().hex()}}])
        fields.append([2, {"matches": stamp}])
        if owner:
            fields.append([3, {"equals": {"hex": owner.encode().hex()}}])
        fields += [[4, {"equals": {"hex": ""}}], [6, {"equals": 0.0}], [7, {"equals": 0}], [8, {"equals": version}]]
        return {"kind": "protobuf_fields", "fields": fields}

    def tombstone_oracle(fact_id, owner, version):
        def holds(got):
            m = decode_fact(got)
            return (m.id, m.owner, m.encrypted_blob, m.decay_score, m.is_active, m.version) == (
                fact_id, owner, b"", 0.0, 0, version) and m.HasField("encrypted_blob")

        return agrees("google.protobuf", holds)

    for label, fact_id, owner, kwargs, version in [
        ("default-version", "fact-1", "0xowner", {}, 3),
        ("version-none", "fact-1", "0xowner", {"version": None}, 3),
        ("version-0-written-as-3", "fact-1", "0xowner", {"version": 0}, 3),
        ("version-4", "fact-1", "0xowner", {"version": 4}, 4),
        ("version-300", "fact-1", "0xowner", {"version": 300}, 300),
        ("version-largest", "fact-1", "0xowner", {"version": 2**32 - 1}, 2**32 - 1),
        ("empty-id-and-owner", "", "", {}, 3),
        ("non-ascii", "f\u00e4ct", "\u00f8wner", {}, 3),
    ]:
        yield Case("encode_tombstone_protobuf", fact_id, owner, kwargs=kwargs, label=label,
                   check=tombstone_check(fact_id, owner, version), oracle=tombstone_oracle(fact_id, owner, version))
    for label, version, error in [("version-negative", -1, OverflowError), ("version-2^32", 2**32, OverflowError),
                                  ("version-2^64", 2**64, OverflowError), ("version-float", 3.0, TypeError),
                                  ("version-str", "3", TypeError)]:
        yield Case("encode_tombstone_protobuf", "f", "o", version, label=label, error=error)
    for label, fact_id, owner in [("plain", "fact-1", "0xowner"), ("empty", "", "")]:
        yield Case("prepare_tombstone", fact_id, owner, label=label, check=tombstone_check(fact_id, owner, 3),
                   oracle=tombstone_oracle(fact_id, owner, 3))
    yield Case("prepare_tombstone", b"f", "o", label="bytes-id", error=TypeError)
    yield Case("encode_tombstone_protobuf", "f", b"o", label="bytes-owner", error=TypeError)


# ---------------------------------------------------------------- fact preparation

UUID7 = "[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
MILLIS = "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"
EMB4 = [0.1, -2.5, 3.0000001, 1e-3]
SMALL = (SEED, 4, 3, 8)


def clamp(x):
    return x if math.isnan(x) else min(1.0, max(0.0, x))


def prepared_check(text, shape, embedding, decay, source, owner, agent):
    widened = f32_list(embedding)
    indices = blind_indices(text) + reference_hash(*shape, widened)
    envelope = json.dumps({"a": agent, "s": source, "t": text}, separators=(",", ":"), ensure_ascii=False)
    sealed_embedding = base64.b64encode(np.asarray(embedding, dtype=np.float32).astype("<f4").tobytes()).decode()
    fp = content_fingerprint(text, DEDUP)
    decay_json = None if math.isnan(decay) else decay
    members = [
        ["fact_id", {"matches": UUID7}],
        ["timestamp", {"matches": MILLIS}],
        ["owner", {"equals": owner}],
        ["encrypted_blob_hex", {"sealed": {"key": {"hex": KEY.hex()}, "plaintext": envelope, "encoding": "hex"}}],
        ["blind_indices", {"equals": indices}],
        ["decay_score", {"equals": decay_json}],
        ["source", {"equals": source}],
        ["content_fp", {"equals": fp}],
        ["agent_id", {"equals": agent}],
        ["encrypted_embedding", {"sealed": {"key": {"hex": KEY.hex()}, "plaintext": sealed_embedding,
                                            "encoding": "base64"}}],
    ]
    fields = [[1, {"member": "fact_id", "as": "utf8"}], [2, {"member": "timestamp", "as": "utf8"}]]
    if owner:
        fields.append([3, {"equals": {"hex": owner.encode().hex()}}])
    fields.append([4, {"member": "encrypted_blob_hex", "as": "hex"}])
    fields += [[5, {"equals": {"hex": h.encode().hex()}}] for h in indices]
    fields += [[6, {"equals": {"float": "nan"} if math.isnan(decay) else decay}], [7, {"equals": 1}],
               [8, {"equals": 3}], [10, {"equals": {"hex": fp.encode().hex()}}],
               [13, {"member": "encrypted_embedding", "as": "utf8"}]]
    members.append(["protobuf_bytes", {"protobuf": fields}])
    return {"kind": "json_members", "members": members}, (envelope, sealed_embedding)


def prepared_oracle(plain):
    envelope, sealed_embedding = plain

    def opened(blob):
        return nacl_decrypt(blob[40:] + blob[24:40], None, blob[:24], KEY).decode()

    def holds(got):
        d = json.loads(got)
        m = decode_fact(bytes(d["protobuf_bytes"]))
        ok = opened(bytes.fromhex(d["encrypted_blob_hex"])) == envelope
        ok &= opened(base64.b64decode(d["encrypted_embedding"])) == sealed_embedding
        ok &= (m.id, m.timestamp, m.owner) == (d["fact_id"], d["timestamp"], d["owner"])
        ok &= m.encrypted_blob == bytes.fromhex(d["encrypted_blob_hex"])
        ok &= list(m.blind_indices) == d["blind_indices"] and m.content_fp == d["content_fp"]
        return ok

    return agrees("PyNaCl, google.protobuf, NLTK, hmac and the LSH reference", holds)


def prepare_cases():
    for fn, label, text, embedding, value, source, owner, agent, shape in [
        ("prepare_fact", "small", "The cat likes tea", EMB4, 8.0, "auto_extraction",
         "0xAbC0000000000000000000000000000000000001", "agent-1", SMALL),
        ("prepare_fact", "empty-text-and-owner", "", EMB4, 5, "", "", "", SMALL),
        ("prepare_fact", "escapes-in-envelope", 'quote " backslash \\ newline \n tab \t bell \x07 del \x7f', EMB4, 10,
         "user", "o", "a/b", SMALL),
        ("prepare_fact", "non-ascii", "\u00dcn\u00efc\u00f6d\u00e9 \U0001f600 \u2028 text", EMB4, 0, "user", "o", "a",
         SMALL),
        ("prepare_fact", "importance-above-10", "x", EMB4, 15, "s", "o", "a", SMALL),
        ("prepare_fact", "importance-negative", "x", EMB4, -3, "s", "o", "a", SMALL),
        ("prepare_fact", "importance-5.5", "x", EMB4, 5.5, "s", "o", "a", SMALL),
        ("prepare_fact", "importance-infinite", "x", EMB4, math.inf, "s", "o", "a", SMALL),
        ("prepare_fact", "importance-nan", "x", EMB4, math.nan, "s", "o", "a", SMALL),
        ("prepare_fact", "one-dimension", "x", [1.0], 5, "", "", "", (SEED, 1, 1, 1)),
        ("prepare_fact", "default-hasher-640", "Running cats, caresses and relational happiness",
         [math.sin(i * 0.37) * (i % 7 - 3) for i in range(640)], 7.0, "auto_extraction", "0xowner", "agent-1",
         (SEED, 640, 20, 32)),
        ("prepare_fact_with_decay_score", "0.3", "x", EMB4, 0.3, "s", "o", "a", SMALL),
        ("prepare_fact_with_decay_score", "above-1", "x", EMB4, 2.0, "s", "o", "a", SMALL),
        ("prepare_fact_with_decay_score", "negative", "x", EMB4, -0.5, "s", "o", "a", SMALL),
        ("prepare_fact_with_decay_score", "integer-1", "x", EMB4, 1, "s", "o", "a", SMALL),
        ("prepare_fact_with_decay_score", "nan", "x", EMB4, math.nan, "s", "o", "a", SMALL),
    ]:
        decay = clamp(value / 10 if fn == "prepare_fact" else float(value))
        check, plain = prepared_check(text, shape, embedding, decay, source, owner, agent)
        arg = Floats(embedding) if len(embedding) > 16 else embedding
        yield Case(fn, text, KEY, DEDUP, HasherSpec(*shape), arg, value, source, owner, agent, label=label,
                   check=check, oracle=prepared_oracle(plain), unicode=non_ascii(text))
    base = ["t", KEY, DEDUP, HasherSpec(*SMALL), EMB4, 5, "s", "o", "a"]

    def changed(index, value):
        args = list(base)
        args[index] = value
        return args

    for label, args, error in [
        ("encryption-key-31-bytes", changed(1, KEY[:31]), ValueError),
        ("encryption-key-33-bytes", changed(1, KEY + b"\0"), ValueError),
        ("dedup-key-checked-before-embedding", ["t", KEY, DEDUP[:31], HasherSpec(*SMALL), [1.0], 5, "s", "o", "a"],
         ValueError),
        ("embedding-3-of-4", changed(4, [1.0, 2.0, 3.0]), ValueError),
        ("embedding-empty", changed(4, []), ValueError),
        ("embedding-str", changed(4, "abcd"), TypeError),
        ("hasher-not-a-hasher", changed(3, "hasher"), TypeError),
        ("encryption-key-str", changed(1, KEY.hex()), TypeError),
    ]:
        yield Case("prepare_fact", *args, label=label, error=error)
    yield Case("prepare_fact_with_decay_score", *changed(4, [1.0]), label="embedding-1-of-4", error=ValueError,
               message="LSH error: embedding dimension mismatch: expected 4, got 1")


def cases(vc):
    yield from text_cases()
    yield from blind_cases()
    yield from lsh_cases()
    yield from codec_cases()
    yield from protobuf_cases()
    yield from prepare_cases()
