#!/usr/bin/env python3
"""Writes the seeds of the surface fuzz target: one input per known-answer vector (its
function, its positional arguments and its keyword arguments as three lines), and a
libFuzzer dictionary of the public names and the encoding's tags.

    python fuzz/surface_seeds.py OUTDIR    # OUTDIR/seeds/ and OUTDIR/surface.dict
"""
import hashlib
import json
import pathlib
import sys

ROOT = pathlib.Path(__file__).resolve().parent.parent


def main(out):
    seeds = out / "seeds"
    seeds.mkdir(parents=True, exist_ok=True)
    names = set()
    for path in sorted((ROOT / "vectors").glob("*.json")):
        for vector in json.loads(path.read_text())["vectors"]:
            names.add(vector["function"])
            text = "\n".join([vector["function"], json.dumps(vector["args"]),
                              json.dumps(vector["kwargs"]) if "kwargs" in vector else ""])
            (seeds / hashlib.sha1(text.encode()).hexdigest()).write_text(text)
    words = sorted(names) + ["hex", "float", "floats", "dict", "lsh_hasher", "seed", "dims", "n_tables", "n_bits",
                             "nan", "inf", "-inf"]
    (out / "surface.dict").write_text("".join(f"{json.dumps(w)}\n" for w in words))


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
