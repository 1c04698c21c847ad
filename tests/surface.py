"""The public surface of vellumcrest_core: registration order and text signatures.

Both come from the typed stub, which tools/gen_stub.py writes from the registration
table (test_stub.py checks that it is current), so the surface is written down once.
"""
import ast
import pathlib

STUB = pathlib.Path(__file__).resolve().parent.parent / "src" / "python" / "vellumcrest_core.pyi"


def _is_record(node):
    return isinstance(node, ast.ClassDef) and any(ast.unparse(b) == "TypedDict" for b in node.bases)


def _definitions():
    tree = ast.parse(STUB.read_text(encoding="utf-8"))
    return [node for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef)) and not _is_record(node)]


def _record_names():
    """The names the stub gives the JSON records: aliases, TypedDicts and unions."""
    names = []
    for node in ast.parse(STUB.read_text(encoding="utf-8")).body:
        if _is_record(node):
            names.append(node.name)
        elif isinstance(node, ast.AnnAssign) and ast.unparse(node.annotation) == "TypeAlias":
            names.append(node.target.id)
        elif isinstance(node, ast.Assign) and "TypedDict(" in ast.unparse(node.value):
            names.append(node.targets[0].id)
    return names


def _text_signature(fn):
    """The signature as inspect shows it for the built function: names and defaults."""
    args = fn.args.args
    defaults = [None] * (len(args) - len(fn.args.defaults)) + list(fn.args.defaults)
    parts = [a.arg if d is None else f"{a.arg}={ast.unparse(d)}" for a, d in zip(args, defaults)]
    return "(" + ", ".join(parts) + ")"


# Every public name, in the order the module registers them.
REGISTRATION_ORDER = [node.name for node in _definitions()]

# The names of the JSON records (module attributes too, registered after the functions).
RECORD_NAMES = _record_names()

# The text signature of every function.
SIGNATURES = {node.name: _text_signature(node) for node in _definitions() if isinstance(node, ast.FunctionDef)}
