"""The case tables of tests/test_digest.py, with the builders and references written beside them."""
import datetime
import json
from testsupport.oracles.json_layout import dumps
from testsupport.oracles.text import normalize_entity_name as reference_normalize
from testsupport.oracles.text import WHITE_SPACE
from testsupport.oracles.times import unix_seconds as ref_timestamp


NOW = 1705314600  # 2024-01-15T10:30:00Z


DAY, MONTH, YEAR = 86400, 30 * 86400, 365 * 86400


LONG_NAMES = {
    "fact": "fact", "pref": "preference", "dec": "decision", "epi": "episodic", "goal": "goal",
    "ctx": "context", "sum": "summary", "rule": "rule", "ent": "entity", "dig": "digest",
}


EMPTY_PROMPT_TEXT = "No memories stored yet. I'll learn about you as we chat."


def iso(t, offset_minutes=0):
    """Unix seconds as an RFC 3339 date-time in the given offset."""
    tz = datetime.timezone(datetime.timedelta(minutes=offset_minutes))
    return datetime.datetime.fromtimestamp(t, tz).isoformat()


def claim(t="x", c="fact", cf=0.9, i=5, ea=None, e=()):
    out = {"t": t, "c": c, "cf": cf, "i": i, "sa": "test"}
    if ea is not None:
        out["ea"] = ea
    if e:
        out["e"] = [{"n": n, "tp": tp} for n, tp in e]
    return out


def parsed(identity="You are here.", top=(), recent=(), projects=()):
    return {"identity": identity, "top_claim_indices": list(top), "recent_decision_indices": list(recent),
            "active_project_names": list(projects)}


def ref_age(ts, now):
    if ts is None:
        return "unknown"
    d = now - ts
    if d < DAY:
        return "today"
    if d < 2 * DAY:
        return "yesterday"
    if d < MONTH:
        return f"{d // DAY} days ago"
    if d < YEAR:
        n = d // MONTH
        return "1 month ago" if n == 1 else f"{n} months ago"
    n = d // YEAR
    return "1 year ago" if n == 1 else f"{n} years ago"


def ref_compiled_at(now):
    if not -8334632851200 <= now <= 8210298412799:
        now = 0
    days, sod = divmod(now, DAY)
    date = datetime.date(1970, 1, 1) + datetime.timedelta(days=days) if -719162 <= days < 2932897 else None
    assert date is not None, "the reference covers years 1 to 9999"
    return f"{date.isoformat()}T{sod // 3600:02}:{sod // 60 % 60:02}:{sod % 60:02}Z"


def ref_finish(text):
    return text.rstrip(WHITE_SPACE).encode()[:2000].decode("utf-8", "ignore")


def ref_entry(c, now):
    return {"text": c["t"], "category": c["c"], "confidence": float(c["cf"]),
            "age": ref_age(ref_timestamp(c.get("ea")), now)}


def ref_frame(claims, now):
    stamps = [ref_timestamp(c.get("ea")) for c in claims]
    names = {reference_normalize(e["n"]) for c in claims for e in c.get("e", [])}
    return {"version": max([0] + [t for t in stamps if t is not None]), "compiled_at": ref_compiled_at(now),
            "fact_count": len(claims), "entity_count": len(names), "contradiction_count": 0}


def ref_template(claims, now):
    digest = ref_frame(claims, now)
    if not claims:
        return {**digest, "identity": "", "top_claims": [], "recent_decisions": [], "active_projects": [],
                "active_contradictions": 0, "prompt_text": EMPTY_PROMPT_TEXT}

    def score(c):
        ts = ref_timestamp(c.get("ea"))
        age = 10000.0 if ts is None else max(float(now - ts) / 86400.0, 0.0)
        return (1 / (age / 30 + 1)) * c["i"]

    top = sorted(claims, key=score, reverse=True)[:10]  # sorted() is stable, reverse keeps it so
    decisions = [c for c in claims if c["c"] == "dec"]
    stamp = [ref_timestamp(c.get("ea")) for c in decisions]
    order = sorted(range(len(decisions)), key=lambda k: (stamp[k] is None, -(stamp[k] or 0), k))
    recent = [decisions[k] for k in order[:3]]
    tallies = {}
    for c in claims:
        for e in c.get("e", []):
            key = reference_normalize(e["n"])
            if e["tp"] == "project" and key:
                display, count = tallies.get(key, (e["n"], 0))
                tallies[key] = (display, count + 1)
    ranked = sorted(tallies.items(), key=lambda kv: (-kv[1][1], kv[0].encode()))[:10]
    projects = [display for _, (display, _) in ranked]

    text = "Known facts about you:\n" + "".join(f"{n}. {c['t']}\n" for n, c in enumerate(top, 1))
    if recent:
        text += "\nRecent decisions:\n" + "".join(f"- {c['t']}\n" for c in recent)
    if projects:
        text += "\nActive projects: " + ", ".join(projects) + "\n"
    return {**digest, "identity": "", "top_claims": [ref_entry(c, now) for c in top],
            "recent_decisions": [ref_entry(c, now) for c in recent], "active_projects": projects,
            "active_contradictions": 0, "prompt_text": ref_finish(text)}


def ref_assemble(p, claims, now):
    top = [claims[i - 1] for i in p["top_claim_indices"]]
    recent = [claims[i - 1] for i in p["recent_decision_indices"]]
    text = p["identity"].strip(WHITE_SPACE)
    if top:
        text += "\n\nKey facts:\n" + "".join(f"- {c['t']}\n" for c in top)
    if recent:
        text += "\nRecent decisions:\n" + "".join(f"- {c['t']}\n" for c in recent)
    if p["active_project_names"]:
        text += "\nActive projects: " + ", ".join(p["active_project_names"]) + "\n"
    return {**ref_frame(claims, now), "identity": p["identity"], "top_claims": [ref_entry(c, now) for c in top],
            "recent_decisions": [ref_entry(c, now) for c in recent],
            "active_projects": p["active_project_names"], "active_contradictions": 0,
            "prompt_text": ref_finish(text)}


# The fixed text around the claim lines, built line by line.
PROMPT_HEAD = "\n".join([
    "You are compiling a knowledge digest for a user from their extracted memory claims.",
    "The output will be injected into future AI agent conversations as identity context.",
    'It must be accurate, concise, and phrased about the user as "you are...".',
    "",
    "Here are the active claims:",
    "",
    "",
])


PROMPT_TAIL = "\n".join([
    "",
    "Produce a JSON object with this exact schema. Return ONLY the JSON, no markdown fences.",
    "",
    "{",
    '  "identity": "1-2 sentence description of the user in second person, e.g. \'You are a data engineer in '
    "Lisbon working at Northwind on Project Atlas.'\",",
    '  "top_claim_indices": [1, 3, 5],',
    '  "recent_decision_indices": [2, 4],',
    '  "active_project_names": ["Project Atlas"]',
    "}",
    "",
    "Rules:",
    '- The identity must be in second person ("You are...").',
    "- Prefer claims that describe ongoing state (preferences, roles, projects) over one-off facts.",
    "- Top claims should cover role, location, employer, current projects, key preferences and recent decisions.",
    "- If there are fewer than 10 active claims, return fewer indices.",
    "- Indices are 1-based, matching the [N] markers above",  # the quoted rule, exactly
    "- Never invent information not in the claims.",
])


def prompt_line(n, c, age):
    return f"[{n}] ({LONG_NAMES[c['c']]}, conf {c['cf']:.2f}, {age}) {c['t']}\n"


ANSWER = {"identity": "You are a data engineer.", "top_claim_indices": [3, 1], "recent_decision_indices": [2],
          "active_project_names": ["Atlas"]}


ANSWER_OUT = dumps(ANSWER)


RELATIVE_AGE = [
    (-10 * YEAR, "today"), (-1, "today"), (0, "today"), (86399, "today"), (86400, "yesterday"),
    (172799, "yesterday"), (172800, "2 days ago"), (2591999, "29 days ago"), (2592000, "1 month ago"),
    (5183999, "1 month ago"), (5184000, "2 months ago"), (31535999, "12 months ago"), (31536000, "1 year ago"),
    (63072000, "2 years ago"), (100 * YEAR + 5, "100 years ago"),
]


EXTRACTION_TIMES = [
    ("2024-01-15T10:30:00Z", NOW), ("2024-01-15t10:30:00.999z", NOW), ("2024-01-15 12:30:00+02:00", NOW),
    ("2024-01-15T05:00:00.5-05:30", NOW), ("2016-12-31T23:59:60Z", 1483228799),
    ("2024-01-15", None), ("2024-01-15T10:30:00", None), ("2024-01-15T10:30:00+0200", None),
    ("2024-02-30T00:00:00Z", None), ("2024-01-15T10:30:00Z ", None), ("Jan 15 2024", None), ("", None),
    ("1969-12-31T00:00:00Z", -DAY),
]


COMPILED_AT = [
    (NOW, "2024-01-15T10:30:00Z"), (-1, "1969-12-31T23:59:59Z"), (-62135596800, "0001-01-01T00:00:00Z"),
    (-62135596801, "0000-12-31T23:59:59Z"), (253402300800, "10000-01-01T00:00:00Z"),
    (8210298412799, "262143-12-31T23:59:59Z"), (8210298412800, "1970-01-01T00:00:00Z"),
    (-8334632851200, "-262144-01-01T00:00:00Z"), (-8334632851201, "1970-01-01T00:00:00Z"),
    (2**63 - 1, "1970-01-01T00:00:00Z"), (-(2**63), "1970-01-01T00:00:00Z"),
]


INVALID_CLAIMS = [
    ("[", "EOF while parsing a list at line 1 column 1"),
    ("{}", "invalid type: map, expected a sequence at line 1 column 0"),
    ("[1]", "invalid type: integer `1`, expected struct Claim at line 1 column 2"),
    ("[{}]", "missing field `t` at line 1 column 3"),
    ('[{"t":"a","c":"x","cf":1,"i":1,"sa":""}]',
     "unknown variant `x`, expected one of `fact`, `pref`, `dec`, `epi`, `goal`, `ctx`, `sum`, `rule`, `ent`, "
     "`dig` at line 1 column 17"),
    ('[{"t":"a","c":"fact","cf":1,"i":256,"sa":""}]', "invalid value: integer `256`, expected u8 at line 1 column 35"),
    ("[] x", "trailing characters at line 1 column 4"),
]


ANSWER_WITH_AND_WITHOUT_FENCE = [
    json.dumps(ANSWER),
    "```json\n" + json.dumps(ANSWER) + "\n```",
    "\n\n  ```json\n" + json.dumps(ANSWER, indent=2) + "\n```  \n\n",
    "```\n" + json.dumps(ANSWER) + "```",
    "```JSON  \r\n" + json.dumps(ANSWER) + "\n\t```",
    "```json\n" + json.dumps(ANSWER),  # no closing fence
    "\u3000" + json.dumps(ANSWER) + "\u2028",
]


ANSWER_FAULTS = [
    ("Here is the digest: " + json.dumps(ANSWER), "digest response is not valid JSON: expected value at line 1 column 1"),
    (json.dumps(ANSWER) + "\n```", "digest response is not valid JSON: trailing characters at line 2 column 1"),
    ("```" + json.dumps(ANSWER) + "```", "digest response is not valid JSON: expected value at line 1 column 1"),
    ("```", "digest response is not valid JSON: EOF while parsing a value at line 1 column 0"),
    ("", "digest response is not valid JSON: EOF while parsing a value at line 1 column 0"),
    ("[1, 2]", "digest response must be a JSON object"),
    ('"You are"', "digest response must be a JSON object"),
    ("{}", "digest response missing `identity` string field"),
    ('{"identity": null}', "digest response missing `identity` string field"),
    ('{"identity": 1, "top_claim_indices": "x"}', "digest response missing `identity` string field"),
    ('{"identity": "", "top_claim_indices": "x"}', "digest response `identity` must be non-empty"),
    ('{"identity": "a", "top_claim_indices": "x"}', "field `top_claim_indices` must be an array"),
    ('{"identity": "a", "top_claim_indices": null}', "field `top_claim_indices` must be an array"),
    ('{"identity": "a", "top_claim_indices": [0]}', "field `top_claim_indices` contains zero; indices are 1-based"),
    ('{"identity": "a", "top_claim_indices": [0, -1]}', "field `top_claim_indices` contains zero; indices are 1-based"),
    ('{"identity": "a", "top_claim_indices": [-1, 0]}', "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "top_claim_indices": [1.5]}', "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "top_claim_indices": [1.0]}', "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "top_claim_indices": [1e0]}', "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "top_claim_indices": [-0]}', "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "top_claim_indices": ["1"]}', "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "top_claim_indices": [true]}', "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "top_claim_indices": [18446744073709551616]}',
     "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "top_claim_indices": [1], "recent_decision_indices": {}}',
     "field `recent_decision_indices` must be an array"),
    ('{"identity": "a", "recent_decision_indices": [2, 0], "top_claim_indices": [-3]}',
     "field `top_claim_indices` must contain positive integers"),
    ('{"identity": "a", "recent_decision_indices": [2, 0]}',
     "field `recent_decision_indices` contains zero; indices are 1-based"),
    ('{"identity": "a", "recent_decision_indices": [null]}',
     "field `recent_decision_indices` must contain positive integers"),
    ('{"identity": "a", "active_project_names": "Atlas"}', "field `active_project_names` must be an array"),
    ('{"identity": "a", "active_project_names": ["A", 1]}', "field `active_project_names` must contain strings"),
    ('{"identity": "a", "active_project_names": [1], "recent_decision_indices": [0]}',
     "field `recent_decision_indices` contains zero; indices are 1-based"),
]


ANSWER_CONTENTS = [
    ({"identity": " "}, parsed(" ")),
    ({"identity": " You are here. ", "extra": [0], "top_claim_indices": [1, 1, 2]}, parsed(" You are here. ", [1, 1, 2])),
    ({"identity": "a", "recent_decision_indices": [18446744073709551615, 99]}, parsed("a", [], [18446744073709551615, 99])),
    ({"identity": "a", "active_project_names": ["A", "", "B", "A", " ", "Ç"]}, parsed("a", projects=["A", "B", "A", " ", "Ç"])),
]


ASSEMBLED_PROMPT_TEXT_SECTIONS = [
    (parsed(" \u3000You are Bob. \n"), "You are Bob."),
    (parsed("You are Bob.", recent=[1]), "You are Bob.\nRecent decisions:\n- Likes tea"),
    (parsed("You are Bob.", projects=["A"]), "You are Bob.\nActive projects: A"),
    (parsed(" ", projects=[" "]), "\nActive projects:"),
]


ASSEMBLED_INDEX_OUT_OF_RANGE = [
    (parsed(top=[3]), 2, "top_claim_indices index 3 out of range (1..=2)"),
    (parsed(top=[1, 3], recent=[5]), 2, "top_claim_indices index 3 out of range (1..=2)"),
    (parsed(top=[1, 2], recent=[2, 0]), 2, "recent_decision_indices index 0 out of range (1..=2)"),
    (parsed(top=[0]), 2, "top_claim_indices index 0 out of range (1..=2)"),
    (parsed(recent=[18446744073709551615]), 2,
     "recent_decision_indices index 18446744073709551615 out of range (1..=2)"),
    (parsed(top=[1]), 0, "top_claim_indices index 1 out of range (1..=0)"),
]


ASSEMBLED_INVALID_PARSED_RESPONSE = [
    ('{"identity": "a"}', "missing field `top_claim_indices` at line 1 column 17"),
    ('{"identity": "a", "top_claim_indices": [-1], "recent_decision_indices": [], "active_project_names": []}',
     "invalid value: integer `-1`, expected u64 at line 1 column 42"),
    ('{"identity": "a", "top_claim_indices": [1.0], "recent_decision_indices": [], "active_project_names": []}',
     "invalid type: floating point `1.0`, expected u64 at line 1 column 43"),
    ('{"identity": "a", "identity": "b", "top_claim_indices": [], "recent_decision_indices": [], '
     '"active_project_names": []}', "duplicate field `identity` at line 1 column 28"),
    ('{"identity": null, "top_claim_indices": [], "recent_decision_indices": [], "active_project_names": []}',
     "invalid type: null, expected a string at line 1 column 17"),
    ("nope", "expected ident at line 1 column 2"),
]
