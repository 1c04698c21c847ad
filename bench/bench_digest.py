"""Digests: the template digest of 200 claims, the prompt and the assembled digest, against Python.

    python bench/bench_digest.py
"""
import datetime
import json
import os
import random
import sys

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402
from testsupport.cases.digest import ref_template  # noqa: E402

NOW = 1705314600
CATEGORIES = ["fact", "pref", "dec", "epi", "goal", "ctx", "sum", "rule", "ent", "dig"]
PROJECTS = ["Project Aurora", "project aurora", "Atlas", "Leeds Office Move", "Budget 2024", "Helios"]
PEOPLE = ["Bob Smith", "Alice Jones", "Carol", "Dan Brown"]


def make_claims(n, seed=7):
    rnd = random.Random(seed)
    out = []
    for k in range(n):
        c = {"t": f"Claim {k}: " + "the user mentioned something worth remembering about the week " * 2,
             "c": rnd.choice(CATEGORIES), "cf": round(rnd.random(), 2), "i": rnd.randint(1, 10), "sa": "bench"}
        if rnd.random() < 0.9:
            t = NOW - rnd.randint(0, 400 * 86400)
            c["ea"] = datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        c["e"] = [{"n": rnd.choice(PROJECTS), "tp": "project"}, {"n": rnd.choice(PEOPLE), "tp": "person"}]
        out.append(c)
    return out


CLAIMS = make_claims(200)
CLAIMS_JSON = json.dumps(CLAIMS, separators=(",", ":"))


def python_template_digest(claims_json, now):
    """What a user would otherwise write: json, datetime and sorted, as the digest tests'
    reference does it."""
    return json.dumps(ref_template(json.loads(claims_json), now), separators=(",", ":"), ensure_ascii=False)


ANSWER = ("```json\n" + json.dumps({"identity": "You are a data engineer in Leeds working on Project Aurora.",
                                    "top_claim_indices": [3, 17, 42, 5, 9, 120, 77, 8, 1, 199],
                                    "recent_decision_indices": [12, 40], "active_project_names": ["Aurora", "Atlas"]},
                                   indent=2) + "\n```")


def main():
    assert vc.build_template_digest(CLAIMS_JSON, NOW) == python_template_digest(CLAIMS_JSON, NOW)
    parsed = vc.parse_digest_response(ANSWER)
    rows = [
        ("build_template_digest, 200 claims (2 entities each)", measure(lambda: vc.build_template_digest(CLAIMS_JSON, NOW)),
         None, ""),
        ("  same in Python (json, datetime, sorted)", measure(lambda: python_template_digest(CLAIMS_JSON, NOW)), None,
         "comparison"),
        ("build_digest_prompt, 200 claims", measure(lambda: vc.build_digest_prompt(CLAIMS_JSON)), None, ""),
        ("parse_digest_response, fenced answer", measure(lambda: vc.parse_digest_response(ANSWER)), None, ""),
        ("assemble_digest_from_llm, 10 + 2 of 200 claims",
         measure(lambda: vc.assemble_digest_from_llm(parsed, CLAIMS_JSON, NOW)), None, ""),
    ]
    report(rows)


if __name__ == "__main__":
    main()
