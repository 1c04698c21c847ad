"""Replays every known-answer vector in vectors/ against the built module, and checks
that the generator, rerun here without writing, reproduces every file byte for byte.

The files are written only by tools/gen_vectors.py, by hand, and reviewed as diffs.
"""
import json
import pathlib
import re
import subprocess

import pytest

import vellumcrest_core as vc
from tools.vectors.format import OUTCOMES, VECTOR_MEMBERS, load_file, verify

ROOT = pathlib.Path(__file__).resolve().parent.parent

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


def perl_has_unicode_tables():
    """The generator checks Alphabetic-property cases against Perl's Unicode tables
    (Debian's perl package; perl-base alone lacks them)."""
    try:
        probe = subprocess.run(["perl", "-e", r'exit("a" =~ /\p{Alphabetic}/ ? 0 : 1)'], capture_output=True)
    except OSError:
        return False
    return probe.returncode == 0


def test_generator_reproduces_the_files():
    pytest.importorskip("nacl")
    if not perl_has_unicode_tables():
        pytest.skip("perl with its Unicode tables is not installed (apt-get install perl)")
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


def test_every_public_name_has_vectors():
    records = {a["name"] for a in json.loads(vc._records)["aliases"]}
    records |= {r["name"] for r in json.loads(vc._records)["records"]}
    records |= {u["name"] for u in json.loads(vc._records)["unions"]}
    public = {n for n in dir(vc) if not n.startswith("_") and callable(getattr(vc, n))} - {"InternalError"} - records
    public |= {"LshHasher.hash"}
    covered = {v["function"] for _, v in VECTORS}
    assert sorted(public - covered) == [], "public names without vectors"
    assert sorted(covered - public) == [], "vectors of unknown functions"
