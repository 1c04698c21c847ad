#!/usr/bin/env bash
# Sanitizers as one command: builds the extension module, the probe module and the C++
# tests with sanitizers, then runs CTest and the whole Python suite against the sanitized
# module. Any sanitizer report fails the run.
#   VC_SANITIZE  the -fsanitize list (default: address,undefined; "thread" for ThreadSanitizer)
#   CXX          the compiler (default: g++; clang++-16 works too)
#   PYTHON       the interpreter (default: the project's .venv; see env.sh)
# Extra arguments go to pytest (for example -x or a test file). Run setup.sh first.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
SAN=${VC_SANITIZE:-address,undefined}
CXX_BIN=$(command -v "${CXX:-g++}")
build="build/sanitize-${SAN//,/-}"

"$PY" -m pip install -q --disable-pip-version-check $("$PY" -c '
import tomllib
with open("pyproject.toml", "rb") as f:
    print(" ".join(tomllib.load(f)["project"]["optional-dependencies"]["test"]))')

# -O1 and line tables only: the usual sanitizer build, and quick to compile.
"$VC_BIN/cmake" -S . -B "$build" -G Ninja -DCMAKE_MAKE_PROGRAM="$VC_BIN/ninja" -DCMAKE_CXX_COMPILER="$CXX_BIN" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DVC_SANITIZE="$SAN" -DVC_BUILD_TESTS=ON -DVC_BUILD_MODULE=ON -DPython_EXECUTABLE="$PY" >/dev/null
"$VC_BIN/cmake" --build "$build" -j 2

# The runtime the interpreter must load first (it is not instrumented; the module is).
runtime() {
  if "$CXX_BIN" --version | grep -q clang; then
    echo "$("$CXX_BIN" -print-runtime-dir)/libclang_rt.$1-x86_64.so"
  else
    "$CXX_BIN" -print-file-name="lib$2.so"
  fi
}
case ",$SAN," in
  *,address,*) preload=$(runtime asan asan) ;;
  *,thread,*) preload=$(runtime tsan tsan) ;;
  *,undefined,*) preload=$(runtime ubsan_standalone ubsan) ;;
  *) preload="" ;;
esac
if [ -n "$preload" ] && [ ! -e "$preload" ]; then
  echo "sanitize: no sanitizer runtime at $preload" >&2
  exit 1
fi
# The interpreter does not link the C++ runtime; loaded after the sanitizer runtime, it lets
# the runtime find __cxa_throw when it starts (else the first C++ exception stops the process).
[ -n "$preload" ] && preload="$preload:$("$CXX_BIN" -print-file-name=libstdc++.so.6)"

# Every finding stops the process with a failing status.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

# C++ tests: leaks are findings too. Left out under ASan: a fork while other threads
# allocate; GCC 12's ASan allocator does not guard its locks across fork, so the child can
# hang inside the sanitizer runtime (the test passes in the plain build and under tsan.sh).
ctest_exclude=()
case ",$SAN," in
  *,address,*) ctest_exclude=(-E '^Threads\.Fork') ;;
esac
ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
  "$VC_BIN/ctest" --test-dir "$build" --output-on-failure "${ctest_exclude[@]}"

# Python suite. CPython keeps objects alive until exit by design, so leak detection is off
# there; PYTHONMALLOC=malloc sends every Python allocation through the sanitizer's allocator.
deselect=()
case ",$SAN," in
  *,address,* | *,thread,*)
    # Asks for 2**59 doubles and expects MemoryError: the sanitizer allocator reports an
    # allocation that big as a fatal error instead of letting operator new throw.
    deselect+=(--deselect "tests/test_frame.py::test_absurd_sequence_length_is_a_memory_error[doubles-allocation-fails]")
    ;;
esac
# The stub tests read the installed distribution (its metadata and the shipped stub); the
# sanitized module is imported from the build folder, which has neither. They run in the
# plain suite against every installed wheel.
deselect+=(--deselect tests/test_stub.py)
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=0:strict_string_checks=1"
export PYTHONMALLOC=malloc
# pycryptodome (under eth-account) loads its C parts with RTLD_DEEPBIND, which the sanitizer
# runtimes refuse; this switch of its own turns that off.
export PYCRYPTODOME_DISABLE_DEEPBIND=1
export PYTHONPATH="$PWD/$build${PYTHONPATH:+:$PYTHONPATH}"
export VC_PROBE_DIR="$PWD/$build" VC_REQUIRE_PROBE=1
# A sanitized build is several times slower: no time limits on the property tests.
export CI=${CI:-1}
cd tests
LD_PRELOAD="$preload" "$PY" -c '
import sys, vellumcrest_core
import os
if not os.path.realpath(vellumcrest_core.__file__).startswith(os.path.realpath(sys.argv[1])):
    sys.exit("sanitize: imported " + vellumcrest_core.__file__ + ", not the sanitized build")
' "$PWD/../$build"
LD_PRELOAD="$preload" "$PY" -m pytest -q -p no:cacheprovider "${deselect[@]}" "$@" .
