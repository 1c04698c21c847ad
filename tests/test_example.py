"""The store-and-recall example runs end to end and recalls the right memories."""
import pathlib
import subprocess
import sys

EXAMPLE = pathlib.Path(__file__).resolve().parent.parent / "examples" / "store_and_recall.py"


def test_store_and_recall_example():
    out = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, check=True).stdout
    blocks = out.split("\nQ: ")[1:]
    assert len(blocks) == 2
    recalled = {block.splitlines()[0].split("  (")[0]: [line for line in block.splitlines() if line.startswith("- [")]
                for block in blocks}
    assert "peanuts" in recalled["Is the user allergic to any food?"][0]
    assert "green tea" in recalled["What does the user drink in the morning?"][0]
    assert "signed (65 bytes)" in out and "indexed          : 5 facts" in out
