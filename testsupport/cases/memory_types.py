"""The case tables of tests/test_memory_types.py, with the builders and references written beside them."""
import json
import vellumcrest_core as vc
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.text import WHITE_SPACE


TYPES = ["claim", "preference", "directive", "commitment", "episode", "summary"]


SOURCES = ["user", "user-inferred", "assistant", "external", "derived"]


TYPE_TO_CATEGORY = {
    "claim": "claim",
    "preference": "pref",
    "directive": "rule",
    "commitment": "goal",
    "episode": "epi",
    "summary": "sum",
}


def reference_lenient(s, names, default):
    """Trim White_Space, fold A-Z only, compare exactly."""
    key = s.strip(WHITE_SPACE)
    key = "".join(chr(ord(c) + 32) if "A" <= c <= "Z" else c for c in key)
    return key if key in names else default


MINIMAL = {"id": "m1", "text": "I like tea", "type": "preference", "source": "user", "created_at": "2024-05-01T10:00:00Z"}


MINIMAL_TEXT = (
    '{"id":"m1","text":"I like tea","type":"preference","source":"user","created_at":"2024-05-01T10:00:00Z"}'
)


META_ORDER = ["subtype", "session_id", "context", "key_outcomes", "open_threads", "lessons", "topics_discussed",
              "files_affected", "import_source"]


def reference_v1(claim):
    """The canonical v1 text of a valid claim, written independently."""
    out = {k: claim[k] for k in ["id", "text", "type", "source", "created_at"]}
    if claim.get("schema_version", "1.0") != "1.0":
        out["schema_version"] = claim["schema_version"]
    if claim.get("scope", "unspecified") != "unspecified":
        out["scope"] = claim["scope"]
    if claim.get("volatility", "updatable") != "updatable":
        out["volatility"] = claim["volatility"]
    if claim.get("entities"):
        out["entities"] = [
            {"name": e["name"], "type": e["type"], **({"role": e["role"]} if e.get("role") is not None else {})}
            for e in claim["entities"]
        ]
    for k in ["reasoning", "expires_at", "importance", "confidence", "superseded_by", "pin_status"]:
        if claim.get(k) is not None:
            out[k] = float(claim[k]) if k == "confidence" else claim[k]
    meta = claim.get("metadata") or {}
    meta = {k: meta[k] for k in META_ORDER if meta.get(k) not in (None, [])}
    if meta:
        out["metadata"] = meta
    return dumps(out)


def v1(**members):
    return json.dumps({**MINIMAL, **members})


# Versions other than "1.0", refused with their own message.
OTHER_SCHEMA_VERSIONS = ["2.0", "1.1", "1", "1.0 ", "", "v1.0"]


EXACT_LOOKUPS = [*TYPE_TO_CATEGORY.items(), ("Directive", None), ("directive ", None), ("fact", None), ("pref", None), ("", None)]


LENIENT_PARSERS = [
    (vc.parse_memory_type_v1, "  Preference\n", "preference"),
    (vc.parse_memory_type_v1, "PREFERENCE", "preference"),
    (vc.parse_memory_type_v1, "", "claim"),
    (vc.parse_memory_type_v1, "preferences", "claim"),
    (vc.parse_memory_type_v1, "\u3000Summary\u2029", "summary"),
    (vc.parse_memory_type_v1, "epi sode", "claim"),
    (vc.parse_memory_source, "ASSISTANT", "assistant"),
    (vc.parse_memory_source, "User-Inferred", "user-inferred"),
    (vc.parse_memory_source, "user_inferred", "user-inferred"),
    (vc.parse_memory_source, "unknown", "user-inferred"),
    (vc.parse_memory_source, "\u00dcser", "user-inferred"),  # non-ASCII capitals are not folded
    (vc.parse_memory_source, "\xa0Derived\x85", "derived"),
    (vc.parse_memory_source, "user.", "user-inferred"),
    (vc.parse_pin_status, " PINNED ", "pinned"),
    (vc.parse_pin_status, "pin", "unpinned"),
    (vc.parse_pin_status, "true", "unpinned"),
    (vc.parse_pin_status, "", "unpinned"),
    (vc.parse_pin_status, "unpinned", "unpinned"),
    (vc.parse_pin_status, "\u212apinned", "unpinned"),  # Kelvin sign is not an ASCII letter
    (vc.parse_pin_status, "pin\u200bned", "unpinned"),  # U+200B is not White_Space
]


VALIDATE_WRITES_CANONICAL_TEXT = [
    (json.dumps(MINIMAL), MINIMAL_TEXT),
    # members in reverse order; undeclared members dropped
    (json.dumps(dict(reversed(list({**MINIMAL, "st": "p", "category": "x"}.items())))), MINIMAL_TEXT),
    # every default spelled out, and nulls
    (v1(schema_version="1.0", scope="unspecified", volatility="updatable", entities=[], metadata={},
        reasoning=None, expires_at=None, importance=None, confidence=None, superseded_by=None,
        pin_status=None), MINIMAL_TEXT),
    (v1(metadata=None), MINIMAL_TEXT),
    (v1(metadata={"lessons": [], "subtype": None}), MINIMAL_TEXT),
    (v1(metadata={"lessons": ["tea is hot"], "extra": 1}),
     MINIMAL_TEXT[:-1] + ',"metadata":{"lessons":["tea is hot"]}}'),
    (v1(entities=[{"type": "person", "name": "Bob", "role": None}], volatility="stable", scope="work"),
     MINIMAL_TEXT[:-1] + ',"scope":"work","volatility":"stable","entities":[{"name":"Bob","type":"person"}]}'),
    (v1(entities=[{"name": "Acme", "type": "company", "role": "employer"}]),
     MINIMAL_TEXT[:-1] + ',"entities":[{"name":"Acme","type":"company","role":"employer"}]}'),
    (v1(confidence=1, importance=0), MINIMAL_TEXT[:-1] + ',"importance":0,"confidence":1.0}'),
    (v1(confidence=0.9, importance=255, pin_status="unpinned"),
     MINIMAL_TEXT[:-1] + ',"importance":255,"confidence":0.9,"pin_status":"unpinned"}'),
    (v1(confidence=1e-7, expires_at="never"), MINIMAL_TEXT[:-1] + ',"expires_at":"never","confidence":1e-7}'),
    (v1(id="", text="", created_at="not a date", confidence=3.5),
     '{"id":"","text":"","type":"preference","source":"user","created_at":"not a date","confidence":3.5}'),
    (" \n" + json.dumps(MINIMAL) + "\r\n\t", MINIMAL_TEXT),
    ('{"id":"m1","text":"tab\\there \\u00e9 \\ud83d\\ude00","type":"claim","source":"derived","created_at":""}',
     '{"id":"m1","text":"tab\\there é 😀","type":"claim","source":"derived","created_at":""}'),
]


VALIDATE_REFUSES_WITH_READER_DESCRIPTION = [
    ("not json", "expected ident at line 1 column 2"),
    ("", "EOF while parsing a value at line 1 column 0"),
    (json.dumps({k: v for k, v in MINIMAL.items() if k != "source"}), "missing field `source`"),
    (v1(type="Preference"),
     "unknown variant `Preference`, expected one of `claim`, `preference`, `directive`, `commitment`, "
     "`episode`, `summary`"),
    (v1(source="user_inferred"),
     "unknown variant `user_inferred`, expected one of `user`, `user-inferred`, `assistant`, `external`, `derived`"),
    (v1(scope="Work"), "unknown variant `Work`, expected one of `work`, `personal`, `health`, `family`, "
                       "`creative`, `finance`, `misc`, `unspecified`"),
    (v1(volatility="fixed"), "unknown variant `fixed`, expected one of `stable`, `updatable`, `ephemeral`"),
    (v1(pin_status="PINNED"), "unknown variant `PINNED`, expected `pinned` or `unpinned`"),
    (v1(entities=[{"name": "x", "type": "animal"}]),
     "unknown variant `animal`, expected one of `person`, `project`, `tool`, `company`, `concept`, `place`"),
    (v1(entities=[{"name": "x"}]), "missing field `type`"),
    (v1(entities=None), "invalid type: null, expected a sequence"),
    (v1(importance=256), "invalid value: integer `256`, expected u8"),
    (v1(importance=-1), "invalid value: integer `-1`, expected u8"),
    (v1(importance=7.5), "invalid type: floating point `7.5`, expected u8"),
    (v1(importance=7.0), "invalid type: floating point `7.0`, expected u8"),
    (v1(confidence="0.9"), 'invalid type: string "0.9", expected f64'),
    (v1(schema_version=None), "invalid type: null, expected a string"),
    (v1(metadata={"lessons": None}), "invalid type: null, expected a sequence"),
    (v1(metadata={"lessons": [1]}), "invalid type: integer `1`, expected a string"),
    (v1(metadata=[]), "invalid length 0, expected struct MemoryMetadataV1"),
    ('{"id":"a","id":"b","text":"","type":"claim","source":"user","created_at":""}', "duplicate field `id`"),
    (json.dumps(MINIMAL) + " x", "trailing characters"),
    ("[]", "invalid length 0, expected struct MemoryClaimV1"),
    ("42", "invalid type: integer `42`, expected struct MemoryClaimV1"),
]
