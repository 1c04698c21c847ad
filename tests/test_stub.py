"""The typed stub: generated from the registration table, shipped in the wheel, true
to the built module, and used by type checkers."""
import importlib.metadata
import pathlib
import subprocess
import sys
import tomllib

import pytest

import vellumcrest_core as vc
from tools import gen_stub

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
