"""Replays every known-answer vector in vectors/ against the built module, and checks
that the generator, rerun here without writing, reproduces every file byte for byte.

The files are written only by tools/gen_vectors.py, by hand, and reviewed as diffs.
"""
import pathlib
import re
import sys

import pytest

import vellumcrest_core as vc

ROOT = pathlib.Path(__file__).resolve().parent.parent
if str(ROOT) not in sys.path:
    sys.path.insert(0, str(ROOT))

from tools.vectors.format import OUTCOMES, VECTOR_MEMBERS, load_file, verify  # noqa: E402

FILES = sorted((ROOT / "vectors").glob("*.json"))
LOADED = {path.stem: load_file(path) for path in FILES}
VECTORS = [(area, v) for area, data in LOADED.items() for v in data["vectors"]]


def test_there_are_vector_files():
    assert FILES, "no vector files in vectors/"


@pytest.mark.parametrize("area", sorted(LOADED))
def test_file_layout(area):
    data = LOADED[area]
    assert data["area"] == area
    ids = [v["id"] for v in data["vectors"]]
    assert ids == sorted(ids) and len(set(ids)) == len(ids), "ids sorted and unique"
    for v in data["vectors"]:
        assert re.fullmatch(r"[A-Za-z0-9_.]+/[\x21-\x7e]+", v["id"]) and v["id"].startswith(v["function"] + "/")
        assert list(v) == [m for m in VECTOR_MEMBERS if m in v], v["id"]
        assert sum(m in v for m in OUTCOMES) == 1, v["id"]


@pytest.mark.parametrize("area, vector", VECTORS, ids=[f"{a}:{v['id']}" for a, v in VECTORS])
def test_replay(area, vector):
    assert verify(vc, vector) == []


def test_generator_reproduces_the_files():
    pytest.importorskip("nacl")
    import tools.gen_vectors as gen

    for name, module in gen.area_modules().items():
        path = ROOT / "vectors" / f"{module.AREA}.json"
        text, _ = gen.generate(module)
        assert path.exists(), f"{path.name} is missing: run tools/gen_vectors.py {name}"
        assert path.read_text(encoding="ascii") == text, f"{path.name} differs from the generator's output"


def test_reference_replayer_agrees(capsys):
    # The plain-Python replayer (no module) recomputes what the standard library can.
    from tools import replay_vectors

    assert replay_vectors.main([]) == 0, capsys.readouterr().out


# Public names whose area file has not landed yet; the list only shrinks.
PENDING = {
    "append_decision_entry",
    "append_feedback_to_jsonl",
    "apply_feedback",
    "assemble_digest_from_llm",
    "build_decision_log_entries",
    "build_digest_prompt",
    "build_feedback_from_decision",
    "build_profile_batch_prompt",
    "build_profile_merge_prompt",
    "build_template_digest",
    "build_triage_prompt",
    "canonicalize_claim",
    "chunks_to_summaries",
    "classify_pin_intent",
    "cluster_facts",
    "compute_score_components",
    "contradiction_candidate_cap",
    "decision_log_max_lines",
    "default_pin_config",
    "default_resolution_weights",
    "default_weights_file",
    "detect_contradictions",
    "deterministic_entity_id",
    "enrich_extraction_prompt",
    "feedback_to_counterexample",
    "filter_shadow_mode",
    "find_best_near_duplicate",
    "find_decision_for_pin",
    "find_loser_claim_in_decision_log",
    "find_near_duplicate",
    "get_compaction_system_prompt",
    "get_debrief_system_prompt",
    "get_extraction_system_prompt",
    "get_type_to_category",
    "get_valid_memory_types",
    "is_pinned_claim",
    "is_pinned_claim_json",
    "normalize_entity_name",
    "parse_claim_or_legacy",
    "parse_debrief_response",
    "parse_digest_response",
    "parse_gemini",
    "parse_memory_source",
    "parse_memory_type_v1",
    "parse_pin_status",
    "parse_profile_batch_response",
    "parse_profile_response",
    "parse_triage_response",
    "parse_weights_file",
    "pin_boost",
    "py_is_valid_memory_type",
    "py_map_type_to_category",
    "read_feedback_jsonl",
    "resolve_pair",
    "resolve_with_candidates",
    "respect_pin_in_resolution",
    "rotate_feedback_log",
    "segment_sessions",
    "serialize_weights_file",
    "should_supersede",
    "tie_zone_score_tolerance",
    "validate_memory_claim_v1",
}


def test_every_public_name_has_vectors():
    public = {n for n in dir(vc) if not n.startswith("_") and callable(getattr(vc, n))} - {"InternalError"}
    public |= {"LshHasher.hash"}
    covered = {v["function"] for _, v in VECTORS}
    assert covered <= public, f"vectors of unknown functions: {sorted(covered - public)}"
    assert public - covered == PENDING, f"without vectors: {sorted(public - covered - PENDING)}; " \
        f"covered now, drop from PENDING: {sorted(PENDING & covered)}"
