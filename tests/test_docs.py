"""The documents say what the code does: the README's tour runs as written, and
HACKING.md's map names the file of every public name."""
import pathlib
import re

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
