"""The case tables of tests/test_pins.py, with the builders and references written beside them."""
import json
import pytest
from testsupport.oracles import cr_math
from testsupport.oracles.text import WHITE_SPACE


DAY = 86400


DEFAULT = '{"soft_half_life_days":90,"soft_max_boost":1.5,"hard_boost":1.5}'


I64_MIN, I64_MAX = -(2**63), 2**63 - 1


def reference_boost(tier, now, config):
    if tier["tier"] == "none":
        return 1.0
    if tier["tier"] == "hard":
        return float(config["hard_boost"])
    elapsed = max(I64_MIN, min(I64_MAX, now - tier["pinned_at"]))
    age = float(elapsed) / 86400.0
    if not age > 0 or config["soft_half_life_days"] == 0:
        return float(config["soft_max_boost"])
    x = (age * -0.6931471805599453) / config["soft_half_life_days"]
    return (config["soft_max_boost"] + (-1.0)) * cr_math.exp(x) + 1.0


def soft(at):
    return json.dumps({"tier": "soft", "pinned_at": at})


def config(half_life=90, max_boost=1.5, hard=1.5):
    return json.dumps({"soft_half_life_days": half_life, "soft_max_boost": max_boost, "hard_boost": hard})


GROUPS = [
    ("tier_swap_to_hard", ["make that a hard pin", "make this a hard pin", "promote that pin",
                           "upgrade that pin to hard"]),
    ("tier_swap_to_soft", ["downgrade that pin to soft", "make that a soft pin", "make this a soft pin"]),
    ("hard", ["always remember i", "never forget i", "this is a permanent rule", "permanent rule",
              "rule of thumb:", "rule of thumb,"]),
    ("unpin", ["unpin that", "unpin this", "no longer pin", "remove pin from", "remove the pin from",
               "i changed my mind about"]),
    ("soft", ["remember this", "pin this", "remember that i", "save that for later", "don't forget i",
              "dont forget i", "pin that"]),
]


def reference_intent(text):
    lower = text.lower()  # full lower-casing of the string, final sigma included
    if not lower.strip(WHITE_SPACE):
        return None
    for kind, phrases in GROUPS:
        for phrase in phrases:
            if phrase in lower:
                return json.dumps({"kind": kind, "matched_phrase": phrase}, separators=(",", ":"))
    return None


UTTERANCES = [
    ("Please REMEMBER THIS", "soft", "remember this"),
    ("please remember this: I take my tea black", "soft", "remember this"),
    ("pLeAsE rEmEmBeR tHiS", "soft", "remember this"),
    ("Unpin this", "unpin", "unpin this"),  # "pin this" occurs too; the unpin group is tested first
    ("I changed my mind about my permanent rule", "hard", "permanent rule"),
    ("This is a permanent rule: no meetings on Friday", "hard", "this is a permanent rule"),
    ("Make that a hard pin and remember this", "tier_swap_to_hard", "make that a hard pin"),
    ("remember this, then upgrade that pin to hard", "tier_swap_to_hard", "upgrade that pin to hard"),
    ("MAKE THIS A SOFT PIN", "tier_swap_to_soft", "make this a soft pin"),
    ("please downgrade that pin to soft", "tier_swap_to_soft", "downgrade that pin to soft"),
    ("Remember that it rains in Leeds", "soft", "remember that i"),
    ("Don't forget I like tea", "soft", "don't forget i"),
    ("Don\u2019t forget I like tea", None, None),  # typographic apostrophe
    ("Dont forget Italy", "soft", "dont forget i"),
    ("Rule of thumb: measure twice", "hard", "rule of thumb:"),
    ("rule of thumb, measure twice", "hard", "rule of thumb,"),
    ("rule of thumb - measure twice", None, None),
    ("Never forget \u0130stanbul", "hard", "never forget i"),  # İ lower-cases to i + U+0307
    ("ALWAYS REMEMBER I am vegan", "hard", "always remember i"),
    ("Remove the pin from the tea note", "unpin", "remove the pin from"),
    ("I no longer pinned my hopes on it", "unpin", "no longer pin"),
    ("spin that wheel", "soft", "pin that"),  # no word boundaries
    ("save that for later", "soft", "save that for later"),
    ("promote that pin", "tier_swap_to_hard", "promote that pin"),
    ("remember  this", None, None),
    ("\u03a3 remember this \u03a3", "soft", "remember this"),
    ("", None, None),
    (" \t\n\u3000\u2029", None, None),
    ("Tea is nice", None, None),
]


V1 = {"id": "m1", "text": "tea", "type": "preference", "source": "user", "created_at": "2024-05-01"}


COMPACT = {"t": "tea", "c": "pref", "cf": 0.9, "i": 5, "sa": "agent"}


PINNED_TABLE = [
    (json.dumps({**V1, "pin_status": "pinned"}), True),
    (json.dumps({**V1, "pin_status": "unpinned"}), False),
    (json.dumps(V1), False),
    (json.dumps({**V1, "pin_status": None}), False),
    (json.dumps({**V1, "pin_status": "PINNED"}), False),  # neither reading succeeds
    (json.dumps({**V1, "pin_status": "pinned", "schema_version": "2.0"}), True),  # no version check here
    (json.dumps({**V1, **COMPACT, "pin_status": "unpinned", "st": "p"}), False),  # the v1 reading comes first
    (json.dumps({**V1, **COMPACT, "st": "p"}), False),
    (json.dumps({**V1, **COMPACT, "pin_status": "pinned", "st": "a"}), True),
    (json.dumps({**COMPACT, "st": "p"}), True),
    (json.dumps({**COMPACT, "st": "a"}), False),
    (json.dumps({**COMPACT, "st": "s"}), False),
    (json.dumps(COMPACT), False),
    (json.dumps({**{k: v for k, v in V1.items() if k != "created_at"}, **COMPACT, "pin_status": "pinned", "st": "p"}), True),
    (json.dumps({**{k: v for k, v in COMPACT.items() if k != "cf"}, "st": "p"}), False),
    (json.dumps({**COMPACT, "st": "p", "i": 7.0}), False),
    ("not json", False),
    ("", False),
    ("{}", False),
    ("null", False),
    (json.dumps({**COMPACT, "st": "p"}) + " trailing", False),
] + [(text, False) for text, _, _ in UTTERANCES]


BOOST = [
    ('{"tier":"none"}', 10**9, DEFAULT, 1.0),
    ('{"tier":"none","pinned_at":"ignored"}', 0, config(hard=9.0, max_boost=0.1), 1.0),
    ('{"tier":"hard"}', 0, DEFAULT, 1.5),
    ('{"extra":[1],"tier":"hard"}', -(10**12), config(hard=2.25), 2.25),
    (soft(1000), 1000, DEFAULT, 1.5),
    (soft(1000), 1000 + 90 * DAY, DEFAULT, 1.25),
    (soft(1000), 1000 + 180 * DAY, DEFAULT, 1.125),
    (soft(1000), 1000 + 365 * DAY, DEFAULT, pytest.approx(1.0301, abs=5e-5)),
    (soft(5000), 4999, DEFAULT, 1.5),  # pinned in the future
    (soft(0), 10**9, config(half_life=0), 1.5),
    ('{"pinned_at":0,"tier":"soft"}', 30 * DAY, config(half_life=30, max_boost=0.5), 0.75),  # below 1: rises
    (soft(I64_MIN), 10**12, DEFAULT, pytest.approx(1.0)),  # saturates instead of wrapping
    (soft(-1), I64_MAX, DEFAULT, pytest.approx(1.0)),
    (soft(I64_MAX), I64_MIN, DEFAULT, 1.5),
    # exp correctly rounded: glibc's exp gives 1.2247127432988856 here.
    (soft(0), 15 * DAY, config(half_life=13), 1.2247127432988854),
]


BAD_TIER = [
    ('{"tier":"soft"}', "missing field `pinned_at`"),
    ('{"tier":"soft","pinned_at":1.5}', "invalid type: floating point `1.5`, expected i64"),
    ('{"tier":"soft","pinned_at":"5"}', 'invalid type: string "5", expected i64'),
    ('{"tier":"soft","pinned_at":9223372036854775808}', "invalid value: integer `9223372036854775808`, expected i64"),
    ('{"tier":"HARD"}', "unknown variant `HARD`, expected one of `none`, `soft`, `hard`"),
    ('{"tier":1}', "invalid type: integer `1`, expected variant identifier"),
    ('{"pinned_at":5}', "missing field `tier`"),
    ('{"tier":"none","tier":"hard"}', "duplicate field `tier`"),
    ('"hard"', 'invalid type: string "hard", expected internally tagged enum PinTier'),
    ("hard", "expected value"),
    ('{"tier":"hard"} x', "trailing characters"),
]


BAD_CONFIG = [
    ('{"soft_max_boost":1.5,"hard_boost":1.5}', "missing field `soft_half_life_days`"),
    (config(half_life=-1), "invalid value: integer `-1`, expected u32"),
    (config(half_life=2**32), "invalid value: integer `4294967296`, expected u32"),
    (config(half_life=90.0), "invalid type: floating point `90.0`, expected u32"),
    (config(max_boost="1.5"), 'invalid type: string "1.5", expected f64'),
    (config(hard=None), "invalid type: null, expected f64"),
    ("", "EOF while parsing a value"),
]
