"""Blind indices, normalisation and content fingerprints, against hashlib/hmac in Python.

    python bench/bench_index.py
"""
import hashlib
import hmac
import os
import re
import sys
import unicodedata

from nltk.stem.porter import PorterStemmer

import vellumcrest_core as vc

sys.path.insert(0, os.path.dirname(__file__))
from harness import measure, report  # noqa: E402

# 50 words of ordinary English.
SENTENCE = (
    "The quick brown fox jumps over the lazy dog while the researchers were carefully analysing "
    "generalization results from several independent experiments conducted during the previous summer "
    "at universities across Europe, hoping that their conclusions would eventually help engineers build "
    "more reliable systems for everyday use by ordinary people around here"
)
assert len(SENTENCE.split()) == 50
KEY = bytes(range(32))
PORTER = PorterStemmer(mode=PorterStemmer.ORIGINAL_ALGORITHM)
WORD = re.compile(r"[^\W_]+")  # runs of Unicode letters and digits


def python_stem(token):
    return PORTER.stem(token) if len(token) >= 3 and token.isascii() and token.isalpha() else token


def python_blind_indices(text, stem=python_stem):
    """What a user would otherwise write: a regex tokeniser, NLTK's stemmer, hashlib."""
    out, seen = [], set()
    for token in WORD.findall(text.lower()):
        if len(token.encode()) < 2:
            continue
        s = stem(token)
        for item in (token, "stem:" + s) if len(s.encode()) >= 2 else (token,):
            h = hashlib.sha256(item.encode()).hexdigest()
            if h not in seen:
                seen.add(h)
                out.append(h)
    return out


def python_fingerprint(text, key):
    normalized = " ".join(unicodedata.normalize("NFC", text).lower().split())
    return hmac.new(key, normalized.encode(), hashlib.sha256).hexdigest()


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
