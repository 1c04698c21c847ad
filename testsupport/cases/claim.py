"""The case tables of tests/test_claim.py, with the builders and references written beside them."""
import json
from testsupport.oracles.json_layout import dumps


BASE = {"t": "Bob prefers tea", "c": "pref", "cf": 0.9, "i": 7, "sa": "openclaw"}


BASE_TEXT = '{"t":"Bob prefers tea","c":"pref","cf":0.9,"i":7,"sa":"openclaw"}'


KEYS = ["t", "c", "cf", "i", "cc", "sa", "sc", "ea", "e", "sup", "sby", "vf", "st"]


ENTITY_TYPES = ["person", "project", "tool", "company", "concept", "place"]


def reference_claim(claim):
    """The canonical text of a valid compact claim, written independently."""
    out = {}
    for k in KEYS:
        v = claim.get(k)
        if v is None or (k == "cc" and v == 1) or (k == "e" and v == []) or (k == "st" and v == "a"):
            continue
        if k == "cf":
            v = float(v)
        if k == "e":
            v = [{"n": e["n"], "tp": e["tp"], **({"r": e["r"]} if e.get("r") is not None else {})} for e in v]
        out[k] = v
    return dumps(out)


def legacy(t, sa="unknown"):
    return dumps({"t": t, "c": "fact", "cf": 0.7, "i": 5, "sa": sa})


def claim(**members):
    return json.dumps({**BASE, **members})


CANONICAL_TEXT = [
    (json.dumps(BASE), BASE_TEXT),
    (json.dumps(dict(reversed(list({**BASE, "x": [1, {"y": None}], "text": "t"}.items())))), BASE_TEXT),
    (claim(cc=1, st="a", e=[], sc=None, ea=None, sup=None, sby=None, vf=None), BASE_TEXT),
    (claim(st="p", cc=2), '{"t":"Bob prefers tea","c":"pref","cf":0.9,"i":7,"cc":2,"sa":"openclaw","st":"p"}'),
    (claim(cf=1, i=0, cc=0), '{"t":"Bob prefers tea","c":"pref","cf":1.0,"i":0,"cc":0,"sa":"openclaw"}'),
    (claim(cf=-0.0, i=255, cc=4294967295),
     '{"t":"Bob prefers tea","c":"pref","cf":-0.0,"i":255,"cc":4294967295,"sa":"openclaw"}'),
    (claim(cf=1e300), '{"t":"Bob prefers tea","c":"pref","cf":1e300,"i":7,"sa":"openclaw"}'),
    (claim(cf=12345678901234567890), '{"t":"Bob prefers tea","c":"pref","cf":1.2345678901234567e19,"i":7,"sa":"openclaw"}'),
    (claim(vf="v", sby="b", sup="a", e=[{"tp": "person", "r": None, "n": "Bob"}, {"n": "Tea", "tp": "concept", "r": "drink"}],
           ea="2024-05-01T10:00:00Z", sc="s", st="r"),
     '{"t":"Bob prefers tea","c":"pref","cf":0.9,"i":7,"sa":"openclaw","sc":"s","ea":"2024-05-01T10:00:00Z",'
     '"e":[{"n":"Bob","tp":"person"},{"n":"Tea","tp":"concept","r":"drink"}],"sup":"a","sby":"b","vf":"v","st":"r"}'),
    (claim(st="s"), BASE_TEXT[:-1] + ',"st":"s"}'),
    (claim(st="c"), BASE_TEXT[:-1] + ',"st":"c"}'),
]


CANONICALIZE_REFUSES = [
    (claim(c="preference"), "unknown variant `preference`, expected one of `fact`, `pref`, `dec`, `epi`, `goal`, "
                            "`ctx`, `sum`, `rule`, `ent`, `dig`"),
    (claim(st="P"), "unknown variant `P`, expected one of `a`, `s`, `r`, `c`, `p`"),
    (claim(e=[{"n": "x", "tp": "Person"}]), "unknown variant `Person`, expected one of `person`, `project`"),
    (claim(e=[{"tp": "person"}]), "missing field `n`"),
    (claim(i=7.0), "invalid type: floating point `7.0`, expected u8"),
    (claim(i=256), "invalid value: integer `256`, expected u8"),
    (claim(i=-1), "invalid value: integer `-1`, expected u8"),
    (claim(cc=4294967296), "invalid value: integer `4294967296`, expected u32"),
    (claim(cc=1.0), "invalid type: floating point `1.0`, expected u32"),
    (claim(cc=None), "invalid type: null, expected u32"),
    (claim(st=None), "expected value"),
    (claim(e=None), "invalid type: null, expected a sequence"),
    (claim(e={}), "invalid type: map, expected a sequence"),
    (claim(cf="0.9"), 'invalid type: string "0.9", expected f64'),
    (claim(cf=None), "invalid type: null, expected f64"),
    (claim(t=None), "invalid type: null, expected a string"),
    (claim(sa=5), "invalid type: integer `5`, expected a string"),
    (json.dumps({k: v for k, v in BASE.items() if k != "cf"}), "missing field `cf`"),
    ('{"t":"a","c":"fact","cf":1,"i":1,"sa":"x","t":"b"}', "duplicate field `t`"),
    ('{"t":"a","c":"fact","cf":1,"i":1,"sa":"x","st":"a","st":"a"}', "duplicate field `st`"),
    ("I like tea", "expected value at line 1 column 1"),
    ('"I like tea"', "invalid type: string \"I like tea\", expected struct Claim"),
    (json.dumps(BASE) + "{}", "trailing characters"),
]


LEGACY_FALLBACKS = [
    ("I like tea", legacy("I like tea")),
    ("", legacy("")),
    ("  I like tea\n", legacy("  I like tea\n")),  # not JSON: the whole input, spaces kept
    ('"I like tea"', legacy("I like tea")),
    ('"a\\nb \\u00e9"', legacy("a\nb é")),
    ("42", legacy("42")),
    (" true ", legacy(" true ")),
    ("null", legacy("null")),
    ("[1, 2]", legacy("[1, 2]")),
    ("{}", legacy("{}")),
    ('{"a":"agent-7","s":"conversation","t":"I like tea"}', legacy("I like tea", "agent-7")),
    ('{"text":"I like tea","metadata":{"source":"import"}}', legacy("I like tea", "import")),
    ('{"t":"I like tea","text":"ignored"}', legacy("I like tea")),
    # a present but non-string "t" decides alone: the whole input, "text" not consulted
    ('{"t":3,"text":"I like tea"}', legacy('{"t":3,"text":"I like tea"}')),
    ('{"t":null,"text":"I like tea"}', legacy('{"t":null,"text":"I like tea"}')),
    ('{"text":["x"]}', legacy('{"text":["x"]}')),
    ('{"other":"x"}', legacy('{"other":"x"}')),
    # "a" wins over metadata.source; a non-string "a" gives unknown without looking further
    ('{"t":"x","a":"agent","metadata":{"source":"import"}}', legacy("x", "agent")),
    ('{"t":"x","a":1,"metadata":{"source":"import"}}', legacy("x")),
    ('{"t":"x","a":null,"metadata":{"source":"import"}}', legacy("x")),
    ('{"t":"x","metadata":{"source":7}}', legacy("x")),
    ('{"t":"x","metadata":"source"}', legacy("x")),
    ('{"t":"x","metadata":{"other":"y"}}', legacy("x")),
    # repeated keys in a legacy object: the last one counts
    ('{"t":"first","t":"second","a":"p","a":"q"}', legacy("second", "q")),
    # a claim missing a required key is not repaired
    ('{"t":"x","c":"pref","i":9,"sa":"agent","a":"env","st":"p"}', legacy("x", "env")),
    ('{"t":"x","c":"pref","cf":0.5,"i":9,"sa":"agent","st":"p","cc":1.5}', legacy("x")),
    ('{"t":"x"} trailing', legacy('{"t":"x"} trailing')),
]


ENTITY_NAMES = [
    ("Bob Smith", "bob smith", "7e50351d7a4c5116"),
    ("  Bob\tSMITH", "bob smith", "7e50351d7a4c5116"),
    ("", "", "e3b0c44298fc1c14"),
    (" \t\u3000\u2028\x85 ", "", "e3b0c44298fc1c14"),
    ("ΟΔΥΣΣΕΥΣ", "οδυσσευσ", None),  # the final capital sigma stays σ
    ("Jose\u0301", "jos\u00e9", None),
    ("Jos\u00e9", "jos\u00e9", None),
    ("\u0130stanbul", "i\u0307stanbul", None),  # one character becomes two
    ("A\u00a0\u00a0b\u200bC", "a b\u200bc", None),  # U+200B is not White_Space
]
