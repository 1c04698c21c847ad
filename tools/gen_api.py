#!/usr/bin/env python3
"""Write the API reference of vellumcrest_core (docs/api.md) from the built module.

    python tools/gen_api.py          # writes docs/api.md
    python tools/gen_api.py --check  # writes nothing; fails if the page would change

Every fact on the page comes from a mechanical source, none from prose kept by hand:
- signatures, types and lock policies: the module's `_surface` rows (the registration
  table, src/surface/table.hpp, rendered by the Python frame);
- docstrings: the module's objects;
- record shapes: the module's `_records`, the catalogue it describes from the field
  tables of its JSON reader and writer (src/surface/records.hpp);
- error texts: the `error` vectors of vectors/*.json, per function (examples: what the
  function raises for those arguments), and the frame's argument errors, produced here
  by calling the module with wrong arguments;
- the areas: the vector files, whose titles name them, in the order their functions
  were registered.
"""
import argparse
import json
import pathlib
import re
import statistics
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGE = ROOT / "docs" / "api.md"
sys.path.insert(0, str(ROOT))

from tools.vectors.format import load_file  # noqa: E402

# How many distinct error texts a function lists before pointing at its vector file.
MAX_ERRORS = 8

LOCKS = {
    "held": "held (the call keeps the interpreter lock: cheap work)",
    "released": "released (the core operation runs without the interpreter lock)",
    "released_large": "released_large (released when the text, bytes and sequence arguments "
    "together reach 4 KiB)",
}

def error_family(text):
    """Error texts that differ only in the value they quote or the place they name are
    one family; the page shows the first of each."""
    text = re.sub(r" at line \d+ column \d+$", "", text)
    text = re.split(r"(?:, | )got ", text)[0]
    return re.sub(r"\d+", "N", text)


def rows(surface):
    """`_surface` as (kind, name, signature, lock)."""
    out = []
    for line in surface.split("\n"):
        kind, name, *rest = line.split("\t")
        out.append((kind, name, rest[0] if rest else "", rest[1] if len(rest) > 1 else ""))
    return out


def json_type(t):
    """A catalogue type as the page shows it (JSON's view, with links)."""
    if isinstance(t, str):
        return {"str": "string", "bool": "boolean", "bytes": "bytes", "any": "any JSON value",
                "f64": "number (f64)", "f32": "number (f32)"}.get(t, f"integer ({t})" if t[0] in "ui" else t)
    (kind, inner), = t.items()
    if kind == "list":
        return f"array of {json_type(inner)}"
    if kind == "map":
        return f"object of {json_type(inner)}"
    if kind == "nullable":
        return f"{json_type(inner)} or null"
    if kind in ("record", "union"):
        return f"[{inner}](#{anchor(inner)})"
    if kind == "vocabulary":
        return "one of " + ", ".join(f"`{json.dumps(n)}`" for n in inner)
    raise ValueError(f"unknown type {t!r}")


def sentence(text):
    """The text with its first letter capitalised, the rest as it is."""
    return text[:1].upper() + text[1:]


def anchor(name):
    return f"record-{name.lower()}"


def docstring_body(doc):
    """A docstring without its text signature."""
    doc = doc or ""
    if "\n--\n\n" in doc:
        doc = doc.split("\n--\n\n", 1)[1]
    return doc.strip()


def areas(module_rows):
    """(title, file, [function names]) per vector file: the functions in registration
    order, the areas by the median place of their functions (the order in which the
    areas grew)."""
    order = {name: i for i, (kind, name, _, _) in enumerate(module_rows) if kind in ("function", "class")}
    files = sorted((ROOT / "vectors").glob("*.json"))
    out, errors = [], {}
    for path in files:
        data = load_file(path)
        names = []
        for v in data["vectors"]:
            fn = v["function"].split(".")[0]
            if fn not in names:
                names.append(fn)
            if "error" in v:
                errs = errors.setdefault(v["function"], {})
                text = f"{v['error']['type']}: {v['error']['message']}"
                errs.setdefault(text, path.name)
        names.sort(key=lambda n: order.get(n, 10**6))
        out.append((data["title"], path.name, names))
    out.sort(key=lambda a: statistics.median(order.get(n, 10**6) for n in a[2]) if a[2] else 10**6)
    return out, errors


def aliases_in(text, cat):
    names = {a["name"] for a in cat["aliases"]} | {r["name"] for r in cat["records"]}
    out = []
    for word in text.replace("(", " ").replace(")", " ").replace(",", " ").replace("[", " ").replace("]", " ").split():
        word = word.rstrip(":")
        if word in names and word not in out:
            out.append(word)
    return out


def describe_alias(name, cat):
    for a in cat["aliases"]:
        if a["name"] == name:
            return f"`{name}` (JSON text: {json_type(a['type'])})"
    return f"[{name}](#{anchor(name)})"


def params_of(signature):
    """(name, annotation) pairs of a rendered signature."""
    inner = signature[signature.index("(") + 1 : signature.rindex(") -> ")]
    out, depth, cur = [], 0, ""
    for ch in inner:
        if ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        depth += ch in "[("
        depth -= ch in "])"
        cur += ch
    if cur.strip():
        out.append(cur.strip())
    pairs = []
    for p in out:
        name, _, ann = p.partition(": ")
        pairs.append((name, ann.split(" = ")[0]))
    return pairs


def frame_errors(module):
    """The frame's argument errors, as the module raises them (calls made here)."""
    key = bytes(32)
    cases = [
        ("a missing argument", lambda: module.derive_lsh_seed("x")),
        ("too many arguments", lambda: module.compute_auth_key_hash(key, key)),
        ("an unknown keyword", lambda: module.compute_auth_key_hash(key=key)),
        ("an argument given twice", lambda: module.encrypt("x", plaintext="y")),
        ("a str parameter given bytes", lambda: module.normalize_text(b"x")),
        ("a bytes parameter given str", lambda: module.derive_lsh_seed("x", "y")),
        ("a 32-byte key of another length", lambda: module.compute_auth_key_hash(b"short")),
        ("an int parameter given a float", lambda: module.format_memory_date(1.5)),
        ("an int parameter out of its range", lambda: module.format_memory_date(2**63)),
        ("an unsigned parameter given a negative int", lambda: module.encode_tombstone_protobuf("a", "b", -1)),
        ("a float parameter given a str", lambda: module.should_supersede("0.5", 0.5)),
        ("a bool parameter given an int", lambda: module.rerank_with_config("q", [1.0], "[]", 1, 1)),
        ("a sequence parameter given a str", lambda: module.cosine_similarity("ab", [1.0])),
        ("a str holding a lone surrogate", lambda: module.normalize_text("\ud800")),
    ]
    out = []
    for what, fn in cases:
        try:
            fn()
        except Exception as e:  # noqa: BLE001 - the text is what we show
            out.append((what, f"{type(e).__name__}: {e}"))
        else:
            raise AssertionError(f"no error for {what}")
    return out


def render(module):
    table = rows(module._surface)
    cat = json.loads(module._records)
    area_list, errors = areas(table)
    by_name = {name: (kind, sig, lock) for kind, name, sig, lock in table if kind == "function"}
    out = [
        "# API reference",
        "",
        "<!-- Generated by tools/gen_api.py from the built module and vectors/. Do not edit: regenerate. -->",
        "",
        f"vellumcrest_core {module.__version__}: {len(by_name)} functions and the class `LshHasher`, "
        "grouped by area. Each entry gives the signature with its types (the stub's), the docstring, what the "
        "call does with the interpreter lock, the JSON records it reads and returns (their shapes are under "
        "[Records](#records)) and, as examples, the error texts its known-answer vectors expect.",
        "",
        "A JSON text is a `str`; its alias (`PreparedFactJson`) names the record it carries, and the record's "
        "`TypedDict` (`PreparedFact`) types the value `json.loads` gives:",
        "",
        "```python",
        "rec: vellumcrest_core.PreparedFact = json.loads(prepared)",
        "```",
        "",
        "## Contents",
        "",
    ]
    for title, _, names in area_list:
        head = title.split(":")[0]
        out.append(f"- [{head}](#{head.lower().replace(' ', '-').replace(',', '')})")
    out += ["- [Argument errors](#argument-errors)", "- [Records](#records)", ""]

    for title, file, names in area_list:
        head, _, rest = title.partition(":")
        out += [f"## {head}", "", sentence(rest.strip()) + f" (vectors: `vectors/{file}`).", ""]
        for name in names:
            if name == "LshHasher":
                out += render_class(module, table, errors, cat, file)
                continue
            kind, sig, lock = by_name[name]
            out += render_function(name, sig, lock, getattr(module, name).__doc__, errors.get(name, {}), cat, file)

    out += ["## Argument errors", "",
            "Every function converts its arguments before the core runs (docs/ARCHITECTURE.md, \"Calling "
            "conventions\"); a failure names the function or the parameter. The texts, as this build raises them:",
            "", "| Call with | Raises |", "|---|---|"]
    for what, text in frame_errors(module):
        out.append(f"| {what} | `{text}` |")
    try:
        module.canonicalize_claim('{"t": "x"}')
    except ValueError as e:
        example = f"canonicalize_claim('{{\"t\": \"x\"}}')` raises ``ValueError: {e}``"
    else:
        raise AssertionError("canonicalize_claim read a claim without its members")
    out += ["",
            "A JSON text that does not read as its record raises ValueError: the function's own prefix, then "
            f"the reader's fault, placed by line and column (`{example}); the examples under each function show "
            "the prefixes.", ""]
    out += render_records(cat)
    return "\n".join(out).rstrip("\n") + "\n"


def render_function(name, sig, lock, doc, errs, cat, file):
    out = [f"### `{name}`", "", "```python", f"def {name}{sig}", "```", "", docstring_body(doc), ""]
    out.append(f"- Interpreter lock: {LOCKS[lock]}")
    reads = [(p, ann) for p, ann in params_of(sig) if aliases_in(ann, cat)]
    for p, ann in reads:
        shown = " or ".join(describe_alias(a, cat) for a in aliases_in(ann, cat))
        out.append(f"- Reads `{p}`: {shown}")
    result = sig.rsplit(" -> ", 1)[1]
    returned = aliases_in(result, cat)
    if returned:
        shown = " or ".join(describe_alias(a, cat) for a in returned)
        out.append(f"- Returns: {shown}" + (", or None" if result.endswith("| None") else ""))
    out += render_errors(errs, file)
    out.append("")
    return out


def render_errors(errs, file):
    if not errs:
        return ["- Errors: none in the vectors (beyond the [argument errors](#argument-errors))"]
    out = ["- Errors (examples from the vectors):"]
    families = {}
    for text in errs:
        families.setdefault(error_family(text), text)
    shown = list(families.values())[:MAX_ERRORS]
    for text in shown:
        out.append(f"  - `{text}`" if "`" not in text else f"  - ``{text}``")
    if len(errs) > len(shown):
        out.append(f"  - and {len(errs) - len(shown)} more in `vectors/{file}`")
    return out


def render_class(module, table, errors, cat, file):
    out = []
    cls = None
    for kind, name, sig, lock in table:
        if kind == "class":
            if cls is not None:
                break
            if name != "LshHasher":
                continue
            cls = getattr(module, name)
            out += [f"### `{name}`", "", docstring_body(cls.__doc__), ""]
        elif cls is None:
            continue
        elif kind == "constructor":
            out += ["```python", f"{cls.__name__}{sig.replace('(cls, ', '(').replace('(cls)', '()')}", "```", "",
                    f"- Interpreter lock: {LOCKS[lock]}"]
            out += render_errors(errors.get(cls.__name__, {}), file)
            out.append("")
        elif kind == "method":
            out += [f"#### `{cls.__name__}.{name}`", "", "```python", f"def {name}{sig}", "```", "",
                    docstring_body(getattr(cls, name).__doc__), "", f"- Interpreter lock: {LOCKS[lock]}"]
            out += render_errors(errors.get(f"{cls.__name__}.{name}", {}), file)
            out.append("")
        elif kind == "property":
            out += [f"#### `{cls.__name__}.{name}`", "", f"Property, `{sig}`: {docstring_body(getattr(cls, name).__doc__)}", ""]
        elif kind == "function":
            break
    return out


def render_records(cat):
    out = ["## Records", "",
           "The shapes below are written from the module's `_records`, which it describes from the same field "
           "tables its JSON reader and writer use (src/surface/records.hpp), so they cannot drift from the code. "
           "Members are listed in the order they are written. Presence: *required* (a text without it is refused), "
           "*optional* (absent or null reads as absent; left out when absent), *nullable* (as optional, but "
           "written as null), *defaulted* (absent reads as the default shown). Undeclared members are ignored "
           "unless the record says it refuses them. A number written from NaN or an infinity is null.",
           "",
           "Records marked *hand* are read or written by hand rather than from a table; their shape is declared "
           "beside that code, and tests/test_records.py checks every vector's result against it.",
           "", "### JSON texts", "", "| Alias (`str`) | Carries |", "|---|---|"]
    for a in sorted(cat["aliases"], key=lambda a: a["name"]):
        out.append(f"| `{a['name']}` | {json_type(a['type'])} |")
    out.append("")
    unions = {u["name"]: u for u in cat["unions"]}
    for name in sorted([r["name"] for r in cat["records"]] + list(unions)):
        if name in unions:
            out += render_union(unions[name], cat)
            continue
        r = next(r for r in cat["records"] if r["name"] == name)
        out += [f"### Record `{r['name']}`", ""]
        notes = []
        if r["origin"] == "hand":
            notes.append("*hand*: read or written by hand" + (" (a Python dict of bytes, not JSON)" if r["name"] == "KeySet" else ""))
        if r["deny_unknown"]:
            notes.append("refuses undeclared members")
        if r["tag"]:
            union = next(u["name"] for u in cat["unions"] if r["name"] in u["variants"])
            notes.append(f"a variant of [{union}](#{anchor(union)}): `\"{r['tag']['name']}\": \"{r['tag']['value']}\"` comes first")
        if notes:
            out += [sentence("; ".join(notes)) + ".", ""]
        if not r["fields"]:
            out += ["No members besides the tag." if r["tag"] else "No members.", ""]
            continue
        out += ["| Member | Type | Presence |", "|---|---|---|"]
        for f in r["fields"]:
            presence = f["presence"]
            if f["presence"] == "defaulted":
                presence += f" (absent: `{f['default']}`)"
            if f["omitted_when_written"] and f["presence"] != "optional":
                presence += "; may be left out when written"
            out.append(f"| `{f['name']}` | {json_type(f['type'])} | {presence} |")
        out.append("")
    return out


def render_union(u, cat):
    variants = {r["name"]: r for r in cat["records"]}
    out = [f"### Record `{u['name']}`", "",
           f"A union tagged by the member `\"{u['tag']}\"` (read and written by a hook; the variants' members come "
           "from their tables):", ""]
    for v in u["variants"]:
        out.append(f"- `\"{u['tag']}\": \"{variants[v]['tag']['value']}\"`: [{v}](#{anchor(v)})")
    out.append("")
    return out


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--check", action="store_true", help="fail if the checked-in page differs")
    args = parser.parse_args()
    import vellumcrest_core

    text = render(vellumcrest_core)
    if args.check:
        if not PAGE.exists() or PAGE.read_text(encoding="utf-8") != text:
            print(f"{PAGE.relative_to(ROOT)} is out of date: run python tools/gen_api.py", file=sys.stderr)
            return 1
        return 0
    PAGE.write_text(text, encoding="utf-8")
    return 0


if __name__ == "__main__":
    sys.exit(main())
