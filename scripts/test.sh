#!/usr/bin/env bash
# Every test on a fresh machine: builds the wheel once, runs the C++ tests
# (CTest), then the Python suite under every CPython 3.11 or newer on the machine
# with the same abi3 wheel, then the suite once against the self-contained wheel.
# Each line below is one step; a step that fails stops the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
# Every step below builds with the build environment's interpreter and tools
# (.venv unless PYTHON was given), also a script that reads ${PYTHON:-python3}
# and calls cmake from PATH.
source scripts/env.sh && export PYTHON=$PY PATH
bash scripts/build_wheel.sh
bash scripts/test_cpp.sh
bash scripts/test_python.sh
bash scripts/build_wheel.sh --portable
bash scripts/test_python.sh --once dist/portable
# Hardening: the second compiler and ten seconds of every fuzz target.
bash scripts/check_clang.sh
bash scripts/fuzz.sh 10
# The module and the C++ tests under AddressSanitizer and UBSan: CTest and the whole Python suite.
bash scripts/sanitize.sh
# ThreadSanitizer over the calls that run in parallel (C++ thread test, Python stress test).
bash scripts/tsan.sh
