"""The embedding codec's failure texts and the embeddings that carry one odd value,
shared by the codec tests and the fact-encoding vectors."""

# The endings of the two encoding faults ("embedding[5] is NaN \u2014 " + NON_FINITE).
NON_FINITE = "non-finite components are not encodable (they would permanently poison cosine similarity on-chain)"
RANGE = "exceeds the f16 range (|x| <= 65504); refusing to silently saturate to \u00b1inf"


def with_values(n, **at):
    """n components of 0.25, with the values given as i<index>=value."""
    values = [0.25] * n
    for index, value in at.items():
        values[int(index[1:])] = value
    return values
