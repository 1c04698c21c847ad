#!/usr/bin/env bash
# The second compiler: builds the core, the extension module, the C++ tests and the
# probe module with clang (warnings are errors), then runs the C++ tests (CTest).
#   CLANGXX   the clang++ to use (default: clang++-16, else clang++)
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
CLANGXX=${CLANGXX:-$(command -v clang++-16 || command -v clang++ || true)}
if [ -z "$CLANGXX" ]; then
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang >/dev/null
    CLANGXX=$(command -v clang++)
  else
    echo "check_clang: no clang++ (install it with: sudo apt-get install clang)" >&2
    exit 1
  fi
fi
build=build/clang
cmake -S . -B "$build" -G Ninja -DCMAKE_CXX_COMPILER="$CLANGXX" -DCMAKE_COMPILE_WARNING_AS_ERROR=ON \
  -DVC_BUILD_TESTS=ON -DVC_BUILD_MODULE=ON -DPython_EXECUTABLE="$(command -v "$PY")" >/dev/null
cmake --build "$build" -j 2
ctest --test-dir "$build" --output-on-failure
