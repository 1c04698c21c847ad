#!/usr/bin/env bash
# Every test on a fresh machine: builds the wheel once, runs the C++ tests
# (CTest), then the Python suite under every CPython 3.11 or newer on the machine
# with the same abi3 wheel. Each line below is one step; a step that fails stops
# the run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build_wheel.sh
bash scripts/test_cpp.sh
bash scripts/test_python.sh
bash scripts/build_wheel.sh --portable
bash scripts/test_python.sh --once dist/portable
