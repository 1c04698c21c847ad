#!/usr/bin/env bash
# The second compiler: builds the core, the extension module, the C++ tests and the
# probe module with clang (warnings are errors; CMakePresets.json: clang), then runs
# the C++ tests (CTest), in build/clang. The clang comes from scripts/clang.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/clang.sh
vc_clang
export CLANGXX PY
"$VC_BIN/cmake" --preset clang >/dev/null
"$VC_BIN/cmake" --build --preset clang -j 2
"$VC_BIN/ctest" --preset clang
