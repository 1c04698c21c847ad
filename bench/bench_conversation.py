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
from testsupport.oracles.conversation import debrief_items, summarise  # noqa: E402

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

def python_summaries(chunks_json):
    return json.dumps([summarise(c) for c in json.loads(chunks_json)], ensure_ascii=False, separators=(",", ":"))


def main():
    assert vc.parse_debrief_response(DEBRIEF) == debrief_items(DEBRIEF)
    assert vc.chunks_to_summaries(CHUNKS) == python_summaries(CHUNKS)
    size = f"{len(CHUNKS.encode()) / 1e6:.1f} MB"
    rows = [
        ("parse_debrief_response, fenced answer of 7 items", measure(lambda: vc.parse_debrief_response(DEBRIEF)),
         None, f"{len(DEBRIEF)} bytes"),
        ("  same in Python (json + str)", measure(lambda: debrief_items(DEBRIEF)), None, "comparison"),
        (f"chunks_to_summaries, 100 chunks x 20 messages ({size})", measure(lambda: vc.chunks_to_summaries(CHUNKS)),
         None, ""),
        ("  same in Python (json + str)", measure(lambda: python_summaries(CHUNKS)), None, "comparison"),
        ("  json.loads of the same text alone", measure(lambda: json.loads(CHUNKS)), None, "lower bound in Python"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
