"""The typed stub: generated from the registration table, shipped in the wheel, true
to the built module, and used by type checkers."""
import importlib.metadata
import pathlib
import subprocess
import sys
import tomllib

import pytest

import vellumcrest_core as vc
from tools import gen_api, gen_stub

ROOT = pathlib.Path(__file__).resolve().parent.parent

ALLOWLIST = pathlib.Path(__file__).resolve().parent / "stubtest_allowlist.txt"


def installed_stub():
    """The stub that type checkers find next to the installed module."""
    files = importlib.metadata.files("vellumcrest-core") or []
    stubs = [f for f in files if str(f).replace("\\", "/") == "vellumcrest_core-stubs/__init__.pyi"]
    assert stubs, "the wheel ships vellumcrest_core-stubs/__init__.pyi"
    return pathlib.Path(stubs[0].locate())


def test_checked_in_stub_is_generated_from_the_built_module():
    fresh = gen_stub.render(vc)
    assert gen_stub.STUB.read_text(encoding="utf-8") == fresh, "run python tools/gen_stub.py"
    assert installed_stub().read_text(encoding="utf-8") == fresh


def test_api_reference_is_generated_from_the_built_module():
    assert gen_api.PAGE.read_text(encoding="utf-8") == gen_api.render(vc), "run python tools/gen_api.py"


def test_version_has_one_source():
    pyproject = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    assert vc.__version__ == pyproject["project"]["version"]
    assert vc.__version__ == importlib.metadata.version("vellumcrest-core")


def run_tool(args, cwd):
    return subprocess.run([sys.executable, "-m", *args], cwd=cwd, capture_output=True, text=True)


def test_stubtest_finds_no_mismatch(tmp_path):
    pytest.importorskip("mypy")
    proc = run_tool(["mypy.stubtest", "vellumcrest_core", "--allowlist", str(ALLOWLIST)], tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_mypy_checks_calls_against_the_installed_stub(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "caller.py").write_text(
        "import vellumcrest_core as vc\n"
        "\n"
        "sealed: str = vc.encrypt('text', bytes(32))\n"
        "vc.encrypt(b'text', 'key')\n"
        "hasher = vc.LshHasher(bytes(32), 4)\n"
        "buckets: list[str] = hasher.hash([1.0, 2.0, 3.0, 4.0])\n"
        "prepared: vc.PreparedFactJson = vc.prepare_fact('t', bytes(32), bytes(32), hasher, [0.5], 5.0, 'user', 'o', 'a')\n"
        "vc.segment_sessions([None, 1.0], [[1.0]], gap_seconds=None)\n"
        "vc.cosine_similarity('1.0', [1.0])\n",
        encoding="utf-8",
    )
    # Run from an empty directory: the stub is found in the installed wheel, not the tree.
    proc = run_tool(["mypy", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary", "caller.py"], tmp_path)
    errors = sorted(line for line in proc.stdout.splitlines() if ": error:" in line)
    assert errors == [
        'caller.py:4: error: Argument 1 to "encrypt" has incompatible type "bytes"; expected "str"  [arg-type]',
        'caller.py:4: error: Argument 2 to "encrypt" has incompatible type "str"; expected "bytes"  [arg-type]',
        'caller.py:9: error: Argument 1 to "cosine_similarity" has incompatible type "str"; expected "Sequence[float]"  [arg-type]',
    ], proc.stdout + proc.stderr


# Typed records: a correct use passes mypy and runs; misspelled members and a
# text passed where another record's text belongs are caught.
RECORDS_OK = """\
import json

import vellumcrest_core as vc

keys: vc.KeySet = vc.derive_keys_from_mnemonic("abandon " * 11 + "about")
hasher = vc.LshHasher(keys["salt"], 4)
prepared = vc.prepare_fact("t", keys["encryption_key"], keys["dedup_key"], hasher, [0.5] * 4, 5.0, "user", "o", "a")
rec: vc.PreparedFact = json.loads(prepared)
fact_id: str = rec["fact_id"]
indices: list[str] = rec["blind_indices"]


def store(p: vc.PreparedFactJson) -> bytes:
    return vc.build_single_calldata_from_prepared(p)


store(prepared)
weights: vc.ResolutionWeightsJson = vc.default_resolution_weights()
for action in json.loads(vc.filter_shadow_mode("[]", "active")):
    a: vc.ResolutionAction = action
    if a["type"] == "skip_new":
        reason: str = a["reason"]
item: vc.RecallItem = {"category": "fact", "text": fact_id, "created_at": 1700000000}
block: str = vc.format_recall_context(json.dumps([item]), 1700000000)
"""

RECORDS_WRONG = """\
import json

import vellumcrest_core as vc

keys = vc.derive_keys_from_mnemonic("abandon " * 11 + "about")
keys["encription_key"]
rec: vc.PreparedFact = json.loads("{}")
rec["fact_idd"]
score: str = rec["decay_score"]
item: vc.RecallItem = {"category": "fact", "txt": "x"}


def reason(action: vc.ResolutionAction) -> str:
    return action["reason"]  # only skip_new has a reason: narrow on action["type"] first
"""


def test_mypy_checks_record_fields(tmp_path):
    pytest.importorskip("mypy")
    (tmp_path / "ok.py").write_text(RECORDS_OK, encoding="utf-8")
    (tmp_path / "wrong.py").write_text(RECORDS_WRONG, encoding="utf-8")
    args = ["mypy", "--cache-dir", str(tmp_path / "cache"), "--no-error-summary", "--strict"]
    proc = run_tool([*args, "ok.py"], tmp_path)
    assert proc.returncode == 0, proc.stdout + proc.stderr
    # The correct use also runs: every name it uses exists at run time.
    ran = subprocess.run([sys.executable, "ok.py"], cwd=tmp_path, capture_output=True, text=True)
    assert ran.returncode == 0, ran.stderr
    proc = run_tool([*args, "wrong.py"], tmp_path)
    errors = [line for line in proc.stdout.splitlines() if ": error:" in line]
    assert errors == [
        'wrong.py:6: error: TypedDict "KeySet" has no key "encription_key"  [typeddict-item]',
        'wrong.py:8: error: TypedDict "PreparedFact" has no key "fact_idd"  [typeddict-item]',
        'wrong.py:9: error: Incompatible types in assignment (expression has type "float | None", variable has type "str")  [assignment]',
        'wrong.py:10: error: Extra key "txt" for TypedDict "RecallItem"  [typeddict-unknown-key]',
        'wrong.py:14: error: TypedDict "NoContradiction" has no key "reason"  [typeddict-item]',
        'wrong.py:14: error: TypedDict "SupersedeExisting" has no key "reason"  [typeddict-item]',
        'wrong.py:14: error: TypedDict "TieLeaveBoth" has no key "reason"  [typeddict-item]',
    ], proc.stdout + proc.stderr
