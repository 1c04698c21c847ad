"""The calling frame: binding, conversions, errors, signatures, module surface."""
import inspect
import math
import shutil
import subprocess
import sys
import sysconfig

import pytest

import vellumcrest_core as vc
from surface import RECORD_NAMES, REGISTRATION_ORDER, SIGNATURES

KEY = bytes(range(32))


# ---- module surface ---------------------------------------------------------------


def public_names():
    return [n for n in vars(vc) if not n.startswith("_")]


def test_public_names_are_registered_in_order_and_nothing_else():
    # 111 functions and the class, in registration order (the module dict keeps
    # insertion order), then the names of the JSON records, and no other public name.
    names = public_names()
    assert names[: len(REGISTRATION_ORDER)] == REGISTRATION_ORDER
    assert len(REGISTRATION_ORDER) == 112
    assert sorted(names[len(REGISTRATION_ORDER) :]) == sorted(RECORD_NAMES)


@pytest.mark.parametrize("name", [n for n in REGISTRATION_ORDER if n != "LshHasher"])
def test_text_signature(name):
    fn = getattr(vc, name)
    assert str(inspect.signature(fn)) == SIGNATURES[name]
    assert fn.__doc__ and fn.__doc__.strip(), "every function has a docstring body"


def test_module_docstring():
    doc = vc.__doc__
    assert "Vellumcrest" in doc.splitlines()[0]
    for topic in ("key derivation", "XChaCha20-Poly1305", "blind indices", "LSH", "protobuf", "user-operation",
                  "decrypt_and_rerank", "recall block", "contradiction", "debrief"):
        assert topic in doc


def test_only_the_init_function_is_exported():
    nm = shutil.which("nm")
    if nm is None:
        pytest.skip("nm is not available")
    out = subprocess.run([nm, "-D", "--defined-only", vc.__file__], capture_output=True, text=True, check=True)
    symbols = [line.split()[-1] for line in out.stdout.splitlines() if line.strip()]
    # An abi3t module (free-threaded stable ABI) exports its slots instead (PEP 793).
    abi3t = vc.__file__.endswith(".abi3t.so")
    assert symbols == ["PyModExport_vellumcrest_core" if abi3t else "PyInit_vellumcrest_core"]


def test_repeated_import_returns_same_module():
    import importlib

    assert importlib.import_module("vellumcrest_core") is vc


SUBINTERPRETER_SCRIPT = """
import os
import vellumcrest_core  # the main interpreter imports first
try:
    import _testcapi
    run_in_subinterp = _testcapi.run_in_subinterp
except ImportError:
    # A build without the test modules (scripts/cpython.sh) still has 3.13+'s own
    # module: a subinterpreter of the same legacy kind (shared GIL, any extension).
    import _interpreters

    def run_in_subinterp(code):
        interp = _interpreters.create(_interpreters.new_config("legacy"))
        try:
            _interpreters.run_string(interp, code)
        finally:
            _interpreters.destroy(interp)
r, w = os.pipe()
code = (
    "import os\\n"
    "try:\\n"
    "    import vellumcrest_core\\n"
    "    os.write(%d, b'imported')\\n"
    "except ImportError:\\n"
    "    os.write(%d, b'ImportError')\\n" % (w, w)
)
run_in_subinterp(code)
os.close(w)
print(os.read(r, 100).decode())
"""


def test_subinterpreter_import_fails():
    proc = subprocess.run([sys.executable, "-c", SUBINTERPRETER_SCRIPT], capture_output=True, text=True)
    if "No module named '_interpreters'" in proc.stderr:
        pytest.skip("neither _testcapi nor _interpreters is available")
    assert proc.stdout.strip() == "ImportError", proc.stderr


# ---- binding and conversion, through real functions ------------------------------


def test_keywords_equal_positional():
    sealed = vc.encrypt(plaintext="hi", encryption_key=KEY)
    assert vc.decrypt(sealed, KEY) == "hi"
    assert vc.decrypt(encrypted_base64=sealed, encryption_key=KEY) == "hi"
    assert vc.compute_auth_key_hash(auth_key=KEY) == vc.compute_auth_key_hash(KEY)


@pytest.mark.parametrize(
    "call, exc, message",
    [
        (lambda: vc.encrypt("x", bytearray(KEY)), TypeError, "argument 'encryption_key': expected bytes, got bytearray"),
        (lambda: vc.encrypt("x", memoryview(KEY)), TypeError, "argument 'encryption_key': expected bytes, got memoryview"),
        (lambda: vc.encrypt(b"x", KEY), TypeError, "argument 'plaintext': expected str, got bytes"),
        (lambda: vc.encrypt("x", KEY[:31]), ValueError, "expected 32 bytes, got 31"),
        (lambda: vc.encrypt("x", KEY + b"\0"), ValueError, "expected 32 bytes, got 33"),
        (lambda: vc.derive_lsh_seed("not checked yet", b"\0" * 16), ValueError, "expected 32 bytes, got 16"),
        (lambda: vc.encrypt("x"), TypeError, "encrypt() missing 1 required positional argument: 'encryption_key'"),
        (lambda: vc.encrypt(), TypeError, "encrypt() missing 2 required positional arguments: 'plaintext' and 'encryption_key'"),
        (lambda: vc.encrypt("x", KEY, 1), TypeError, "encrypt() takes 2 positional arguments but 3 were given"),
        (lambda: vc.encrypt("x", KEY, plaintext="y"), TypeError, "encrypt() got multiple values for argument 'plaintext'"),
        (lambda: vc.encrypt("x", KEY, nonce=b""), TypeError, "encrypt() got an unexpected keyword argument 'nonce'"),
        (lambda: vc.derive_lsh_seed(mnemonic="x"), TypeError, "derive_lsh_seed() missing 1 required positional argument: 'salt'"),
    ],
)
def test_binding_and_conversion_failures(call, exc, message):
    with pytest.raises(exc) as info:
        call()
    assert str(info.value) == message


def test_key_length_is_checked_before_other_work():
    # The ciphertext is garbage, but the key length is reported first.
    with pytest.raises(ValueError, match="^expected 32 bytes, got 0$"):
        vc.decrypt("!!!", b"")


# ---- the probe: every parameter type and the failure paths ------------------------


class Index:
    def __init__(self, v):
        self.v = v

    def __index__(self):
        return self.v


class Floaty:
    def __float__(self):
        return 2.5


@pytest.mark.parametrize(
    "fn, arg, expected",
    [
        ("echo_float", 3, 3.0),
        ("echo_float", True, 1.0),
        ("echo_float", Floaty(), 2.5),
        ("echo_float", Index(7), 7.0),
        ("echo_int", Index(-5), -5),
        ("echo_int", True, 1),
        ("echo_int", -(2**63), -(2**63)),
        ("echo_uint", 2**64 - 1, 2**64 - 1),
        ("echo_uint", Index(9), 9),
        ("echo_bool", False, False),
        ("echo_str", "żółw ✓", "żółw ✓"),
        ("echo_bytes", b"\x00\xff", b"\x00\xff"),
        ("echo_floats", (1, 0.1, Floaty()), [1.0, 0.10000000149011612, 2.5]),
        ("echo_doubles", [0.1], [0.1]),
        ("echo_floats", b"\x01\x02", [1.0, 2.0]),  # a bytes object is a sequence of ints
        ("echo_strs", ("a", "b"), ["a", "b"]),
        ("echo_bytes_list", [b"a", b""], [b"a", b""]),
        ("echo_matrix", [[1, 2], (3,)], [[1.0, 2.0], [3.0]]),
        ("echo_opt_floats", [None, 1, 2.5], [None, 1.0, 2.5]),
    ],
)
def test_probe_conversions(probe, fn, arg, expected):
    assert getattr(probe, fn)(arg) == expected


@pytest.mark.parametrize(
    "fn, arg, exc, message",
    [
        ("echo_float", "0.5", TypeError, "argument 'x': expected float, got str"),
        ("echo_float", None, TypeError, "argument 'x': expected float, got NoneType"),
        ("echo_float", 10**400, OverflowError, "argument 'x': int too large to convert to float"),
        ("echo_int", 1.0, TypeError, "argument 'x': expected int, got float"),
        ("echo_int", "1", TypeError, "argument 'x': expected int, got str"),
        ("echo_int", 2**63, OverflowError, "argument 'x': int out of range for a signed 64-bit integer"),
        ("echo_uint", -1, OverflowError, "argument 'x': int out of range for an unsigned 64-bit integer"),
        ("echo_uint", 2**64, OverflowError, "argument 'x': int out of range for an unsigned 64-bit integer"),
        ("echo_bool", 1, TypeError, "argument 'x': expected bool, got int"),
        ("echo_bytes", bytearray(b"x"), TypeError, "argument 'b': expected bytes, got bytearray"),
        ("echo_key", b"x" * 31, ValueError, "expected 32 bytes, got 31"),
        ("echo_floats", "1.0", TypeError, "argument 'v': expected a sequence, got str"),
        ("echo_floats", 5, TypeError, "argument 'v': expected a sequence, got int"),
        ("echo_floats", [1.0, "2"], TypeError, "argument 'v': expected float, got str"),
        ("echo_strs", "ab", TypeError, "argument 'v': expected a sequence, got str"),
        ("echo_strs", ["a", 1], TypeError, "argument 'v': expected str, got int"),
        ("echo_matrix", ["12"], TypeError, "argument 'v': expected a sequence, got str"),
        ("echo_bytes_list", [bytearray()], TypeError, "argument 'v': expected bytes, got bytearray"),
    ],
)
def test_probe_conversion_failures(probe, fn, arg, exc, message):
    with pytest.raises(exc) as info:
        getattr(probe, fn)(arg)
    assert type(info.value) is exc
    assert str(info.value) == message


class LyingLength:
    """A sequence whose __len__ claims more elements than memory could hold."""

    def __init__(self, n):
        self.n = n

    def __len__(self):
        return self.n

    def __getitem__(self, i):
        return 1.0


@pytest.mark.parametrize(
    "call",
    [
        lambda p: p.echo_floats(LyingLength(2**62)),  # beyond the vector's maximum size
        lambda p: p.echo_doubles(LyingLength(2**59)),  # within it, but no such allocation succeeds
        lambda p: p.echo_matrix([LyingLength(2**62)]),
        lambda p: vc.cosine_similarity(LyingLength(2**62), [1.0]),
    ],
    ids=["floats-beyond-max-size", "doubles-allocation-fails", "matrix-row-beyond-max-size", "cosine-beyond-max-size"],
)
def test_absurd_sequence_length_is_a_memory_error(probe, call):
    with pytest.raises(MemoryError):
        call(probe)
    assert probe.echo_floats([1.0]) == [1.0]


def test_str_with_a_lone_surrogate_is_refused_cleanly(probe):
    with pytest.raises(UnicodeEncodeError):
        probe.echo_str("\ud83d")
    with pytest.raises(UnicodeEncodeError):
        vc.encrypt("a\udc00b", KEY)
    assert probe.echo_str("still fine") == "still fine"


def test_single_precision_rounding_and_widening(probe):
    assert probe.echo_floats([1e40, -1e-50, math.inf]) == [math.inf, -0.0, math.inf]
    # Around the top of the range: FLT_MAX, the last double that rounds to it, the tie (to even: inf).
    flt_max = float.fromhex("0x1.fffffep127")
    assert probe.echo_floats([flt_max, float.fromhex("0x1.fffffefffffffp127"), float.fromhex("0x1.ffffffp127")]) == [
        flt_max,
        flt_max,
        math.inf,
    ]
    assert probe.echo_floats([-float.fromhex("0x1.ffffffp127"), -1e300]) == [-math.inf, -math.inf]
    assert math.isnan(probe.echo_floats([math.nan])[0])


def test_defaults_omitted_or_none(probe):
    expected = {"a": 1, "b": 1800.0, "c": None, "d": None}
    assert probe.defaults(1) == expected
    assert probe.defaults(1, None, None, None) == expected
    assert probe.defaults(a=1, d=None) == expected
    assert probe.defaults(1, 2, 3, "x") == {"a": 1, "b": 2.0, "c": 3, "d": "x"}
    assert list(probe.defaults(1)) == ["a", "b", "c", "d"]  # dict keys in the core's order
    assert str(inspect.signature(probe.defaults)) == "(a, b=1800.0, c=None, d=None)"
    with pytest.raises(TypeError, match=r"^defaults\(\) takes from 1 to 4 positional arguments but 5 were given$"):
        probe.defaults(1, 2, 3, 4, 5)


@pytest.mark.parametrize(
    "kind, message",
    [
        (0, "crypto error: m"),
        (1, "invalid mnemonic: m"),
        (2, "LSH error: m"),
        (3, "reranker error: m"),
        (4, "invalid input: m"),
        (5, "m"),  # Parse: the message alone
        (6, "m"),  # a ready-made message
    ],
)
def test_core_errors_become_value_errors(probe, kind, message):
    with pytest.raises(ValueError) as info:
        probe.fail_kind(kind, "m")
    assert type(info.value) is ValueError
    assert info.value.args == (message,)


def test_runtime_error_and_none(probe):
    with pytest.raises(RuntimeError, match="^writer failed$"):
        probe.fail_kind(-1, "writer failed")
    assert probe.returns_none() is None


def test_broken_invariant_is_a_base_exception_and_the_module_survives(probe):
    with pytest.raises(BaseException) as info:
        try:
            probe.broken_invariant("invariant broken: x")
        except Exception:  # must not be caught here
            pytest.fail("an internal failure was caught as Exception")
    exc_type = type(info.value)
    assert exc_type.__bases__ == (BaseException,)
    assert str(info.value) == "invariant broken: x"
    # The module and the interpreter stay usable.
    assert probe.echo_int(3) == 3
    with pytest.raises(MemoryError):
        probe.out_of_memory()
    assert probe.echo_str("still here") == "still here"


# ---- the interpreter lock around the core call -------------------------------------


def meet_in_two_threads(call):
    """Run call() in two threads at once; their results, in thread order."""
    import threading

    results = [None, None]

    def run(i):
        results[i] = call()

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return results


@pytest.mark.parametrize(
    "call, meets",
    [
        # Two calls can only be inside their core operations together when each
        # released the lock; one that keeps it blocks the other until its time-out.
        (lambda p: p.meet(60_000), True),
        (lambda p: p.meet_if_large("x" * 4096, 60_000), True),
        (lambda p: p.meet_locked(200), False),
        (lambda p: p.meet_if_large("x" * 4095, 200), False),
    ],
)
def test_lock_is_released_around_the_core_call(probe, call, meets):
    # A free-threaded interpreter has no lock to keep: every call may meet another.
    meets = meets or bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
    assert meet_in_two_threads(lambda: call(probe)) == [meets, meets]


def test_failures_without_the_lock_are_raised_with_it(probe):
    # Arguments converted before the release, failures raised after the lock is back.
    assert probe.echo_int_unlocked(Index(-4)) == -4
    assert probe.echo_matrix_unlocked([[1, 2], (3,)]) == [[1.0, 2.0], [3.0]]
    with pytest.raises(TypeError, match="^argument 'v': expected a sequence, got str$"):
        probe.echo_matrix_unlocked(["12"])
    with pytest.raises(ValueError, match="^LSH error: m$"):
        probe.fail_kind_unlocked(2, "m")
    with pytest.raises(RuntimeError, match="^writer failed$"):
        probe.fail_kind_unlocked(-1, "writer failed")
    with pytest.raises(BaseException) as info:
        probe.broken_invariant_unlocked("invariant broken: y")
    assert type(info.value).__bases__ == (BaseException,)
    assert str(info.value) == "invariant broken: y"
    with pytest.raises(MemoryError):
        probe.out_of_memory_unlocked()
    assert probe.echo_str("still here") == "still here"


# ---- the typed surface: stub annotations from the C++ types -------------------------


@pytest.mark.parametrize(
    "name, signature",
    [
        ("echo_str", "(s: str) -> Any"),  # a PyValue result: the row names its shape
        ("echo_key", "(key: bytes) -> bytes"),
        ("echo_uint", "(x: int) -> int"),
        ("echo_bool", "(x: bool) -> bool"),
        ("echo_floats", "(v: Sequence[float]) -> list[float]"),
        ("echo_matrix", "(v: Sequence[Sequence[float]]) -> list[list[float]]"),
        ("echo_opt_floats", "(v: Sequence[float | None]) -> list[float | None]"),
        # Every parameter with a default also takes None.
        ("defaults", "(a: int, b: float | None = 1800.0, c: int | None = None, d: str | None = None) -> Any"),
        ("fail_kind", "(kind: int, message: str) -> str"),  # Result<std::string>
        ("returns_none", "() -> None"),  # Result<void>
    ],
)
def test_surface_rows_annotate_from_the_cpp_types(probe, name, signature):
    rows = {row.split("\t")[1]: row.split("\t") for row in probe._surface.split("\n")}
    assert rows[name] == ["function", name, signature, "held"]


def test_surface_rows_carry_the_lock_policy(probe):
    # The last column is what the row's macro does with the interpreter lock.
    rows = {row.split("\t")[1]: row.split("\t") for row in probe._surface.split("\n")}
    assert rows["meet_locked"][-1] == "held"
    assert rows["meet"][-1] == "released"
    policies = {row.split("\t")[-1] for row in vc._surface.split("\n") if row.startswith(("function", "method"))}
    assert policies == {"held", "released", "released_large"}


def test_surface_rows_follow_the_registration_table(probe):
    names = [row.split("\t")[1] for row in probe._surface.split("\n")]
    assert names == [n for n in vars(probe) if callable(getattr(probe, n)) and not n.startswith("_")]
