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
from oracles.text import normalize_entity_name as normalize  # noqa: E402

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


# ---- what a user would otherwise write --------------------------------------------------------

def timestamp(ea):
    if ea is None:
        return None
    try:
        dt = datetime.datetime.fromisoformat(ea)
    except ValueError:
        return None
    return int(dt.timestamp()) if dt.tzinfo is not None else None


def age(ts, now):
    if ts is None:
        return "unknown"
    d = now - ts
    if d < 86400:
        return "today"
    if d < 172800:
        return "yesterday"
    if d < 2592000:
        return f"{d // 86400} days ago"
    if d < 31536000:
        n = d // 2592000
        return "1 month ago" if n == 1 else f"{n} months ago"
    n = d // 31536000
    return "1 year ago" if n == 1 else f"{n} years ago"


def python_template_digest(claims_json, now):
    claims = json.loads(claims_json)
    stamps = [timestamp(c.get("ea")) for c in claims]

    def entry(k):
        c = claims[k]
        return {"text": c["t"], "category": c["c"], "confidence": float(c["cf"]), "age": age(stamps[k], now)}

    def score(k):
        a = 10000.0 if stamps[k] is None else max((now - stamps[k]) / 86400.0, 0.0)
        return (1 / (a / 30 + 1)) * claims[k]["i"]

    top = sorted(range(len(claims)), key=score, reverse=True)[:10]
    dec = [k for k in range(len(claims)) if claims[k]["c"] == "dec"]
    recent = sorted(dec, key=lambda k: (stamps[k] is None, -(stamps[k] or 0)))[:3]
    tallies = {}
    for c in claims:
        for e in c.get("e", []):
            key = normalize(e["n"])
            if e["tp"] == "project" and key:
                display, count = tallies.get(key, (e["n"], 0))
                tallies[key] = (display, count + 1)
    projects = [d for _, (d, _) in sorted(tallies.items(), key=lambda kv: (-kv[1][1], kv[0]))[:10]]
    text = "Known facts about you:\n" + "".join(f"{n}. {claims[k]['t']}\n" for n, k in enumerate(top, 1))
    if recent:
        text += "\nRecent decisions:\n" + "".join(f"- {claims[k]['t']}\n" for k in recent)
    if projects:
        text += "\nActive projects: " + ", ".join(projects) + "\n"
    text = text.rstrip().encode()[:2000].decode("utf-8", "ignore")
    names = {normalize(e["n"]) for c in claims for e in c.get("e", [])}
    digest = {
        "version": max([0] + [t for t in stamps if t is not None]),
        "compiled_at": datetime.datetime.fromtimestamp(now, datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ"),
        "fact_count": len(claims), "entity_count": len(names), "contradiction_count": 0, "identity": "",
        "top_claims": [entry(k) for k in top], "recent_decisions": [entry(k) for k in recent],
        "active_projects": projects, "active_contradictions": 0, "prompt_text": text,
    }
    return json.dumps(digest, separators=(",", ":"), ensure_ascii=False)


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
