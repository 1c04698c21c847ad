#!/usr/bin/env bash
# ThreadSanitizer over the calls that run in parallel: builds the core, the C++ thread
# test (tests/threads/threads_test.cpp) and the extension module with clang's
# -fsanitize=thread (the VC_SANITIZE build option) in build/tsan, runs the C++ test,
# then the Python stress test (tests/test_threads.py) against the sanitized module.
# Any report fails the run. Run setup.sh first.
#   CLANGXX  the clang++ to use (default: clang++-16, else clang++)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
CXX_BIN=${CLANGXX:-$(command -v clang++-16 || command -v clang++ || true)}
if [ -z "$CXX_BIN" ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "tsan: installing clang"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang libclang-rt-dev >/dev/null
    CXX_BIN=$(command -v clang++)
  else
    echo "tsan: no clang++; install it with: sudo apt-get install clang libclang-rt-dev" >&2
    exit 1
  fi
fi
build=build/tsan

"$VC_BIN/cmake" -S . -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$VC_BIN/ninja" -DCMAKE_CXX_COMPILER="$CXX_BIN" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVC_SANITIZE=thread -DVC_BUILD_TESTS=ON -DVC_BUILD_MODULE=ON \
  -DPython_EXECUTABLE="$PY" >/dev/null
"$VC_BIN/cmake" --build "$build" -j 2 --target vc_threads_test vellumcrest_core
if ! nm "$build/vc_threads_test" | grep -c __tsan_func_entry >/dev/null; then
  echo "tsan: $build/vc_threads_test is not instrumented (does CMakeLists.txt know VC_SANITIZE?)" >&2
  exit 1
fi

# Every report stops the process with a failing status.
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"
"$build/vc_threads_test"

# The interpreter is not instrumented: it loads the runtime first, and sends every
# allocation through it (PYTHONMALLOC=malloc) so that reused memory is not a false race.
preload="$("$CXX_BIN" -print-runtime-dir)/libclang_rt.tsan-x86_64.so"
if [ ! -e "$preload" ]; then
  echo "tsan: no ThreadSanitizer runtime at $preload" >&2
  exit 1
fi
"$PY" -m pip install -q --disable-pip-version-check pytest hypothesis protobuf
export PYTHONMALLOC=malloc
export PYTHONPATH="$PWD/$build${PYTHONPATH:+:$PYTHONPATH}"
cd tests
LD_PRELOAD="$preload" "$PY" -c '
import os, sys, vellumcrest_core
if not os.path.realpath(vellumcrest_core.__file__).startswith(os.path.realpath(sys.argv[1])):
    sys.exit("tsan: imported " + vellumcrest_core.__file__ + ", not the sanitized build")
' "$PWD/../$build"
LD_PRELOAD="$preload" "$PY" -m pytest -q -p no:cacheprovider test_threads.py
