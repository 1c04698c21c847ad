"""The Porter stemmer (1980 rules), seen through the stem entries of blind indices,
against NLTK's PorterStemmer in ORIGINAL_ALGORITHM mode."""
import hashlib

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st
from nltk.stem.porter import PorterStemmer

import vellumcrest_core as vc
from testsupport.cases.stemmer import EVERYDAY_WORDS, PAPER_WORDS

ORIGINAL = PorterStemmer(mode=PorterStemmer.ORIGINAL_ALGORITHM)


def sha(text):
    return hashlib.sha256(text.encode()).hexdigest()


def stem_entries(token):
    """The blind indices of a one-token text, less the token's own hash."""
    result = vc.generate_blind_indices(token)
    assert result[0] == sha(token)
    return result[1:]


def expected_entries(stem):
    return [sha("stem:" + stem)] if len(stem.encode()) >= 2 else []


WORDS = PAPER_WORDS + EVERYDAY_WORDS


def test_word_list_matches_nltk_original():
    mismatches = {
        w: ORIGINAL.stem(w) for w in WORDS if stem_entries(w) != expected_entries(ORIGINAL.stem(w))
    }
    assert mismatches == {}


@pytest.mark.parametrize(
    "word, stem",
    [("running", "run"), ("caresses", "caress"), ("relational", "relat"), ("happiness", "happi"),
     ("generalization", "gener"), ("possibly", "possibli"), ("archaeology", "archaeologi"),
     ("adoption", "adopt"), ("opinion", "opinion"), ("enjoy", "enjoi"), ("dying", "dy")],
)
def test_known_stems(word, stem):
    assert stem_entries(word) == expected_entries(stem)


# Every word where NLTK's ORIGINAL_ALGORITHM mode gives another stem, and why ours
# is the one the system defines. (On words of three or more ASCII letters the two
# agree: see test_random_words_match_nltk_original.)
DIFFERENCES = [
    # word, our stem, NLTK's stem, reason
    ("is", "is", "i", "tokens shorter than 3 bytes are returned unchanged; NLTK stems them"),
    ("as", "as", "a", "tokens shorter than 3 bytes are returned unchanged; NLTK stems them"),
    ("us", "us", "u", "tokens shorter than 3 bytes are returned unchanged; NLTK stems them"),
    ("ay", "ay", "ai", "tokens shorter than 3 bytes are returned unchanged; NLTK stems them"),
    ("covid19s", "covid19s", "covid19", "a token holding a digit is returned unchanged"),
    ("cafés", "cafés", "café", "a token holding a non-ASCII letter is returned unchanged"),
    ("naïvely", "naïvely", "naïv", "a token holding a non-ASCII letter is returned unchanged"),
]


@pytest.mark.parametrize("word, ours, nltk, reason", DIFFERENCES)
def test_documented_differences(word, ours, nltk, reason):
    assert ORIGINAL.stem(word) == nltk
    assert stem_entries(word) == expected_entries(ours)


SUFFIXES = [
    "sses", "ies", "ss", "s", "eed", "ed", "ing", "y", "ational", "tional", "enci", "anci", "izer", "abli",
    "bli", "alli", "entli", "eli", "ousli", "ization", "ation", "ator", "alism", "iveness", "fulness",
    "ousness", "aliti", "iviti", "biliti", "logi", "icate", "ative", "alize", "iciti", "ical", "ful", "ness",
    "al", "ance", "ence", "er", "ic", "able", "ible", "ant", "ement", "ment", "ent", "ion", "sion", "tion",
    "ou", "ism", "ate", "iti", "ous", "ive", "ize", "e", "ll", "at", "bl", "iz", "yy",
]
RANDOM_WORDS = st.builds(
    lambda stem, suffixes: stem + "".join(suffixes),
    st.text(st.sampled_from("aeiouybcdfglmnprstvwxz"), max_size=7),
    st.lists(st.sampled_from(SUFFIXES), min_size=0, max_size=3),
).filter(lambda w: len(w) >= 3)


@settings(max_examples=3000, deadline=None)
@given(RANDOM_WORDS)
def test_random_words_match_nltk_original(word):
    assert stem_entries(word) == expected_entries(ORIGINAL.stem(word))


def test_long_tokens():
    # Runs of y alternate consonant/vowel; a long run needs no recursion.
    for word in ["y" * 20000 + "s", "ay" * 10000 + "ing", "b" * 50000 + "ational"]:
        assert stem_entries(word) == expected_entries(ORIGINAL.stem(word))
