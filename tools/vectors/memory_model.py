"""Memory model: the taxonomy vocabularies and lenient parsers, v1 claims, compact
claims and legacy blobs, entity names and identifiers, pins.

Oracles: the case tables of testsupport/cases/memory_types.py, claim.py and pins.py
(expected texts and messages written from the rules) and their reference functions
(reference_lenient, reference_v1, reference_claim, reference_normalize /
reference_entity_id on Python's str.lower, unicodedata and hashlib, reference_boost,
reference_intent).
"""
import json

from testsupport.cases import claim as tc
from testsupport.cases import memory_types as tm
from testsupport.cases import pins as tp
from testsupport.oracles.text import entity_id as reference_entity_id
from testsupport.oracles.text import normalize_entity_name as reference_normalize

from ._tables import failure, labelled, slug
from .cases import Case, agrees, expect

AREA = "memory_model"
TITLE = "Memory model: vocabularies, v1 claims, compact claims, entity identity, pins"
FUNCTIONS = [
    "get_valid_memory_types", "get_type_to_category", "py_map_type_to_category", "py_is_valid_memory_type",
    "parse_memory_type_v1", "parse_memory_source", "parse_pin_status", "validate_memory_claim_v1",
    "is_pinned_claim_json", "normalize_entity_name", "deterministic_entity_id", "parse_claim_or_legacy",
    "canonicalize_claim", "is_pinned_claim", "pin_boost", "default_pin_config", "classify_pin_intent",
]

# Characters that look like white space but lack the White_Space property.
NOT_WHITE_SPACE = {"u200b": "\u200b", "u180e": "\u180e", "ufeff": "\ufeff", "u001c": "\x1c"}
LENIENT = {
    "parse_memory_type_v1": (tm.TYPES, "claim"),
    "parse_memory_source": (tm.SOURCES, "user-inferred"),
    "parse_pin_status": (["pinned"], "unpinned"),
}


def vocabulary_cases():
    yield Case("get_valid_memory_types", label="all", oracle=expect("test_memory_types.TYPES", tm.TYPES))
    yield Case("get_type_to_category", label="all",
               oracle=expect("test_memory_types.TYPE_TO_CATEGORY", tm.TYPE_TO_CATEGORY))
    for label, (value, category) in labelled(tm.EXACT_LOOKUPS):
        yield Case("py_map_type_to_category", value, label=label, oracle=expect("test_memory_types table", category))
        yield Case("py_is_valid_memory_type", value, label=label,
                   oracle=expect("test_memory_types table", category is not None))
    yield Case("py_map_type_to_category", "\u0441laim", label="cyrillic-es", oracle=expect("exact match", None))
    yield Case("py_is_valid_memory_type", "CLAIM", label="capitals", oracle=expect("exact match", False))

    for label, (fn, text, expected) in labelled(tm.LENIENT_PARSERS):
        names, default = LENIENT[fn.__name__]
        yield Case(fn.__name__, text, label=label, unicode=any(ord(c) > 127 for c in text),
                   oracle=expect("test_memory_types table", expected))
        assert tm.reference_lenient(text, names, default) == expected
    # Every White_Space character is trimmed; look-alikes without the property are not.
    for name, (names, default) in LENIENT.items():
        word = names[-1].upper()
        for ch in tm.WHITE_SPACE:
            yield Case(name, ch + word + ch, label=f"white-space-u{ord(ch):04x}", unicode=True,
                       oracle=expect("reference_lenient", tm.reference_lenient(ch + word + ch, names, default)))
        for label, ch in NOT_WHITE_SPACE.items():
            yield Case(name, ch + word, label=f"not-white-space-{label}", unicode=True,
                       oracle=expect("reference_lenient", default))
        yield Case(name, names[0] + " " * 200, label="long-trailing-space",
                   oracle=expect("reference_lenient", names[0]))


def v1_claim_cases(vc):
    fn = "validate_memory_claim_v1"
    for label, (text, expected) in labelled(tm.VALIDATE_WRITES_CANONICAL_TEXT):
        yield Case(fn, text, label=label, oracle=expect("test_memory_types table", expected))
    for label, (text, fault) in labelled(tm.VALIDATE_REFUSES_WITH_READER_DESCRIPTION, key=1):
        yield failure(vc, fn, [text], "invalid v1 claim: " + fault, label=f"refused-{label}")
    for version in tm.OTHER_SCHEMA_VERSIONS:
        yield Case(fn, tm.v1(schema_version=version, pin_status="pinned"), label=f"schema-version-{slug(repr(version))}",
                   error=ValueError, message=f"unsupported schema_version {version}: only 1.0 is supported")
    # The largest and longest values, and every optional member at once.
    full = {**tm.MINIMAL, "text": "t\u00e9" * 100, "scope": "finance", "volatility": "ephemeral",
            "entities": [{"name": f"e{i}", "type": t} for i, t in enumerate(tc.ENTITY_TYPES)],
            "reasoning": "r", "expires_at": "2030-01-01", "importance": 255, "confidence": -1.5e-300,
            "superseded_by": "m2", "pin_status": "pinned",
            "metadata": {k: (["x", "y"] if k in tm.META_ORDER[3:8] else "v") for k in reversed(tm.META_ORDER)}}
    yield Case(fn, json.dumps(full), label="every-member-longest", oracle=expect("reference_v1", tm.reference_v1(full)))
    for pinned, text in [("pinned", json.dumps(full)), ("unpinned", tm.v1(pin_status="unpinned"))]:
        for f in ("is_pinned_claim_json", "is_pinned_claim"):
            yield Case(f, text, label=f"v1-{pinned}", oracle=expect("pin_status", pinned == "pinned"))
    for label, (text, pinned) in labelled(tp.PINNED_TABLE):
        for f in ("is_pinned_claim_json", "is_pinned_claim"):
            yield Case(f, text, label=label, oracle=expect("test_pins table", pinned))


def compact_claim_cases(vc):
    for label, (text, expected) in labelled(tc.CANONICAL_TEXT):
        yield Case("canonicalize_claim", text, label=label, oracle=expect("test_claim table", expected))
        yield Case("parse_claim_or_legacy", text, label=f"claim-{label}", oracle=expect("test_claim table", expected))
    for label, (text, fault) in labelled(tc.CANONICALIZE_REFUSES, key=1):
        yield failure(vc, "canonicalize_claim", [text], "invalid claim JSON: " + fault, label=f"refused-{label}")
    for label, (blob, expected) in labelled(tc.LEGACY_FALLBACKS):
        yield Case("parse_claim_or_legacy", blob, label=f"legacy-{label}", oracle=expect("test_claim table", expected))
    longest = {**tc.BASE, "t": "\U0001f600" * 100, "cc": 4294967295, "i": 255, "cf": 5e-324,
               "e": [{"n": "N\u00e9", "tp": t, "r": "r"} for t in tc.ENTITY_TYPES], "st": "c"}
    yield Case("canonicalize_claim", json.dumps(longest), label="largest-values",
               oracle=expect("reference_claim", tc.reference_claim(longest)))
    yield Case("parse_claim_or_legacy", "x" * 2000, label="legacy-long-sentence",
               oracle=expect("legacy defaults", tc.legacy("x" * 2000)))


ENTITY_NAMES = [
    ("greek-final-sigma-capital", "\u039f\u0394\u03a5\u03a3\u03a3\u0395\u03a5\u03a3"),
    ("capital-sharp-s", "STRA\u1e9eE"),
    ("sharp-s-stays", "Stra\u00dfe"),
    ("dotted-capital-i", "\u0130ZM\u0130R"),
    ("kelvin-sign", "\u212a-Mart"),
    ("angstrom-sign", "\u212bngstr\u00f6m"),  # lower-cases to a with ring, composed by NFC
    ("hangul-jamo-composed", "\u1112\u1161\u11ab Corp"),
    ("decomposed-accents", "RENE\u0301E  Dupre\u0301"),
    ("every-white-space", "A" + "".join(tm.WHITE_SPACE) + "B"),
    ("not-white-space", "A\u200bB\u180eC\ufeffD"),
    ("cherokee", "\u13a0\u13a1"),  # lower-cases to the small Cherokee letters
    ("armenian-ligature", "\u0535\u0582"),
    ("fullwidth", "\uff21\uff42\uff43"),
    ("one-char", "Q"),
    ("long", "Ab " * 200),
]


def entity_cases():
    for label, (name, normalized, entity_id) in labelled(tc.ENTITY_NAMES):
        yield Case("normalize_entity_name", name, label=label, unicode=True, oracle=expect("test_claim table", normalized))
        yield Case("deterministic_entity_id", name, label=label, unicode=True,
                   oracle=expect("test_claim table / hashlib", entity_id or reference_entity_id(name)))
    for label, name in ENTITY_NAMES:
        yield Case("normalize_entity_name", name, label=label, unicode=True,
                   oracle=expect("reference_normalize (Python str.lower, unicodedata NFC)", reference_normalize(name)))
        yield Case("deterministic_entity_id", name, label=label, unicode=True,
                   oracle=expect("reference_entity_id (hashlib)", reference_entity_id(name)))


def pin_cases(vc):
    yield Case("default_pin_config", label="default", oracle=expect("test_pins.DEFAULT", tp.DEFAULT))
    for label, (tier, now, cfg, expected) in labelled(tp.BOOST):
        reference = tp.reference_boost(json.loads(tier), now, json.loads(cfg))
        yield Case("pin_boost", tier, now, cfg, label=label,
                   oracle=agrees("test_pins table and reference_boost",
                                 lambda got, e=expected, r=reference: got == e and got == r))
    for label, (tier, fault) in labelled(tp.BAD_TIER, key=1):
        yield failure(vc, "pin_boost", [tier, 0, "not even json"], "invalid PinTier json: " + fault,
                      label=f"bad-tier-{label}")
    for label, (cfg, fault) in labelled(tp.BAD_CONFIG, key=1):
        yield failure(vc, "pin_boost", ['{"tier":"none"}', 0, cfg], "invalid PinConfig json: " + fault,
                      label=f"bad-config-{label}")
    cfg = {"soft_half_life_days": 4294967295, "soft_max_boost": 1e308, "hard_boost": -0.0}
    for label, tier, now in [("largest-half-life", {"tier": "soft", "pinned_at": 0}, 2**62),
                             ("hard-negative-zero", {"tier": "hard"}, 0),
                             ("one-second", {"tier": "soft", "pinned_at": 0}, 1)]:
        yield Case("pin_boost", json.dumps(tier), now, json.dumps(cfg), label=label,
                   oracle=expect("reference_boost", tp.reference_boost(tier, now, cfg)))
    yield Case("pin_boost", '{"tier":"none"}', 2**63, tp.DEFAULT, label="now-beyond-i64", error=OverflowError)

    for label, (text, kind, phrase) in labelled(tp.UTTERANCES):
        expected = None if kind is None else json.dumps({"kind": kind, "matched_phrase": phrase},
                                                        separators=(",", ":"))
        assert tp.reference_intent(text) == expected
        yield Case("classify_pin_intent", text, label=label, unicode=any(ord(c) > 127 for c in text),
                   oracle=expect("test_pins table", expected))
    for kind, phrases in tp.GROUPS:
        for n, phrase in enumerate(phrases):
            text = phrase.upper()
            yield Case("classify_pin_intent", text, label=f"phrase-{kind}-{n}-{slug(phrase)}",
                       oracle=expect("reference_intent", tp.reference_intent(text)))
    for label, text in [("final-sigma", "REMEMBER THI\u03a3"), ("long-no-phrase", "tea " * 500),
                        ("long-phrase-at-end", "tea " * 500 + "pin that")]:
        yield Case("classify_pin_intent", text, label=label, unicode=True,
                   oracle=expect("reference_intent", tp.reference_intent(text)))


def cases(vc):
    yield from vocabulary_cases()
    yield from v1_claim_cases(vc)
    yield from compact_claim_cases(vc)
    yield from entity_cases()
    yield from pin_cases(vc)
