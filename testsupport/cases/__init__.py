"""The case tables, one module per area (named after the area's test file): plain data
that the tests parametrize over and the vector generator (tools/vectors/) replays."""
