#!/usr/bin/env bash
# The second compiler: builds the core, the extension module, the C++ tests and the
# probe module with clang (warnings are errors), then runs the C++ tests (CTest), in
# build/clang. Run setup.sh first.
#   CLANGXX   the clang++ to use (default: clang++-16, else clang++)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
CLANGXX=${CLANGXX:-$(command -v clang++-16 || command -v clang++ || true)}
if [ -z "$CLANGXX" ]; then
  # The fuzz harnesses need the sanitizer and libFuzzer runtimes as well. clang 16 where
  # the release has it (Debian 12's default clang is 14), else the release's own clang.
  pkgs=(clang libclang-rt-dev)
  if [ "$(id -u)" = 0 ]; then
    apt-get update -qq
    apt-cache show clang-16 >/dev/null 2>&1 && pkgs=(clang-16 libclang-rt-16-dev)
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${pkgs[@]}" >/dev/null
    CLANGXX=$(command -v clang++-16 || command -v clang++)
  else
    echo "check_clang: no clang++ (install it with: sudo apt-get install ${pkgs[*]})" >&2
    exit 1
  fi
fi
build=build/clang
"$VC_BIN/cmake" -S . -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$VC_BIN/ninja" -DCMAKE_CXX_COMPILER="$CLANGXX" \
  -DCMAKE_COMPILE_WARNING_AS_ERROR=ON -DVC_BUILD_TESTS=ON -DVC_BUILD_MODULE=ON -DPython_EXECUTABLE="$PY" >/dev/null
"$VC_BIN/cmake" --build "$build" -j 2
"$VC_BIN/ctest" --test-dir "$build" --output-on-failure
