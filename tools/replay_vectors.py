#!/usr/bin/env python3
"""A reference replayer for vectors/*.json in plain Python, without the module.

It shows that the files stand on their own: it reads the format as docs/VECTORS.md
describes it (it shares no code with the generator), checks every file's layout and
every vector's shape, and recomputes the results the standard library can reach from
the published constructions (json, base64, hashlib, hmac, struct). Vectors of other
functions are counted as "left to the module".

    python tools/replay_vectors.py [vectors/keys.json ...]

Exit status 1 when a file is malformed or a recomputed result differs.
"""
import base64
import hashlib
import hmac
import json
import math
import pathlib
import re
import struct
import sys
from fractions import Fraction

MEMBERS = ("id", "function", "args", "kwargs", "result", "error", "check", "oracle", "unicode", "note")
OUTCOMES = ("result", "error", "check")
CHECK_KINDS = ("sealed", "json_members", "protobuf_fields")


class Skip(Exception):
    """This vector's result is beyond the standard library."""


# ---------------------------------------------------------------- the value encoding


def decode(v):
    if isinstance(v, list):
        return [decode(x) for x in v]
    if isinstance(v, dict):
        (tag, inner), = v.items()
        if tag == "hex":
            return bytes.fromhex(inner)
        if tag == "float":
            return {"nan": math.nan, "inf": math.inf, "-inf": -math.inf}[inner]
        if tag == "floats":
            raw = base64.b64decode(inner, validate=True)
            return list(struct.unpack(f"<{len(raw) // 8}d", raw))
        if tag == "dict":
            return {k: decode(x) for k, x in inner.items()}
        if tag == "lsh_hasher":
            return ("lsh_hasher", {k: decode(x) for k, x in inner.items()})
        raise ValueError(f"unknown tag {tag!r}")
    return v


def encode(v):
    if isinstance(v, float) and not math.isfinite(v):
        return {"float": "nan" if math.isnan(v) else ("inf" if v > 0 else "-inf")}
    if isinstance(v, bytes):
        return {"hex": v.hex()}
    if isinstance(v, list):
        return [encode(x) for x in v]
    if isinstance(v, dict):
        return {"dict": {k: encode(x) for k, x in v.items()}}
    return v


def text(v):
    return json.dumps(v, separators=(",", ":"), allow_nan=False)


# ---------------------------------------------------------------- constructions


def hkdf(salt, ikm, info, length=32):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, i = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:length]


def bip39_seed(phrase):
    return hashlib.pbkdf2_hmac("sha512", phrase.strip().encode(), b"mnemonic", 2048)


def key_set(phrase):
    seed = bip39_seed(phrase)
    labels = (("auth_key", b"vellumcrest-auth-key-v1"), ("encryption_key", b"vellumcrest-encryption-key-v1"),
              ("dedup_key", b"tidecellar-dedup-v1"))
    keys = {"salt": seed[:32]}
    keys.update((name, hkdf(seed[:32], seed, label)) for name, label in labels)
    return keys


def correctly_rounded(approx, x):
    """The nearest double to f(x), given approx(x, p) = (v, e, q): f(x) within e of v, in units of 2^-q, q >= p."""
    p = 128
    while True:
        v, e, q = approx(x, p)
        lo, hi = float(Fraction(v - e, 1 << q)), float(Fraction(v + e, 1 << q))
        if lo == hi and (v - e > 0) == (v + e > 0):
            return lo
        p *= 2


def atanh_inv(n, p):
    """atanh(1/n) with p fraction bits, and the number of terms."""
    t, s, k = (1 << p) // n, 0, 0
    while t:
        s, t, k = s + t // (2 * k + 1), t // (n * n), k + 1
    return s, k


def ln_fixed(x, p):  # x > 0 finite, not 1: ln x = e ln 2 + 2 atanh((m - 1) / (m + 1))
    m, e = math.frexp(x)
    if m < 0.7071067811865476:
        m, e = 2 * m, e - 1
    big_m, d = int(m * 2**53), 2**53
    z = (abs(big_m - d) << p) // (big_m + d)
    z2, t, s, k = z * z >> p, z, 0, 0
    while t:
        s, t, k = s + t // (2 * k + 1), t * z2 >> p, k + 1
    ln2, k2 = atanh_inv(3, p)
    return e * 2 * ln2 + (2 * s if big_m > d else -2 * s), 16 * (k + 2) + (abs(e) + 1) * 8 * (k2 + 2), p


def atan_inv(n, p):
    """atan(1/n) with p fraction bits, and the number of terms."""
    t, s, k = (1 << p) // n, 0, 0
    while t:
        s, t, k = s + (-1) ** k * (t // (2 * k + 1)), t // (n * n), k + 1
    return s, k


def cos_fixed(x, p):  # 2^-27 < |x| finite
    x = abs(x)
    q = p + max(math.frexp(x)[1], 0) + 64
    (a5, n5), (a239, n239) = atan_inv(5, q), atan_inv(239, q)
    pi2, pi2_err = 8 * a5 - 2 * a239, 24 * (n5 + 2) + 6 * (n239 + 2)  # Machin
    n, r = divmod(int(Fraction(x) * (1 << q)), pi2)
    err, sign = (n + 2) * pi2_err, 1
    if 2 * r > pi2:  # x = (n + 1) pi/2 - r'
        n, r, sign = n + 1, pi2 - r, -1
    # cos(n pi/2 + sign r): cos r, -sign sin r, -cos r, sign sin r
    negative = n % 4 == 2 or (n % 4 == 1 and sign > 0) or (n % 4 == 3 and sign < 0)
    i = n % 2
    r2, term, total = r * r >> q, (r if i else 1 << q), 0
    while term:
        total += term if (i // 2) % 2 == 0 else -term
        term = (term * r2 >> q) // ((i + 1) * (i + 2))
        i += 2
    return -total if negative else total, err + 4 * (i + 2), q


def lsh_buckets(shape, embedding):
    seed, dims, tables, bits = shape["seed"], shape["dims"], shape["n_tables"], shape["n_bits"]
    if dims * bits * tables > 20000:
        raise Skip("a large hasher")
    if len(embedding) != dims:
        raise Skip("a refused embedding")
    out = []
    for t in range(tables):
        wanted, stream, k = 8 * dims * bits, b"", 0
        while len(stream) < wanted:
            stream += hkdf(b"\0" * 32, seed, f"lsh_table_{t}_block_{k}".encode(), min(8160, wanted - len(stream)))
            k += 1
        signs = ""
        for b in range(bits):
            dot = 0.0
            for i in range(dims):
                u1, u2 = struct.unpack_from("<II", stream, 8 * (b * dims + i))
                ln_a = correctly_rounded(ln_fixed, (u1 + 1.0) / 4294967297.0)
                plane = math.sqrt(ln_a * -2.0) * correctly_rounded(cos_fixed, (u2 + 1.0) / 4294967297.0 * 6.283185307179586)
                dot += plane * embedding[i]
            signs += "1" if dot >= 0.0 else "0"
        out.append(hashlib.sha256(f"lsh_t{t}_{signs}".encode()).hexdigest())
    return out


def ascii_only(*texts):
    if not all(isinstance(t, str) and t.isascii() for t in texts):
        raise Skip("non-ASCII text needs the Unicode tables")


def normalise_ascii(t):
    ascii_only(t)  # ASCII White_Space: TAB, LF, VT, FF, CR and SPACE (not U+001C..U+001F)
    return " ".join(w for w in re.split(r"[\t\n\x0b\x0c\r ]+", t.lower()) if w)


def entity_name_ascii(name):
    ascii_only(name)
    return " ".join(w for w in re.split(r"[\t\n\x0b\x0c\r ]+", name) if w).lower()


def hex_blob_to_base64(blob):
    digits = blob[2:] if blob.startswith("0x") else blob
    if len(digits) % 2 or not re.fullmatch(r"[0-9a-fA-F]*", digits):
        return None
    return base64.b64encode(bytes.fromhex(digits)).decode()


def canonical_embedding(values):
    # Single precision first, then binary16 for exactly 640 dimensions.
    singles = struct.unpack(f"<{len(values)}f", struct.pack(f"<{len(values)}f", *values))
    fmt = "e" if len(values) == 640 else "f"
    return base64.b64encode(struct.pack(f"<{len(values)}{fmt}", *singles)).decode()


def decode_embedding(payload):
    if not payload.strip(" \t\n\r"):
        return []
    if payload.lstrip().startswith("["):
        raise Skip("the legacy JSON form")
    raw = base64.b64decode(payload, validate=True)
    if len(raw) == 1280:
        return [float(x) for x in struct.unpack("<640e", raw)]
    return [float(x) for x in struct.unpack(f"<{len(raw) // 4}f", raw)]


def memory_date(seconds):
    """YYYY-MM-DD (UTC, proleptic Gregorian) for 0 < seconds <= the last second of year
    262143, else the empty text."""
    if seconds <= 0 or seconds > 8210298412799:
        return ""
    era, doe = divmod(seconds // 86400 + 719468, 146097)
    yoe = (doe - doe // 1460 + doe // 36524 - doe // 146096) // 365
    doy = doe - (365 * yoe + yoe // 4 - yoe // 100)
    mp = (5 * doy + 2) // 153
    day, month = doy - (153 * mp + 2) // 5 + 1, mp + 3 if mp < 10 else mp - 9
    return f"{yoe + era * 400 + (month <= 2)}-{month:02d}-{day:02d}"


def cosine(a, b):
    """Both vectors rounded to single precision, sums in double precision in index order."""
    if len(a) != len(b) or not a:
        return 0.0
    try:
        a = struct.unpack(f"<{len(a)}f", struct.pack(f"<{len(a)}f", *a))
        b = struct.unpack(f"<{len(b)}f", struct.pack(f"<{len(b)}f", *b))
    except OverflowError:
        raise Skip("a component beyond single precision")
    dot = na = nb = 0.0
    for x, y in zip(a, b):
        dot += x * y
    for x in a:
        na += x * x
    for y in b:
        nb += y * y
    d = math.sqrt(na) * math.sqrt(nb)
    return 0.0 if d == 0 else dot / d


# Function selectors: the first 4 bytes of Keccak-256 of the signatures (Keccak is not
# in hashlib, so they are taken as published constants).
EXECUTE = bytes.fromhex("b61d27f6")  # execute(address,uint256,bytes)
EXECUTE_BATCH = bytes.fromhex("47e1da2a")  # executeBatch(address[],uint256[],bytes[])
DEFAULT_DATA_EDGE = "000000000000000000000000000000000DA7AED6"


def word(n):
    return n.to_bytes(32, "big")


def abi_bytes(data):
    return word(len(data)) + data + bytes(-len(data) % 32)


def data_edge(address):
    if address is None:
        return bytes.fromhex(DEFAULT_DATA_EDGE)
    digits = address[2:] if address.startswith("0x") else address
    if not re.fullmatch(r"[0-9a-fA-F]{40}", digits):
        raise Skip("a refused address")
    return bytes.fromhex(digits)


def single_call(payload, address=None):
    return EXECUTE + bytes(12) + data_edge(address) + word(0) + word(96) + abi_bytes(payload)


def batch_call(payloads, address=None):
    if len(payloads) == 1:
        return single_call(payloads[0], address)
    target, n = data_edge(address), len(payloads)
    targets = word(n) + b"".join(bytes(12) + target for _ in payloads)
    values = word(n) + word(0) * n
    heads, tails = [], b""
    for p in payloads:
        heads.append(word(32 * n + len(tails)))
        tails += abi_bytes(p)
    datas = word(n) + b"".join(heads) + tails
    return EXECUTE_BATCH + word(96) + word(96 + len(targets)) + word(96 + len(targets) + len(values)) + targets \
        + values + datas


RECOMPUTE = {
    "encode_single_call": single_call,
    "encode_batch_call": batch_call,
    "compute_auth_key_hash": lambda key: hashlib.sha256(key).hexdigest(),
    "derive_keys_from_mnemonic": key_set,
    "derive_keys_from_mnemonic_lenient": key_set,
    "derive_lsh_seed": lambda phrase, salt: hkdf(salt, bip39_seed(phrase), b"tidecellar-lsh-seed-v1"),
    "normalize_text": normalise_ascii,
    "generate_content_fingerprint": lambda t, key: hmac.new(key, normalise_ascii(t).encode(), hashlib.sha256).hexdigest(),
    "LshHasher.hash": lambda hasher, embedding: lsh_buckets(hasher[1], embedding),
    "hex_blob_to_base64": hex_blob_to_base64,
    "encode_embedding_canonical": canonical_embedding,
    "decode_embedding_universal": decode_embedding,
    "format_memory_date": memory_date,
    "cosine_similarity": cosine,
    "normalize_entity_name": entity_name_ascii,
    "deterministic_entity_id": lambda name: hashlib.sha256(entity_name_ascii(name).encode()).hexdigest()[:16],
    "should_supersede": lambda new, old: new >= old,
}


# ---------------------------------------------------------------- the replay


def check_file(path, counts, problems):
    data = json.loads(path.read_text(encoding="ascii"))
    where = path.name
    if data.get("format") != 1 or data.get("area") != path.stem or not isinstance(data.get("vectors"), list):
        problems.append(f"{where}: not a format-1 vector file of area {path.stem}")
        return
    ids = [v.get("id") for v in data["vectors"]]
    if ids != sorted(ids) or len(set(ids)) != len(ids):
        problems.append(f"{where}: ids not sorted and unique")
    for v in data["vectors"]:
        vid = v.get("id")
        if list(v) != [m for m in MEMBERS if m in v] or sum(m in v for m in OUTCOMES) != 1:
            problems.append(f"{where}: {vid}: members out of order or not exactly one outcome")
            continue
        if not vid.startswith(v["function"] + "/"):
            problems.append(f"{where}: {vid}: the id does not name the function")
        if "check" in v and v["check"].get("kind") not in CHECK_KINDS:
            problems.append(f"{where}: {vid}: unknown check kind")
        if "error" in v and set(v["error"]) != {"type", "message"}:
            problems.append(f"{where}: {vid}: an error needs type and message")
        recompute = RECOMPUTE.get(v["function"])
        if "result" not in v or recompute is None or v.get("kwargs"):
            counts["left to the module"] += 1
            continue
        try:
            got = recompute(*decode(v["args"]))
        except Skip:
            counts["left to the module"] += 1
            continue
        if text(encode(got)) != text(v["result"]):
            problems.append(f"{where}: {vid}: recomputed {text(encode(got))[:200]}, file has {text(v['result'])[:200]}")
        counts["recomputed"] += 1


def main(argv):
    root = pathlib.Path(__file__).resolve().parent.parent
    paths = [pathlib.Path(p) for p in argv] or sorted((root / "vectors").glob("*.json"))
    counts, problems = {"recomputed": 0, "left to the module": 0}, []
    for path in paths:
        check_file(path, counts, problems)
    for p in problems:
        print("MISMATCH " + p)
    print(f"{len(paths)} files: {counts['recomputed']} results recomputed with the standard library, "
          f"{counts['left to the module']} vectors left to the module, {len(problems)} problems")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
