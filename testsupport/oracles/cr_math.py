"""Correctly rounded ln, cos and exp of doubles: MPFR (through gmpy2) in IEEE double
context, 53 bits, round to nearest with ties to even, gradual underflow."""
import gmpy2

_DOUBLE = gmpy2.ieee(64)


def ln(x):
    return float(_DOUBLE.log(x))


def cos(x):
    return float(_DOUBLE.cos(x))


def exp(x):
    return float(_DOUBLE.exp(x))
