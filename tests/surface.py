"""The public surface of vellumcrest_core: registration order and text signatures.

Both come from the typed stub, which tools/gen_stub.py writes from the registration
table (test_stub.py checks that it is current), so the surface is written down once.
"""
import ast
import pathlib

STUB = pathlib.Path(__file__).resolve().parent.parent / "src" / "python" / "vellumcrest_core.pyi"


def _definitions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return [node for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))]


def _text_signature(fn):
    """The signature as inspect shows it for the built function: names and defaults."""
    args = fn.args.args
    defaults = [None] * (len(args) - len(fn.args.defaults)) + list(fn.args.defaults)
    parts = [a.arg if d is None else f"{a.arg}={ast.unparse(d)}" for a, d in zip(args, defaults)]
    return "(" + ", ".join(parts) + ")"


# Every public name, in the order the module registers them.
REGISTRATION_ORDER = [node.name for node in _definitions()]

# The text signature of every function.
SIGNATURES = {node.name: _text_signature(node) for node in _definitions() if isinstance(node, ast.FunctionDef)}
