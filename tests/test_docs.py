"""The documents say what the code does: the README's tour runs as written, its table of
behaviours that never raise holds, and HACKING.md's map names the file of every public name."""
import json
import pathlib
import re

import pytest

import vellumcrest_core as vc
from surface import REGISTRATION_ORDER

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = ROOT / "README.md"
FENCE = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)


def test_readme_blocks_run_in_order():
    # As a reader pasting them into one interpreter would run them.
    text = README.read_text(encoding="utf-8")
    blocks = [(text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in FENCE.finditer(text)]
    assert len(blocks) == text.count("```python"), "a python fence that does not close"
    assert len(blocks) >= 8, "the tour lost its blocks"
    namespace = {"__name__": "readme"}
    for line, code in blocks:
        # The file name makes a traceback point at the README's line.
        exec(compile("\n" * (line - 1) + code, str(README), "exec"), namespace)


def test_hacking_map_names_every_public_name_once():
    text = (ROOT / "HACKING.md").read_text(encoding="utf-8")
    rows = re.findall(r"^\| `(src/\w+\.cpp)` \| (.*) \|$", text, re.M)
    mapped = [(path, name) for path, names in rows for name in re.findall(r"`(\w+)`", names)]
    assert sorted(name for _, name in mapped) == sorted(REGISTRATION_ORDER)
    assert all((ROOT / path).is_file() for path, _ in mapped)


# The README's table of behaviours that never raise: each function on bad input returns
# what the table says (the first three rows run in the README itself).
NEVER_RAISE = [
    (lambda: vc.parse_broadened_response('{"data": {"facts": []}}'), "[]"),
    (lambda: vc.parse_broadened_response('{"errors": [{"message": "x"}]}'), "[]"),
    (lambda: vc.parse_debrief_response("I could not find anything worth keeping."), []),
    (lambda: vc.parse_triage_response("Sure! Here is the triage: none."), "[]"),
    (lambda: json.loads(vc.parse_profile_response("no profile")),
     {"identity": None, "themes": [], "projects": [], "stack": [], "decisions": [], "interests": [], "skip_patterns": []}),
    (lambda: set(json.loads(vc.parse_profile_batch_response("no profile")).values()), {None}),
    (lambda: vc.is_pinned_claim_json("pinned"), False),
    (lambda: vc.is_pinned_claim("{not a claim"), False),
    (lambda: vc.parse_memory_type_v1("Preference!"), "claim"),
    (lambda: vc.parse_memory_source("somebody"), "user-inferred"),
    (lambda: vc.parse_pin_status("stuck"), "unpinned"),
    (lambda: vc.source_weight("a source nobody knows"), 0.95),
    (lambda: vc.py_is_valid_memory_type("Preference!"), False),
    (lambda: vc.py_map_type_to_category("Preference!"), None),
    (lambda: vc.hex_blob_to_base64("0xabc"), None),
    (lambda: vc.find_loser_claim_in_decision_log("fact-old", "not json\n{}\n"), None),
    (lambda: [vc.format_memory_date(t) for t in (0, -1, 2**62)], ["", "", ""]),
    (lambda: vc.filter_shadow_mode('[{"type": "no_contradiction"}]', "Active"), "[]"),
    (lambda: vc.confirm_indexed_parse('{"data": {"fact": {"id": "f", "isActive": "true"}}}'), False),
    (lambda: vc.append_decision_entry("", "not json"), "not json\n"),
    (lambda: json.loads(vc.read_feedback_jsonl("not json\n"))["entries"], []),
    (lambda: json.loads(vc.parse_claim_or_legacy("Bob works at ACME"))["cf"], 0.7),
    (lambda: [vc.cosine_similarity(a, b) for a, b in (([1.0, 0.0], [1.0, 0.0, 0.0]), ([], []), ([0.0], [1.0]))],
     [0.0, 0.0, 0.0]),
]


def called(code):
    """The module's functions a case calls, for the test id."""
    names = [n for n in code.co_names if n != "vc" and hasattr(vc, n)]
    return names + [n for c in code.co_consts if hasattr(c, "co_names") for n in called(c)]


@pytest.mark.parametrize("call, expected", NEVER_RAISE, ids=[called(c.__code__)[0] for c, _ in NEVER_RAISE])
def test_behaviours_that_never_raise(call, expected):
    assert call() == expected


def test_what_to_check_instead_raises():
    with pytest.raises(ValueError):
        vc.canonicalize_claim("Bob works at ACME")
    with pytest.raises(ValueError):
        vc.validate_memory_claim_v1("pinned")
    assert json.loads(vc.read_feedback_jsonl("not json\n"))["warnings"]
