"""Gemini chat-export import: activity JSON (against an independent Python reference),
Takeout HTML and pasted saved-info text."""
import inspect
import json

import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import vellumcrest_core as vc
from testsupport.oracles.gemini import JSON_FORMAT, empty
from testsupport.oracles.gemini import activity_json as reference_json
from testsupport.cases.import_parsers import (
    BASE, HTML_BLOCKS, HTML_EMPTY, HTML_FORMAT, MESSAGES_AND_EMPTY_RESULTS, PROMPTED_PREFIX, TEXT_FORMAT, block,
    rfc3339,
)


def parse(text):
    return json.loads(vc.parse_gemini(text))


texts = st.sampled_from(["", "ab", "abc", "Prompted", "Prompted x", "Prompted\u00a0café", "  Prompted   tea? ",
                         "What is tea?", "Prompted\tmulti\nline", "  spaced  ", "ééé", "Promptedness"])
activity = st.fixed_dictionaries(
    {},
    optional={
        "header": st.sampled_from(["Gemini Apps", "  gemini ", "Search", "   ", "GEMINI", 7]),
        "title": texts | st.integers(),
        "subtitles": st.lists(st.fixed_dictionaries({}, optional={"name": texts | st.none()}) | st.just("x"),
                              max_size=3) | st.just({}),
        "description": texts,
        "products": st.just(["Gemini Apps"]),
    },
)
instants = st.one_of(
    st.none(),
    st.tuples(st.integers(BASE, BASE + 9000), st.sampled_from([0, 0, 500_000_000, 123_456_000, 1])),
)


@settings(max_examples=200, deadline=None)
@given(st.lists(st.tuples(activity | st.integers(), instants,
                          st.sampled_from([0, 0, 120, -330]), st.sampled_from(["Z", "space", "offset"])), max_size=30))
def test_activity_json_matches_reference(rows):
    items, times = [], []
    for item, instant, offset, style in rows:
        if isinstance(item, dict) and instant is not None:
            item = dict(item, time=" " + rfc3339(instant[0], instant[1], offset, style) + " ")
        items.append(item)
        times.append(instant if isinstance(item, dict) else None)
    assert parse(json.dumps(items)) == reference_json(items, times)


def test_sessions_and_chunk_positions():
    # 1800 s apart: one session; 1801 s: two sessions, each with its own chunk.
    two = [{"title": "first question", "time": "2024-05-01T10:00:00Z"},
           {"title": "second question", "time": "2024-05-01T10:30:00Z"},
           {"title": "third question", "time": "2024-05-01T11:00:01Z"}]
    r = parse(json.dumps(two))
    assert [c["title"] for c in r["chunks"]] == ["Gemini session", "Gemini session"]
    assert [len(c["messages"]) for c in r["chunks"]] == [2, 1]
    assert [t["chunk_index"] for t in r["turns"]] == [0, 0, 1]
    assert r["chunks"][1]["timestamp"] == "2024-05-01T11:00:01+00:00"
    # One session of 22 messages: an opening prompt alone, ten question/answer pairs
    # (the tenth, at messages 20 and 21, straddles the chunk boundary), a last prompt.
    items = [{"title": "opening", "time": "2024-05-01T09:59:00Z"}]
    items += [{"title": f"question {i}", "subtitles": [{"name": f"answer {i}"}], "time": f"2024-05-01T10:{i:02d}:00Z"}
              for i in range(10)]
    items.append({"title": "closing", "time": "2024-05-01T10:20:00Z"})
    r = parse(json.dumps(items))
    assert [c["title"] for c in r["chunks"]] == ["Gemini session (part 1/2)", "Gemini session (part 2/2)"]
    assert [len(c["messages"]) for c in r["chunks"]] == [20, 2]
    assert r["total_messages"] == 22
    positions = [(t["chunk_index"], t["chunk_msg_start"], t["chunk_msg_end"]) for t in r["turns"]]
    assert positions[0] == (0, 0, 1) and positions[1] == (0, 1, 3)
    assert positions[-2:] == [(0, 19, 20), (1, 1, 2)]
    assert all(c["timestamp"] == "2024-05-01T09:59:00+00:00" for c in r["chunks"])


def test_records_without_time_come_first():
    items = [{"title": "timed question", "time": "2024-05-01T10:00:00.250Z"},
             {"title": "untimed question", "time": "yesterday"},
             {"title": "another untimed", "time": "2024-05-01T10:00:00"}]
    r = parse(json.dumps(items))
    assert [c["messages"][0]["text"] for c in r["chunks"]] == ["untimed question", "timed question"]
    assert "timestamp" not in r["chunks"][0]
    assert r["chunks"][1]["timestamp"] == "2024-05-01T10:00:00.250+00:00"
    assert [set(t) >= {"ts_iso", "ts_unix"} for t in r["turns"]] == [False, False, True]
    assert r["turns"][2]["ts_unix"] == 1714557600


@pytest.mark.parametrize("title, prompt", PROMPTED_PREFIX)
def test_prompted_prefix(title, prompt):
    r = parse(json.dumps([{"title": title}]))
    assert r["turns"][0]["user_text"] == prompt


def test_record_list_shapes():
    record = {"title": "Prompted a question", "header": "Gemini Apps"}
    as_items = parse(json.dumps({"items": [record, record], "title": "ignored"}))
    assert as_items["records_count"] == 2 and as_items["total_messages"] == 2
    single = parse("\n  " + json.dumps(record))
    assert single["records_count"] == 1 and single["turns"][0]["user_text"] == "a question"
    mixed = parse(json.dumps([record, 5, "text", None, {"header": "Maps", "title": "somewhere"}]))
    assert (mixed["records_count"], mixed["skipped"], mixed["total_messages"]) == (5, 1, 1)
    # Three records, one of another product.
    three = parse(json.dumps([record, {"header": "YouTube", "title": "a video"}, record]))
    assert (three["records_count"], three["skipped"]) == (3, 1)


@pytest.mark.parametrize("text, expected", MESSAGES_AND_EMPTY_RESULTS)
def test_messages_and_empty_results(text, expected):
    assert parse(text) == expected


# ---- Takeout HTML -------------------------------------------------------------------------


@pytest.mark.parametrize("body, prompt, response, ts", HTML_BLOCKS)
def test_html_blocks(body, prompt, response, ts):
    r = parse("<html><body>" + block(body) + "</body></html>")
    if prompt is None:
        assert r == empty(HTML_FORMAT, warnings=[HTML_EMPTY], records_count=1)
        return
    [turn] = r["turns"]
    assert (turn["user_text"], turn["assistant_text"], turn.get("ts_iso")) == (prompt, response, ts)
    assert r["format"] == HTML_FORMAT and r["records_count"] == 1


def test_html_sessions():
    page = "".join(block(b) for b in [
        "Prompted later one<br>1 Jan 2025, 12:00:00 UTC<br>answer two",
        "Prompted earlier one<br>1 Jan 2025, 11:30:00 UTC<br>answer one",
        "Prompted far later<br>1 Jan 2025, 12:30:01 UTC<br>answer three",
        "no prompt here",
        "Prompted undated question",
    ])
    r = parse(page)
    assert r["records_count"] == 5
    assert [[m["text"] for m in c["messages"]] for c in r["chunks"]] == [
        ["undated questionProducts:\nGemini Apps"],
        ["earlier one", "answer one", "later one", "answer two"],
        ["far later", "answer three"],
    ]
    assert [c.get("timestamp") for c in r["chunks"]] == [None, "2025-01-01T11:30:00+00:00", "2025-01-01T12:30:01+00:00"]


def test_long_runs():
    # Runs far longer than a backtracking engine's frame stack: every pattern still
    # matches, and the whole page takes linear time.
    n = 300_000
    sp, nl = " " * n, "\n" * n
    page = ('<div class="outer-cell">Prompted' + sp + "ask " + "<" * n + "<b>x</b>" + nl + "end\n1" + sp + "Jan" + "x" * n
            + sp + "2024," + sp + "10:00:00" + sp + "UTC" + sp + "<br" + sp + "/>" + sp + "reply<br" + sp + ">two<hr" + sp
            + ">three</div>" + sp + '<div class="content-cell">never</div>')
    [turn] = parse(page)["turns"]
    assert turn["user_text"] == "ask x\n\nend"  # "<<<...<b>" is one tag
    assert (turn["assistant_text"], turn["ts_iso"]) == ("reply\ntwo\n---\nthree", "2024-01-01T10:00:00+00:00")
    unclosed = parse('<div class="outer-cell">Prompted open <b>x</b> ' + "<" * n)
    assert unclosed["turns"][0]["user_text"] == "open x " + "<" * n


# ---- pasted saved-info text ----------------------------------------------------------------


def test_saved_info_items():
    text = ("Saved info:\n- Likes tea\n2) Lives in Porto\r\n• Vegetarian\nab\n  Things Gemini knows :: \n"
            "PERSONAL CONTEXT\n* star item\n12. numbered\n3)no space here\n-\n-- double\n•\u00a0nbsp bullet\n"
            "Gemini saved info\n")
    r = parse(text)
    items = [m["text"] for c in r["chunks"] for m in c["messages"]]
    assert items == ["Likes tea", "Lives in Porto", "Vegetarian", "star item", "numbered", "3)no space here",
                     "-- double", "nbsp bullet"]
    assert r["records_count"] == 14 and r["total_messages"] == 8 and r["turns"] == []
    assert r["format"] == TEXT_FORMAT and "timestamp" not in r["chunks"][0]


def test_saved_info_chunks():
    r = parse("\n".join(f"item number {i}" for i in range(1, 26)))
    assert [c["title"] for c in r["chunks"]] == ["Gemini saved info (1-20)", "Gemini saved info (21-25)"]
    assert [len(c["messages"]) for c in r["chunks"]] == [20, 5]
    assert r["chunks"][1]["messages"][0] == {"role": "user", "text": "item number 21"}


# ---- any text ---------------------------------------------------------------------------------


@settings(max_examples=300, deadline=None)
@given(st.text(alphabet=st.sampled_from(list("[]{}<>\"':,- \n\t0123456789aPromptedouter-cell&;#\u00e9\u2022")) | st.characters(exclude_categories=("Cs",)),
               max_size=200))
def test_any_text_gives_a_result(text):
    r = parse(text)
    assert r["format"] in (JSON_FORMAT, HTML_FORMAT, TEXT_FORMAT)
    if r["warnings"] or r["errors"]:
        assert (r["chunks"], r["turns"], r["total_messages"]) == ([], [], 0)
    assert r["total_messages"] == sum(len(c["messages"]) for c in r["chunks"])
    assert all(1 <= len(c["messages"]) <= 20 for c in r["chunks"])
    for t in r["turns"]:
        assert t["chunk_index"] < len(r["chunks"]) and t["chunk_msg_start"] < t["chunk_msg_end"] <= 20


def test_signature_and_argument():
    assert str(inspect.signature(vc.parse_gemini)) == "(input)"
    with pytest.raises(TypeError, match="argument 'input'"):
        vc.parse_gemini(b"[]")
