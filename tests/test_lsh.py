"""The LSH hasher against an independent Python reference."""
import hashlib
import inspect
import math

import pytest

import vellumcrest_core as vc
from testsupport.oracles.lsh import reference_hash

SEED = bytes(range(32))


@pytest.mark.parametrize(
    "seed, dims, n_tables, n_bits, embedding",
    [
        (SEED, 5, 3, 11, [0.5, -1.25, 3.0, 0.0, -0.1]),
        (SEED[:16], 3, 2, 17, [1e-300, -1e300, 2.0]),
        (b"\xff" * 40, 1, 4, 1, [-0.0]),
        (SEED, 7, 1, 40, [math.sin(i) for i in range(7)]),
        (SEED, 4, 2, 8, [math.nan, 1.0, 2.0, 3.0]),
    ],
)
def test_small_shapes_match_reference(seed, dims, n_tables, n_bits, embedding):
    assert vc.LshHasher(seed, dims, n_tables, n_bits).hash(embedding) == reference_hash(
        seed, dims, n_tables, n_bits, embedding
    )


def test_default_shape_matches_reference():
    embedding = [math.sin(i * 0.37) * (i % 7 - 3) for i in range(640)]
    hasher = vc.LshHasher(SEED, 640)
    buckets = hasher.hash(embedding)
    assert len(buckets) == 20 and all(len(b) == 64 for b in buckets)
    assert buckets == reference_hash(SEED, 640, 20, 32, embedding)
    # The embedding stays in double precision: a float32-rounded copy may differ.
    assert hasher.hash(embedding) == buckets


def test_properties_signature_and_docs():
    h = vc.LshHasher(SEED, 8, n_bits=4)
    assert (h.tables, h.bits, h.dimensions) == (20, 4, 8)
    assert (vc.LshHasher(SEED, 8, None, None).tables, vc.LshHasher(SEED, 8, None, None).bits) == (20, 32)
    assert str(inspect.signature(vc.LshHasher)) == "(seed, dims, n_tables=20, n_bits=32)"
    assert str(inspect.signature(h.hash)) == "(embedding)"
    assert vc.LshHasher.tables.__doc__ == "Number of hash tables."
    assert vc.LshHasher.bits.__doc__ == "Number of bits per table."
    assert vc.LshHasher.dimensions.__doc__ == "Embedding dimensionality."
    assert "random hyperplanes" in vc.LshHasher.__doc__
    with pytest.raises(AttributeError):
        h.tables = 3
    with pytest.raises(TypeError):

        class Sub(vc.LshHasher):  # the class is final
            pass



def test_repr_shows_the_shape_and_never_the_seed():
    h = vc.LshHasher(SEED, 640, 3, 7)
    assert repr(h) == str(h) == "LshHasher(tables=3, bits=7, dimensions=640)"
    for seed_text in (SEED.hex(), repr(SEED), SEED.hex()[:8]):
        assert seed_text not in repr(h)


def test_geometry():
    h = vc.LshHasher(SEED, 6, 4, 16)
    e = [0.3, -1.0, 2.5, 0.0, 7.0, -0.25]
    assert h.hash([0.0] * 6) == [hashlib.sha256(f"lsh_t{t}_{'1' * 16}".encode()).hexdigest() for t in range(4)]
    assert h.hash([x * 3.5 for x in e]) == h.hash(e)
    assert vc.LshHasher(SEED, 6, 4, 16).hash(e) == h.hash(e)
    assert vc.LshHasher(b"\x01" * 32, 6, 4, 16).hash(e) != h.hash(e)


@pytest.mark.parametrize(
    "args, message",
    [
        ((SEED[:15], 8), "LSH error: seed too short: expected >= 16 bytes, got 15"),
        ((SEED[:15], 0, 0, 0), "LSH error: seed too short: expected >= 16 bytes, got 15"),
        ((SEED, 0, 0, 0), "LSH error: dims must be positive, got 0"),
        ((SEED, 8, 0, 0), "LSH error: n_tables must be positive, got 0"),
        ((SEED, 8, 1, 0), "LSH error: n_bits must be positive, got 0"),
        # Shapes whose hyperplanes (stored in groups of 16) could never be held: a
        # failure, not an internal error.
        ((SEED, 2**57, 1, 1), "LSH error: hyperplanes too large: 1 tables of 1 x 144115188075855872 values"),
        ((SEED, 1, 2**57, 1), "LSH error: hyperplanes too large: 144115188075855872 tables of 1 x 1 values"),
        ((SEED, 1, 1, 2**64 - 1), "LSH error: hyperplanes too large: 1 tables of 18446744073709551615 x 1 values"),
    ],
)
def test_construction_failures(args, message):
    with pytest.raises(ValueError) as info:
        vc.LshHasher(*args)
    assert str(info.value) == message


def test_hash_and_argument_failures():
    h = vc.LshHasher(SEED, 4, 2, 2)
    with pytest.raises(ValueError, match=r"^LSH error: embedding dimension mismatch: expected 4, got 3$"):
        h.hash([1.0, 2.0, 3.0])
    with pytest.raises(TypeError):
        h.hash("1234")
    with pytest.raises(TypeError):
        vc.LshHasher(bytearray(SEED), 4)
    with pytest.raises(OverflowError):
        vc.LshHasher(SEED, -1)
    with pytest.raises(TypeError, match="missing 1 required positional argument: 'dims'"):
        vc.LshHasher(SEED)
