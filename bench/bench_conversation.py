"""Conversation processing: the debrief reader and smart-import summaries, against the
same work in Python (json, str methods).

    python bench/bench_conversation.py
"""
import json
import os
import random
import sys

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402

WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"
FENCE = "`" * 3
rng = random.Random(11)
WORDS = ("the user decided to move the billing service to postgres because of transactional integrity and "
         "chose kotlin for the android client while keeping the api in rust the migration is half done").split()


def sentence(n):
    return " ".join(rng.choice(WORDS) for _ in range(n)).capitalize() + "."


# A typical debrief answer: a fenced array of seven items (two past the limit of five).
DEBRIEF = FENCE + "json\n" + json.dumps(
    [{"text": sentence(30), "type": rng.choice(["summary", "context"]), "importance": rng.choice([6, 7, 8, 9, 12])}
     for _ in range(7)], indent=2) + "\n" + FENCE

# 100 conversations of 20 messages of about 600 bytes each (1.2 MB of JSON).
CHUNKS = json.dumps([
    {"index": i, "title": f"Conversation {i}" if i % 5 else None, "timestamp": "2024-05-01T10:00:00Z",
     "messages": [{"role": "user" if k % 2 else "assistant", "content": "  " + sentence(100) + "\n"}
                  for k in range(20)]}
    for i in range(100)
])


# ---- the same work in Python -------------------------------------------------------------

def python_debrief(answer):
    s = answer.strip(WHITE_SPACE)
    if s.startswith(FENCE):
        if "\n" in s:
            s = s[s.index("\n") + 1:]
        if len(s.encode()) >= 3 and s.endswith(FENCE):
            s = s[:-3].rstrip(WHITE_SPACE)
    try:
        value = json.loads(s)
    except ValueError:
        return []
    out = []
    if not isinstance(value, list):
        return out
    for e in value:
        if len(out) == 5:
            break
        if not isinstance(e, dict) or not isinstance(e.get("text"), str):
            continue
        text = e["text"].strip(WHITE_SPACE)
        if len(text.encode()) < 5:
            continue
        imp = e.get("importance")
        if type(imp) is int and imp >= 0:
            if imp < 6:
                continue
            imp = min(imp, 10)
        else:
            imp = 7
        out.append({"text": text.encode()[:512].decode("utf-8", "ignore"),
                    "type": "summary" if e.get("type") == "summary" else "context", "importance": imp})
    return out


def shorten(text, limit=300):
    t = text.strip(WHITE_SPACE)
    raw = t.encode()
    if len(raw) <= limit:
        return t
    return raw[:limit].decode("utf-8", "ignore") + "..."


def python_summaries(chunks_json):
    out = []
    for c in json.loads(chunks_json):
        messages = c["messages"]
        first = next((m["content"] for m in messages if m["role"] == "user"), None)
        title = c.get("title")
        out.append({"index": c["index"], "title": "Untitled" if title is None else title,
                    "first_message": "" if first is None else shorten(first),
                    "last_message": shorten(messages[-1]["content"]) if messages else "",
                    "message_count": len(messages), "timestamp": c.get("timestamp")})
    return json.dumps(out, ensure_ascii=False, separators=(",", ":"))


def main():
    assert vc.parse_debrief_response(DEBRIEF) == python_debrief(DEBRIEF)
    assert vc.chunks_to_summaries(CHUNKS) == python_summaries(CHUNKS)
    size = f"{len(CHUNKS.encode()) / 1e6:.1f} MB"
    rows = [
        ("parse_debrief_response, fenced answer of 7 items", measure(lambda: vc.parse_debrief_response(DEBRIEF)),
         None, f"{len(DEBRIEF)} bytes"),
        ("  same in Python (json + str)", measure(lambda: python_debrief(DEBRIEF)), None, "comparison"),
        (f"chunks_to_summaries, 100 chunks x 20 messages ({size})", measure(lambda: vc.chunks_to_summaries(CHUNKS)),
         None, ""),
        ("  same in Python (json + str)", measure(lambda: python_summaries(CHUNKS)), None, "comparison"),
        ("  json.loads of the same text alone", measure(lambda: json.loads(CHUNKS)), None, "lower bound in Python"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
