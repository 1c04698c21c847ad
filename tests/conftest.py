import ast
import ctypes
import importlib.machinery
import importlib.util
import json
import os
import pathlib
import sys
import sysconfig

import pytest
from hypothesis import HealthCheck, settings

# No property test depends on the machine's speed: no per-example deadline, and no
# health check on how fast examples are generated (both measure wall-clock time,
# which a busy machine stretches).
UNTIMED = {"deadline": None, "suppress_health_check": [HealthCheck.too_slow]}
settings.register_profile("untimed", **UNTIMED)
# CI runs the property tests with a fixed seed, so a run is reproducible and a
# landing never depends on the draw; local runs keep exploring new examples.
settings.register_profile("ci", derandomize=True, **UNTIMED)
settings.load_profile("ci" if os.environ.get("CI") else "untimed")


# A free-threaded interpreter (3.13t) lacks builds of some oracles (PyNaCl's CFFI,
# eth-account's ckzg and bitarray), and the newest CPython may lack them until their
# projects publish builds for it: there, and only there, a test file that imports
# one that is missing (itself or through a test-support module) is skipped with that
# reason, and no other. Elsewhere a missing oracle stays an error. An import inside a
# try statement that handles its failure is an optional oracle and skips nothing.
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
NEWEST_CPYTHON = (3, 15)  # scripts/debian_pythons.sh lets these oracles be missing there too
ORACLES_MAY_LACK_A_BUILD = FREE_THREADED or sys.version_info[:2] >= NEWEST_CPYTHON
MAY_LACK_A_BUILD = {"nacl": "PyNaCl", "eth_account": "eth-account", "eth_keys": "eth-keys",
                    "eth_abi": "eth-abi", "eth_utils": "eth-utils"}
INTERPRETER = "%d.%d%s" % (*sys.version_info[:2], "t" if FREE_THREADED else "")


ROOT = pathlib.Path(__file__).resolve().parent.parent


def support_files(dotted):
    """The files of the test-support module (or package) a dotted name may denote."""
    base = ROOT.joinpath(*dotted.split("."))
    return [base.with_suffix(".py"), base / "__init__.py"]


def catches_import_error(node):
    """Whether a try statement has a handler for a failed import."""
    def names(t):
        if t is None:
            return {"BaseException"}  # a bare except
        if isinstance(t, ast.Tuple):
            return set().union(*(names(e) for e in t.elts))
        return {t.id} if isinstance(t, ast.Name) else set()

    return any(names(h.type) & {"ImportError", "ModuleNotFoundError", "Exception", "BaseException"} for h in node.handlers)


def import_statements(tree):
    """The import statements of a module, except those of a try statement that handles
    their failure (an optional oracle, used where it loads)."""
    stack = [tree]
    while stack:
        node = stack.pop()
        if isinstance(node, (ast.Import, ast.ImportFrom)):
            yield node
            continue
        for field, value in ast.iter_fields(node):
            if isinstance(node, ast.Try) and field == "body" and catches_import_error(node):
                continue
            if isinstance(value, list):
                stack.extend(v for v in value if isinstance(v, ast.AST))
            elif isinstance(value, ast.AST):
                stack.append(value)


def imported_modules(path, seen):
    """The top-level modules a file imports, with those of the test-support modules it imports."""
    if path in seen or not path.exists():
        return set()
    seen.add(path)
    names = set()
    for node in import_statements(ast.parse(path.read_text(encoding="utf-8"))):
        if isinstance(node, ast.Import):
            found = [a.name for a in node.names]
        elif node.module and not node.level:
            # `from testsupport.oracles import keys` imports the submodule keys.
            found = [node.module] + [f"{node.module}.{a.name}" for a in node.names]
        else:
            continue
        for name in found:
            names.add(name.split(".")[0])
            if name.startswith("testsupport."):
                for file in support_files(name):
                    names |= imported_modules(file, seen)
    return names


class OracleMissing(pytest.Module):
    def collect(self):
        pytest.skip(self.reason)


def pytest_pycollect_makemodule(module_path, parent):
    if not ORACLES_MAY_LACK_A_BUILD:
        return None
    for name in sorted(imported_modules(pathlib.Path(module_path), set())):
        if name in MAY_LACK_A_BUILD and importlib.util.find_spec(name) is None:
            module = OracleMissing.from_parent(parent, path=module_path)
            module.reason = f"{MAY_LACK_A_BUILD[name]} has no build for CPython {INTERPRETER}"
            return module
    return None


def build_report():
    """The library versions the module was built with and runs with, in one line."""
    import unicodedata

    import vellumcrest_core

    info = vellumcrest_core._build_info

    def pair(name):
        built, running = info[name], info.get(name + "_runtime", info[name])
        return built if built == running else f"{built} (running {running})"

    return (
        f"vellumcrest_core built with {info['compiler']}: Crypto++ {pair('cryptopp')}, ICU {pair('icu')}"
        f" (Unicode {pair('unicode')}), libsecp256k1 {info['secp256k1']}, fast dot products on {info['vector_unit']};"
        f" Python's unicodedata has Unicode {unicodedata.unidata_version}"
    )


def pytest_report_header(config):
    return build_report()


def pytest_terminal_summary(terminalreporter, exitstatus, config):
    # A quiet run (-q) shows no header: name the libraries next to the results, so a
    # known-answer vector that fails on another machine points at the one that moved.
    if config.get_verbosity() < 0:
        terminalreporter.write_line(build_report())


@pytest.fixture(scope="session")
def probe():
    """The test-only module built from the same frame code (never shipped)."""
    directory = os.environ.get("VC_PROBE_DIR")
    if not directory:
        # The test scripts set VC_REQUIRE_PROBE: there a missing probe fails every probe test
        # instead of dropping them unnoticed.
        if os.environ.get("VC_REQUIRE_PROBE"):
            pytest.fail("VC_PROBE_DIR is not set, and VC_REQUIRE_PROBE asks for the probe tests")
        pytest.skip("VC_PROBE_DIR is not set (scripts/test.sh builds the probe)")
    candidates = sorted(pathlib.Path(directory).glob("vc_frame_probe*.so")) + sorted(
        pathlib.Path(directory).glob("vc_frame_probe*.pyd")
    )
    if not candidates:
        pytest.fail(f"no probe module in {directory}")
    loader = importlib.machinery.ExtensionFileLoader("vc_frame_probe", str(candidates[0]))
    module_spec = importlib.util.spec_from_file_location("vc_frame_probe", candidates[0], loader=loader)
    module = importlib.util.module_from_spec(module_spec)
    loader.exec_module(module)
    return module



@pytest.fixture(scope="session")
def call_surface():
    """vc_call of the JSON call surface library (never shipped), as a function of a name,
    the positional arguments' JSON text and the keyword arguments' (or None), returning
    the parsed answer."""
    directory = os.environ.get("VC_PROBE_DIR")
    if not directory:
        if os.environ.get("VC_REQUIRE_PROBE"):
            pytest.fail("VC_PROBE_DIR is not set, and VC_REQUIRE_PROBE asks for the call surface")
        pytest.skip("VC_PROBE_DIR is not set (scripts/test.sh builds the call surface)")
    candidates = [p for pattern in ("libvc_call.so", "vc_call.dll", "libvc_call.dll", "libvc_call.dylib")
                  for p in sorted(pathlib.Path(directory).glob(pattern))]
    if not candidates:
        # A build directory always has it (the tests build it); an installed probe
        # (a root without the build's libraries) has no call surface beside it.
        if (pathlib.Path(directory) / "CMakeCache.txt").exists():
            pytest.fail(f"no vc_call library in the build directory {directory}")
        pytest.skip(f"no vc_call library beside the probe in {directory} (not a build directory)")
    lib = ctypes.CDLL(str(candidates[0]))
    lib.vc_call.restype = ctypes.c_void_p
    lib.vc_call.argtypes = [ctypes.c_char_p, ctypes.c_char_p, ctypes.c_char_p]
    lib.vc_free.restype = None
    lib.vc_free.argtypes = [ctypes.c_void_p]

    def call(name, args_text, kwargs_text=None):
        answer = lib.vc_call(name.encode(), args_text.encode(), None if kwargs_text is None else kwargs_text.encode())
        assert answer, "vc_call returned NULL"
        try:
            return json.loads(ctypes.string_at(answer).decode())
        finally:
            lib.vc_free(answer)

    return call
