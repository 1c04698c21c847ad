"""Known-answer vectors: the file format, the generator's cases (one module per area)
and their oracle checks. See docs/VECTORS.md."""
