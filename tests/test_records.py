"""The JSON records: the catalogue the module describes from the field tables of its
JSON reader and writer (`_records`), the names it makes from it at import (aliases of
str, TypedDicts, unions), and what the functions return, checked against it.

The last check is what keeps the hand-written results honest: derive_eoa and
derive_bundle_from_mnemonic write their JSON by hand, the key set and the debrief
items are Python dicts, and their shapes are declared beside them; every vector's call
is replayed and its result must fit the shape its row names.
"""
import json
import math
import pathlib
import re
import typing

import pytest

import vellumcrest_core as vc
from tools.vectors.format import call, load_file

ROOT = pathlib.Path(__file__).resolve().parent.parent
CATALOGUE = json.loads(vc._records)
RECORDS = {r["name"]: r for r in CATALOGUE["records"]}
UNIONS = {u["name"]: u for u in CATALOGUE["unions"]}
ALIASES = {a["name"]: a["type"] for a in CATALOGUE["aliases"]}
INTEGERS = {
    "u8": (0, 2**8 - 1), "u16": (0, 2**16 - 1), "u32": (0, 2**32 - 1), "u64": (0, 2**64 - 1),
    "i8": (-(2**7), 2**7 - 1), "i16": (-(2**15), 2**15 - 1), "i32": (-(2**31), 2**31 - 1), "i64": (-(2**63), 2**63 - 1),
}


def faults(value, t, path="$"):
    """Where `value` (as json.loads gives it) departs from the catalogue type `t`."""
    if isinstance(t, str):
        if t == "any":
            return []
        if t == "str":
            ok = isinstance(value, str)
        elif t == "bool":
            ok = isinstance(value, bool)
        elif t == "bytes":
            ok = isinstance(value, bytes)
        elif t in INTEGERS:
            lo, hi = INTEGERS[t]
            ok = isinstance(value, int) and not isinstance(value, bool) and lo <= value <= hi
        else:  # f32, f64: NaN and the infinities are written as null
            ok = value is None or (isinstance(value, (int, float)) and not isinstance(value, bool))
        return [] if ok else [f"{path}: {value!r} is not {t}"]
    (kind, inner), = t.items()
    if kind == "nullable":
        return [] if value is None else faults(value, inner, path)
    if kind == "list":
        if not isinstance(value, list):
            return [f"{path}: not a list"]
        return [f for i, v in enumerate(value) for f in faults(v, inner, f"{path}[{i}]")]
    if kind == "map":
        if not isinstance(value, dict):
            return [f"{path}: not a map"]
        return [f for k, v in value.items() for f in faults(v, inner, f"{path}.{k}")]
    if kind == "vocabulary":
        return [] if value in inner else [f"{path}: {value!r} is not one of {inner}"]
    if kind == "union":
        union = UNIONS[inner]
        if not isinstance(value, dict) or union["tag"] not in value:
            return [f"{path}: no {union['tag']!r} tag"]
        variant = [RECORDS[n] for n in union["variants"] if RECORDS[n]["tag"]["value"] == value[union["tag"]]]
        if not variant:
            return [f"{path}: unknown {union['tag']} {value[union['tag']]!r}"]
        return record_faults(value, variant[0], path)
    assert kind == "record", t
    return record_faults(value, RECORDS[inner], path)


def record_faults(value, record, path):
    if not isinstance(value, dict):
        return [f"{path}: not an object ({record['name']})"]
    declared = {f["name"]: f for f in record["fields"]}
    out = []
    if record["tag"]:
        tag = record["tag"]
        if value.get(tag["name"]) != tag["value"]:
            out.append(f"{path}: tag {tag['name']} is not {tag['value']!r}")
        value = {k: v for k, v in value.items() if k != tag["name"]}
    out += [f"{path}.{k}: not a member of {record['name']}" for k in value if k not in declared]
    for name, f in declared.items():
        if name in value:
            out += faults(value[name], f["type"], f"{path}.{name}")
        elif f["presence"] == "required" and not f["omitted_when_written"]:
            out.append(f"{path}: {record['name']} lacks {name}")
    return out


# ---- the catalogue ------------------------------------------------------------------


def test_catalogue_is_in_dependency_order_and_every_name_resolves():
    seen = set()

    def named(t):
        if isinstance(t, str):
            return []
        (kind, inner), = t.items()
        if kind in ("record", "union"):
            return [inner]
        return [] if kind == "vocabulary" else named(inner)

    for r in CATALOGUE["records"]:
        for f in r["fields"]:
            for n in named(f["type"]):
                assert n in seen or n in UNIONS and all(v in seen for v in UNIONS[n]["variants"]), (r["name"], n)
        seen.add(r["name"])
    for t in ALIASES.values():
        assert all(n in RECORDS or n in UNIONS for n in named(t))
    names = list(RECORDS) + list(UNIONS) + list(ALIASES)
    assert len(names) == len(set(names)), "one name per record, union and alias"


def test_catalogue_follows_the_field_tables():
    # A few shapes spelled out: a required field, a nullable one, a field_or default,
    # a vocabulary in declaration order, a tagged union's variants in tag order.
    fact = RECORDS["SubgraphFact"]["fields"]
    assert [f["name"] for f in fact][:3] == ["id", "encryptedBlob", "encryptedEmbedding"]
    assert fact[0] == {"name": "id", "type": "str", "presence": "required", "default": None,
                       "omitted_when_written": False}
    assert fact[2]["presence"] == "nullable" and fact[2]["type"] == {"nullable": "str"}
    item = {f["name"]: f for f in RECORDS["RecallItem"]["fields"]}
    assert item["created_at"]["presence"] == "defaulted" and item["created_at"]["default"] == "0"
    assert item["created_at"]["type"] == "i64"
    assert ALIASES["RecallItemsJson"] == {"list": {"record": "RecallItem"}}
    assert UNIONS["ResolutionAction"] == {
        "name": "ResolutionAction", "tag": "type",
        "variants": ["NoContradiction", "SupersedeExisting", "SkipNew", "TieLeaveBoth"],
    }
    assert [RECORDS[v]["tag"]["value"] for v in UNIONS["PinTier"]["variants"]] == ["none", "soft", "hard"]
    skip = {f["name"]: f for f in RECORDS["SkipNew"]["fields"]}
    assert skip["reason"]["type"] == {"vocabulary": ["existing_pinned", "existing_wins", "below_threshold"]}
    assert [f["name"] for f in RECORDS["KeySet"]["fields"]] == ["salt", "auth_key", "encryption_key", "dedup_key"]
    hand = sorted(r["name"] for r in CATALOGUE["records"] if r["origin"] == "hand")
    assert hand == ["DebriefItem", "FactPayload", "KeySet", "OwnerAccount"]


def test_every_alias_a_row_names_is_in_the_catalogue():
    named = set(re.findall(r"\b[A-Z]\w*Json\b", vc._surface))
    assert named <= set(ALIASES)
    assert set(ALIASES) - named == set(), "a JSON text no row reads or returns"


# ---- the names at run time ---------------------------------------------------------


def test_aliases_are_str_at_run_time():
    for name in ALIASES:
        assert getattr(vc, name) is str, name


@pytest.mark.parametrize("name", sorted(RECORDS))
def test_typed_dicts_follow_the_catalogue(name):
    record = RECORDS[name]
    cls = getattr(vc, name)
    assert typing.is_typeddict(cls) and cls.__module__ == "vellumcrest_core"
    keys = ([record["tag"]["name"]] if record["tag"] else []) + [f["name"] for f in record["fields"]]
    assert list(typing.get_type_hints(cls)) == keys
    may_lack = {f["name"] for f in record["fields"] if f["presence"] != "required" or f["omitted_when_written"]}
    assert cls.__optional_keys__ == may_lack
    assert cls.__required_keys__ == set(keys) - may_lack


def test_typed_dict_annotations():
    hints = typing.get_type_hints(vc.SubgraphFact)
    assert hints["id"] is str and hints["encryptedEmbedding"] == str | None
    assert typing.get_type_hints(vc.KeySet) == dict.fromkeys(["salt", "auth_key", "encryption_key", "dedup_key"], bytes)
    assert typing.get_type_hints(vc.SkipNew)["type"] == typing.Literal["skip_new"]
    assert typing.get_args(vc.ResolutionAction) == (vc.NoContradiction, vc.SupersedeExisting, vc.SkipNew, vc.TieLeaveBoth)


# ---- what the functions return -----------------------------------------------------


def result_types():
    """The catalogue type of each function's result, where its row names one."""
    out = {}
    for row in vc._surface.split("\n"):
        kind, name, *rest = row.split("\t")
        if kind != "function":
            continue
        result = rest[0].rsplit(" -> ", 1)[1]
        alias = result.removesuffix(" | None")
        if alias in ALIASES:
            out[name] = {"nullable": ALIASES[alias]} if result.endswith(" | None") else ALIASES[alias]
        elif alias in RECORDS:
            out[name] = {"record": alias}
        elif (m := re.fullmatch(r"list\[(\w+)\]", result)) and m.group(1) in RECORDS:
            out[name] = {"list": {"record": m.group(1)}}
    return out


RESULTS = result_types()
# Results the module does not write: find_loser_claim_in_decision_log returns the claim
# text the decision log stored, verbatim (its ClaimJson names what a host stores there).
VERBATIM = {"find_loser_claim_in_decision_log"}
CALLS = [
    v
    for path in sorted((ROOT / "vectors").glob("*.json"))
    for v in load_file(path)["vectors"]
    if v["function"] in RESULTS and v["function"] not in VERBATIM and "error" not in v
]


def test_every_named_result_has_vectors():
    assert {v["function"] for v in CALLS} == set(RESULTS) - VERBATIM


@pytest.mark.parametrize("vector", CALLS, ids=[v["id"] for v in CALLS])
def test_results_fit_their_records(vector):
    kind, value = call(vc, vector)
    assert kind == "result", value
    t = RESULTS[vector["function"]]
    if isinstance(value, str):
        value = json.loads(value)
    if isinstance(value, float) and math.isnan(value):
        return
    assert faults(value, t) == []
