"""The vector file format: value encoding, the file writer, and replay against a module.

docs/VECTORS.md describes the format; this file is its Python form, shared by the
generator (tools/gen_vectors.py) and the replay test (tests/test_vectors.py). It
needs only the standard library and the test-support package's protobuf field reader;
the module under test is passed in.
"""
import base64
import json
import math
import re
import struct

from testsupport.oracles.fields import fields

FORMAT = 1

# The members of a vector, in the order they are written.
VECTOR_MEMBERS = ("id", "function", "args", "kwargs", "result", "error", "check", "oracle", "unicode", "note")
OUTCOMES = ("result", "error", "check")

_TAGS = ("hex", "float", "floats", "dict", "lsh_hasher")


# ---------------------------------------------------------------- values


def encode(value):
    """A Python value as its vector form (see docs/VECTORS.md, "Values")."""
    if value is None or value is True or value is False or isinstance(value, str):
        return value
    if isinstance(value, int):
        return int(value)
    if isinstance(value, float):
        if math.isnan(value):
            return {"float": "nan"}
        if math.isinf(value):
            return {"float": "inf" if value > 0 else "-inf"}
        return value
    if isinstance(value, (bytes, bytearray)):
        return {"hex": bytes(value).hex()}
    if isinstance(value, (list, tuple)):
        return [encode(v) for v in value]
    if isinstance(value, dict):
        return {"dict": {k: encode(v) for k, v in value.items()}}
    if type(value).__name__ == "LshHasher":
        return {"lsh_hasher": {"dimensions": value.dimensions, "tables": value.tables, "bits": value.bits}}
    raise TypeError(f"no vector encoding for {type(value).__name__}")


class Floats(list):
    """A list of floats written packed (the "floats" tag) rather than as an array."""


def encode_arg(value):
    if isinstance(value, Floats):
        return {"floats": base64.b64encode(struct.pack(f"<{len(value)}d", *value)).decode()}
    if isinstance(value, HasherSpec):
        return {"lsh_hasher": {"seed": {"hex": value.seed.hex()}, "dims": value.dims, "n_tables": value.n_tables,
                               "n_bits": value.n_bits}}
    if isinstance(value, (list, tuple)) and not isinstance(value, Floats):
        return [encode_arg(v) for v in value]
    return encode(value)


class HasherSpec:
    """An argument that is an LshHasher built from these constructor arguments."""

    def __init__(self, seed, dims, n_tables=20, n_bits=32):
        self.seed, self.dims, self.n_tables, self.n_bits = bytes(seed), dims, n_tables, n_bits

    def build(self, module):
        return module.LshHasher(self.seed, self.dims, self.n_tables, self.n_bits)


def decode(value, module=None):
    """The Python value of a vector form; an lsh_hasher argument needs the module."""
    if isinstance(value, list):
        return [decode(v, module) for v in value]
    if isinstance(value, dict):
        if len(value) != 1 or next(iter(value)) not in _TAGS:
            raise ValueError(f"not a tagged value: {value!r}")
        tag, inner = next(iter(value.items()))
        if tag == "hex":
            return bytes.fromhex(inner)
        if tag == "float":
            return {"nan": math.nan, "inf": math.inf, "-inf": -math.inf}[inner]
        if tag == "floats":
            raw = base64.b64decode(inner, validate=True)
            return list(struct.unpack(f"<{len(raw) // 8}d", raw))
        if tag == "dict":
            return {k: decode(v, module) for k, v in inner.items()}
        if tag == "lsh_hasher":
            return module.LshHasher(bytes.fromhex(inner["seed"]["hex"]), inner["dims"], inner["n_tables"],
                                    inner["n_bits"])
    return value


def canonical(value):
    """A comparison key: the compact JSON text of a vector form (keeps member order,
    tells 1 from 1.0 and writes every float with its shortest round-trip digits)."""
    return json.dumps(value, ensure_ascii=True, allow_nan=False, separators=(",", ":"))


# ---------------------------------------------------------------- files


def dump_file(area, title, vectors):
    """The text of a vector file: sorted by id, one member of a vector per line."""
    ids = [v["id"] for v in vectors]
    odd = [i for i in ids if not re.fullmatch(r"[\x21-\x7e]+", i)]
    if odd:
        raise ValueError(f"ids must be printable ASCII without spaces: {odd}")
    if len(set(ids)) != len(ids):
        dupes = sorted({i for i in ids if ids.count(i) > 1})
        raise ValueError(f"repeated vector ids: {dupes}")
    lines = ["{", f'  "area": {json.dumps(area)},', f'  "format": {FORMAT},', f'  "title": {json.dumps(title)},',
             '  "vectors": [']
    ordered = sorted(vectors, key=lambda v: v["id"])
    for n, vector in enumerate(ordered):
        unknown = set(vector) - set(VECTOR_MEMBERS)
        if unknown:
            raise ValueError(f"{vector['id']}: unknown members {sorted(unknown)}")
        members = [m for m in VECTOR_MEMBERS if m in vector]
        lines.append("    {")
        for i, m in enumerate(members):
            text = json.dumps(vector[m], ensure_ascii=True, allow_nan=False, separators=(", ", ": "))
            lines.append(f'      "{m}": {text}' + ("," if i + 1 < len(members) else ""))
        lines.append("    }" + ("," if n + 1 < len(ordered) else ""))
    lines += ["  ]", "}"]
    text = "\n".join(lines) + "\n"
    # Every text must be valid Unicode: strict JSON readers refuse a lone surrogate.
    try:
        _walk_texts(json.loads(text))
    except UnicodeEncodeError as error:
        raise ValueError("a text holds a lone surrogate, which strict JSON readers refuse") from error
    return text


def _walk_texts(value):
    if isinstance(value, str):
        value.encode("utf-8")
    elif isinstance(value, list):
        for v in value:
            _walk_texts(v)
    elif isinstance(value, dict):
        for k, v in value.items():
            _walk_texts(k)
            _walk_texts(v)


def load_file(path):
    with open(path, encoding="ascii") as f:
        data = json.load(f)
    if data.get("format") != FORMAT:
        raise ValueError(f"{path}: unsupported format {data.get('format')!r}")
    return data


# ---------------------------------------------------------------- replay


def call(module, vector):
    """Call the vector's function; returns ("result", value) or ("error", exception)."""
    name = vector["function"]
    args = [decode(a, module) for a in vector.get("args", [])]
    kwargs = {k: decode(v, module) for k, v in vector.get("kwargs", {}).items()}
    if name == "LshHasher.hash":
        target, args = args[0].hash, args[1:]
    else:
        target = getattr(module, name)
    try:
        return "result", target(*args, **kwargs)
    except Exception as error:  # noqa: BLE001 - every failure is part of the contract
        return "error", error


def error_form(error):
    return {"type": type(error).__name__, "message": str(error)}


def verify(module, vector, outcome=None):
    """Replay one vector against the module; returns a list of mismatch descriptions
    (empty when it holds). `outcome` is a ready call() result, if there is one."""
    kind, value = outcome if outcome is not None else call(module, vector)
    if "error" in vector:
        if kind != "error":
            return [f"expected {vector['error']}, got the result {encode(value)!r}"]
        got = error_form(value)
        return [] if got == vector["error"] else [f"expected the error {vector['error']}, got {got}"]
    if kind == "error":
        return [f"unexpected {type(value).__name__}: {value}"]
    if "result" in vector:
        got = canonical(encode(value))
        return [] if got == canonical(vector["result"]) else [f"expected {canonical(vector['result'])}, got {got}"]
    return run_check(module, vector, value)


def run_check(module, vector, value):
    check = vector["check"]
    kind = check["kind"]
    if kind == "sealed":
        return _sealed(module, value, check, "base64")
    if kind == "json_members":
        return _json_members(module, value, check)
    if kind == "protobuf_fields":
        if not isinstance(value, bytes):
            return [f"expected bytes, got {type(value).__name__}"]
        return _protobuf(value, check["fields"], {})
    raise ValueError(f"unknown check kind {kind!r}")


def _sealed(module, value, expectation, encoding):
    """A sealed blob: nonce (24) || tag (16) || ciphertext, opening to the text."""
    if not isinstance(value, str):
        return [f"expected a text, got {type(value).__name__}"]
    try:
        raw = bytes.fromhex(value) if encoding == "hex" else base64.b64decode(value, validate=True)
    except ValueError as error:
        return [f"not {encoding}: {error}"]
    plaintext = expectation["plaintext"]
    if len(raw) != 40 + len(plaintext.encode()):
        return [f"sealed length {len(raw)}, expected {40 + len(plaintext.encode())}"]
    opened = module.decrypt(base64.b64encode(raw).decode(), bytes.fromhex(expectation["key"]["hex"]))
    return [] if opened == plaintext else [f"opens to {opened!r}, expected {plaintext!r}"]


def _json_members(module, value, check):
    if not isinstance(value, str):
        return [f"expected JSON text, got {type(value).__name__}"]
    members = json.loads(value)  # members keep their written order
    names = list(members) if isinstance(members, dict) else None
    wanted = [n for n, _ in check["members"]]
    if names != wanted:
        return [f"members {names}, expected {wanted}"]
    problems = []
    for name, expectation in check["members"]:
        problems += [f"{name}: {p}" for p in _member(module, members[name], expectation, members)]
    return problems


def _member(module, got, expectation, members):
    if "equals" in expectation:
        want = canonical(expectation["equals"])
        return [] if canonical(got) == want else [f"expected {want}, got {canonical(got)}"]
    if "matches" in expectation:
        ok = isinstance(got, str) and re.fullmatch(expectation["matches"], got)
        return [] if ok else [f"{got!r} does not match {expectation['matches']!r}"]
    if "sealed" in expectation:
        return _sealed(module, got, expectation["sealed"], expectation["sealed"]["encoding"])
    if "protobuf" in expectation:
        if not (isinstance(got, list) and all(isinstance(b, int) and 0 <= b < 256 for b in got)):
            return ["expected an array of byte values"]
        return _protobuf(bytes(got), expectation["protobuf"], members)
    raise ValueError(f"unknown member expectation {expectation!r}")


def _protobuf(data, expectations, members):
    try:
        got = fields(data)
    except (ValueError, IndexError) as error:
        return [f"unreadable protobuf: {error}"]
    if [n for n, _ in got] != [n for n, _ in expectations]:
        return [f"fields {[n for n, _ in got]}, expected {[n for n, _ in expectations]}"]
    problems = []
    for (number, value), (_, expectation) in zip(got, expectations):
        if "equals" in expectation:
            if canonical(encode(value)) != canonical(expectation["equals"]):
                problems.append(f"field {number}: expected {canonical(expectation['equals'])}, got {canonical(encode(value))}")
        elif "matches" in expectation:
            if not re.fullmatch(expectation["matches"], value.decode("utf-8", "replace")):
                problems.append(f"field {number}: {value!r} does not match {expectation['matches']!r}")
        elif "member" in expectation:
            member = members[expectation["member"]]
            want = bytes.fromhex(member) if expectation.get("as") == "hex" else member.encode()
            if value != want:
                problems.append(f"field {number}: not the member {expectation['member']}")
        else:
            raise ValueError(f"unknown field expectation {expectation!r}")
    return problems
