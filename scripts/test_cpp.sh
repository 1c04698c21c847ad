#!/usr/bin/env bash
# The C++ unit tests (CTest) and the test-only probe module (same frame code,
# never shipped) in build/tests. Run setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
"$VC_BIN/cmake" -S . -B build/tests -G Ninja -DCMAKE_MAKE_PROGRAM="$VC_BIN/ninja" \
  -DVC_BUILD_TESTS=ON -DVC_BUILD_MODULE=OFF -DPython_EXECUTABLE="$PY" >/dev/null
"$VC_BIN/cmake" --build build/tests -j 2
"$VC_BIN/ctest" --test-dir build/tests --output-on-failure
