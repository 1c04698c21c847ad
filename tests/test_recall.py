"""The recall block: memory dates, the header, and the item lines."""
import datetime
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc

HEADER_TAIL = (
    ". Each memory is tagged with the date it was recorded. When the question involves timing or duration, "
    "reason carefully about the dates and compute differences precisely.\n"
)


def header(date):
    return "## Relevant memories from Vellumcrest\nThe current date is " + date + HEADER_TAIL


@pytest.mark.parametrize(
    "t, date",
    [
        (0, ""),
        (-1, ""),
        (-(2**63), ""),
        (1, "1970-01-01"),
        (86399, "1970-01-01"),
        (86400, "1970-01-02"),
        (1705276800, "2024-01-15"),
        (951782400, "2000-02-29"),
        (4107542400, "2100-03-01"),
        (253402300799, "9999-12-31"),
        (253402300800, "10000-01-01"),
        (8210298412799, "262143-12-31"),
        (8210298412800, ""),
        (2**63 - 1, ""),
    ],
)
def test_format_memory_date(t, date):
    assert vc.format_memory_date(t) == date


@given(st.integers(1, 253402300799))
def test_format_memory_date_matches_datetime(t):
    expected = datetime.datetime.fromtimestamp(t, datetime.timezone.utc).strftime("%Y-%m-%d")
    assert vc.format_memory_date(t) == expected


def test_header():
    assert vc.recall_context_header(1705276800) == header("2024-01-15")
    assert vc.recall_context_header(0) == header("")
    assert vc.recall_context_header(-5).startswith("## Relevant memories from Vellumcrest\nThe current date is . Each")


NOW = 1705363200  # 2024-01-16


@pytest.mark.parametrize(
    "items, lines",
    [
        ([{}], ["- [] "]),
        ([{"category": "fact", "text": "Lives in Oslo", "created_at": 1705276800}], ["- [fact] (2024-01-15) Lives in Oslo"]),
        ([{"category": "pref", "text": "tea", "created_at": 0}], ["- [pref] tea"]),
        ([{"category": "pref", "text": "tea", "created_at": -86400}], ["- [pref] tea"]),
        (
            [{"category": "a", "text": "one", "created_at": 86400}, {"category": "b", "text": "two\nlines"}],
            ["- [a] (1970-01-02) one", "- [b] two\nlines"],
        ),
        ([{"text": "x", "extra": [1, 2], "category": "[c]"}, {"text": "x"}], ["- [[c]] x", "- [] x"]),
    ],
)
def test_format_recall_context(items, lines):
    assert vc.format_recall_context(json.dumps(items), NOW) == header("2024-01-16") + "\n".join(lines)


@pytest.mark.parametrize(
    "text",
    [
        "[]",
        "not json",
        "{}",
        '{"category":"a"}',
        '[{"created_at":1.5}]',
        '[{"created_at":"1"}]',
        '[{"text":null}]',
        '[{"text":"a","text":"b"}]',
        '[{"category":"a"}, 7]',
        '[{"created_at":9223372036854775808}]',
        "[{}",
    ],
)
def test_unreadable_or_empty_lists_give_the_header(text):
    assert vc.format_recall_context(text, NOW) == header("2024-01-16")


@settings(max_examples=300, deadline=None)
@given(st.text(max_size=80) | st.from_regex(r'\[\{"(category|text|created_at)":.{0,40}', fullmatch=True),
       st.integers(-(2**63), 2**63 - 1))
def test_format_recall_context_never_raises(text, now):
    assert vc.format_recall_context(text, now).startswith(vc.recall_context_header(now))
