"""Text: Unicode White_Space, the tokeniser, blind indices, normalisation, entity ids."""
import hashlib
import hmac
import re
import unicodedata

from nltk.stem.porter import PorterStemmer

# Unicode White_Space (str.strip() and str.split() also cut at U+001C..U+001F, which
# are not White_Space: strip with this set instead).
WHITE_SPACE = "\t\n\v\f\r \x85\xa0\u1680" + "".join(map(chr, range(0x2000, 0x200B))) + "\u2028\u2029\u202f\u205f\u3000"

# Runs of characters that are alphabetic or numeric (Nd, Nl, No). In Python's Unicode
# tables [^\W_] is exactly `ch.isalpha() or unicodedata.category(ch) in ("Nd", "Nl",
# "No")`, which is also `ch.isalpha() or ch.isnumeric()`. Python's isalpha() is
# narrower than the Alphabetic property for some combining marks: texts compared
# against this tokeniser avoid them.
WHITE_SPACE_RUN = re.compile("[" + re.escape(WHITE_SPACE) + "]+")

WORD = re.compile(r"[^\W_]+")

PORTER = PorterStemmer(mode=PorterStemmer.ORIGINAL_ALGORITHM)


def tokens(text):
    """Lower-case, split at every character that is neither alphabetic nor numeric,
    keep pieces of at least 2 UTF-8 bytes."""
    return [w for w in WORD.findall(text.lower()) if len(w.encode()) >= 2]


def stem(token):
    """Only words of at least 3 ASCII letters are stemmed; for those NLTK's original
    mode follows the same rules (see test_stemmer.py)."""
    if len(token) < 3 or not re.fullmatch("[a-z]+", token):
        return token
    return PORTER.stem(token)


def sha256_hex(text):
    return hashlib.sha256(text.encode()).hexdigest()


def blind_indices(text, stem=stem):
    """SHA-256 of each token and of "stem:" + its stem (when that has 2 bytes or
    more), first occurrence first, no repeats."""
    out, seen = [], set()
    for token in tokens(text):
        s = stem(token)
        for item in (token, "stem:" + s) if len(s.encode()) >= 2 else (token,):
            h = sha256_hex(item)
            if h not in seen:
                seen.add(h)
                out.append(h)
    return out


def normalize_text(text):
    """NFC, lower case, White_Space runs folded to one space, trimmed. str.split()
    also splits at U+001C..U+001F, which are not White_Space: texts compared against
    this avoid them."""
    return " ".join(unicodedata.normalize("NFC", text).lower().split())


def content_fingerprint(text, key):
    return hmac.new(key, normalize_text(text).encode(), hashlib.sha256).hexdigest()


def normalize_entity_name(name):
    """Split at White_Space, join the words with one space, lower case character by
    character (no final-sigma context), then NFC."""
    words = " ".join(w for w in WHITE_SPACE_RUN.split(name) if w)
    return unicodedata.normalize("NFC", "".join(ch.lower() for ch in words))


def entity_id(name):
    return hashlib.sha256(normalize_entity_name(name).encode()).hexdigest()[:16]
