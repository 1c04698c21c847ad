#!/usr/bin/env bash
# The C++ unit tests (CTest) in the wheel's own build directory, which
# `scripts/build_wheel.sh --tests` filled (the tests and the test-only probe module
# come from the same build as the module). Prints nothing else.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
"$VC_BIN/ctest" --test-dir "$(vc_wheel_build_dir)" --output-on-failure
