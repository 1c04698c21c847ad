"""The README's tour runs as written: its python blocks, in order, in one namespace,
as a reader pasting them into one interpreter would run them."""
import pathlib
import re

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
FENCE = re.compile(r"^```python\n(.*?)^```$", re.S | re.M)


def test_readme_blocks_run_in_order():
    text = README.read_text(encoding="utf-8")
    blocks = [(text.count("\n", 0, m.start(1)) + 1, m.group(1)) for m in FENCE.finditer(text)]
    assert len(blocks) == text.count("```python"), "a python fence that does not close"
    assert len(blocks) >= 8, "the tour lost its blocks"
    namespace = {"__name__": "readme"}
    for line, code in blocks:
        # The file name makes a traceback point at the README's line.
        exec(compile("\n" * (line - 1) + code, str(README), "exec"), namespace)
