"""What the tests, the vector generator (tools/) and the benchmarks (bench/) share, in
one package that imports no test module:

- `oracles`: independent references, written from the rules rather than from the C++.
- `cases`: the case tables of the areas, as plain data (inputs and expected values),
  with the small builders and rule-written references that go with them; a test
  parametrizes over a table, the generator turns the same rows into vectors.
- `hostile`: hypothesis strategies for malformed JSON input.

pyproject.toml puts the repository root on pytest's path; tools/gen_vectors.py and
bench/harness.py put it there for themselves. The stand-alone replayer
(tools/replay_vectors.py) does not use the package.
"""
