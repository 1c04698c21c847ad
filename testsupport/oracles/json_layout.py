"""An independent writer of the module's compact JSON layout, for comparisons.

Members in the order given (dicts keep insertion order), no spaces, UTF-8 as is with
only '"', '\\' and control characters escaped, integers as integers, and doubles in
the shortest digits that read back: decimal notation when 1e-5 <= |x| < 1e16, always
with a fraction, scientific otherwise (no '+', no padded exponent).
"""
import json
import math
from decimal import Decimal


def f64(x):
    if not math.isfinite(x):
        return "null"
    if x == 0:
        return "-0.0" if math.copysign(1.0, x) < 0 else "0.0"
    sign, digits, exp = Decimal(repr(x)).as_tuple()
    d = "".join(map(str, digits))
    while len(d) > 1 and d.endswith("0"):
        d, exp = d[:-1], exp + 1
    s = "-" if sign else ""
    if 1e-5 <= abs(x) < 1e16:
        if exp >= 0:
            return f"{s}{d}{'0' * exp}.0"
        point = len(d) + exp
        if point > 0:
            return f"{s}{d[:point]}.{d[point:]}"
        return f"{s}0.{'0' * -point}{d}"
    mantissa = d[0] + ("." + d[1:] if len(d) > 1 else "")
    return f"{s}{mantissa}e{len(d) - 1 + exp}"


def dumps(v):
    if v is None:
        return "null"
    if v is True or v is False:
        return "true" if v else "false"
    if isinstance(v, int):
        return str(v)
    if isinstance(v, float):
        return f64(v)
    if isinstance(v, str):
        return json.dumps(v, ensure_ascii=False)
    if isinstance(v, list):
        return "[" + ",".join(dumps(e) for e in v) + "]"
    if isinstance(v, dict):
        return "{" + ",".join(json.dumps(k, ensure_ascii=False) + ":" + dumps(e) for k, e in v.items()) + "}"
    raise TypeError(type(v))
