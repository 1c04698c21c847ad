"""Blind indices, normalisation and content fingerprints, against hashlib/hmac in Python.

    python bench/bench_index.py
"""
import hashlib
import os
import sys

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402
from testsupport.oracles.text import WORD  # noqa: E402
from testsupport.oracles.text import blind_indices as python_blind_indices  # noqa: E402
from testsupport.oracles.text import content_fingerprint as python_fingerprint  # noqa: E402
from testsupport.oracles.text import stem as python_stem  # noqa: E402

# 50 words of ordinary English.
SENTENCE = (
    "The quick brown fox jumps over the lazy dog while the researchers were carefully analysing "
    "generalization results from several independent experiments conducted during the previous summer "
    "at universities across Europe, hoping that their conclusions would eventually help engineers build "
    "more reliable systems for everyday use by ordinary people around here"
)
assert len(SENTENCE.split()) == 50
KEY = bytes(range(32))
def main():
    assert python_blind_indices(SENTENCE) == vc.generate_blind_indices(SENTENCE)
    stems = {t: python_stem(t) for t in WORD.findall(SENTENCE.lower())}
    items = [x for t, s in stems.items() for x in (t, "stem:" + s)]
    rows = [
        ("generate_blind_indices, 50-word sentence", measure(lambda: vc.generate_blind_indices(SENTENCE)), 20e-6,
         f"{len(vc.generate_blind_indices(SENTENCE))} entries"),
        ("  same in Python (regex + NLTK Porter + hashlib)", measure(lambda: python_blind_indices(SENTENCE)), None,
         "comparison"),
        ("  same in Python, stems looked up (regex + hashlib)",
         measure(lambda: python_blind_indices(SENTENCE, stems.__getitem__)), None, "comparison"),
        ("  hashlib.sha256 of the entries alone", measure(lambda: [hashlib.sha256(x.encode()).hexdigest() for x in items]),
         None, "hashing bound in Python"),
        ("normalize_text, 50-word sentence", measure(lambda: vc.normalize_text(SENTENCE)), None, ""),
        ("generate_content_fingerprint, 50-word sentence", measure(lambda: vc.generate_content_fingerprint(SENTENCE, KEY)),
         None, ""),
        ("  same in Python (unicodedata + hmac)", measure(lambda: python_fingerprint(SENTENCE, KEY)), None, "comparison"),
    ]
    report(rows)


if __name__ == "__main__":
    main()
