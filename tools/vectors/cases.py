"""What an area module declares: its cases, each with the independent check that must
agree with the module before the case becomes a vector.

An area module (tools/vectors/<area>.py) defines

    AREA = "keys"                      # the file name: vectors/keys.json
    TITLE = "Keys and sealing"
    FUNCTIONS = ["encrypt", ...]       # the public names its vectors cover
    def cases(vc): ...                 # yields Case objects (vc is the built module)

and the generator (tools/gen_vectors.py) turns each Case into a vector.
"""
from .format import canonical, encode


class Disagreement(AssertionError):
    """An oracle disagrees with the module: the vector must not be written."""


class Case:
    """One call of a public function and what is known about its outcome.

    function  the public name ("LshHasher" for the constructor, "LshHasher.hash" for the
              method with the instance, a HasherSpec, as its first argument)
    args      Python values; Floats(...) writes a float list packed, HasherSpec(...) an
              LshHasher argument
    label     short name, unique per function; the vector id is "function/label"
    error     the exception class the call must raise (its message is recorded from the
              module); without it the call must return
    check     a check object (docs/VECTORS.md) recorded instead of the exact result, for
              functions that read the clock or the random source
    oracle    (name, fn): fn(value) returns the independently computed expected value
              (compared exactly) or raises Disagreement; None when no oracle applies
    message   the exact failure message the case expects, where it is known
              independently of the module (e.g. a documented message)
    unicode   True when the result depends on the Unicode tables (see docs/VECTORS.md)
    """

    def __init__(self, function, *args, label, kwargs=None, error=None, message=None, check=None, oracle=None,
                 unicode=False, note=None):
        self.function, self.args, self.kwargs = function, list(args), dict(kwargs or {})
        self.label, self.error, self.message, self.check = label, error, message, check
        self.oracle, self.unicode, self.note = oracle, unicode, note

    @property
    def id(self):
        return f"{self.function}/{self.label}"


def expect(name, value):
    """An oracle that computed `value` itself."""
    return name, lambda got: value


def agrees(name, fn):
    """An oracle given the module's value: fn(value) returns True when it holds."""

    def run(got):
        if not fn(got):
            raise Disagreement(f"{name} does not accept {got!r:.200}")
        return got

    return name, run


class Encoded:
    """An expected value given directly in its vector form."""

    def __init__(self, form):
        self.form = form


def same(a, b):
    """Exact equality of two values in their vector form."""
    form = a.form if isinstance(a, Encoded) else encode(a)
    return canonical(form) == canonical(encode(b))
