#!/usr/bin/env bash
# The module and the tests under a sanitizer; any report fails the run.
#
#   bash scripts/sanitize.sh asan [PYTEST ARGS...]
#       AddressSanitizer and UBSan (CMakePresets.json: asan; the system's g++, or
#       $CXX): the module, the probe module and the C++ tests in build/asan, then
#       CTest and the whole Python suite against the sanitized module
#   bash scripts/sanitize.sh tsan [PYTEST ARGS...]
#       ThreadSanitizer (clang, from scripts/clang.sh; preset tsan) over the calls
#       that run in parallel: the C++ thread test (tests/threads/) and the Python
#       stress test (tests/test_threads.py), in build/tsan
#
# The interpreter is not instrumented, the module is: the interpreter loads the
# sanitizer runtime first (LD_PRELOAD). Extra arguments go to pytest.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/clang.sh
kind=${1:-}
case $kind in
  asan | tsan) shift ;;
  *) echo "usage: scripts/sanitize.sh asan|tsan [pytest args]" >&2; exit 2 ;;
esac
build=build/$kind
bash scripts/setup.sh test

# The compiler, and the runtime the interpreter must load first.
if [ "$kind" = tsan ]; then
  vc_clang
  export CLANGXX
  CXX_BIN=$CLANGXX
  preload=$(vc_sanitizer_runtime tsan)
else
  CXX_BIN=$(command -v "${CXX:-g++}")
  if "$CXX_BIN" --version | grep -q clang; then
    CLANGXX=$CXX_BIN
    vc_clang
    preload=$(vc_sanitizer_runtime asan)
  else
    preload=$("$CXX_BIN" -print-file-name=libasan.so)
    [ -f "$preload" ] || { echo "sanitize: no libasan.so for $CXX_BIN" >&2; exit 1; }
  fi
  export CXX=$CXX_BIN
fi
# The interpreter does not link the C++ runtime; loaded after the sanitizer runtime, it lets
# the runtime find __cxa_throw when it starts (else the first C++ exception stops the process).
preload="$preload:$("$CXX_BIN" -print-file-name=libstdc++.so.6)"

export PY
"$VC_BIN/cmake" --preset "$kind" >/dev/null
if [ "$kind" = tsan ]; then
  "$VC_BIN/cmake" --build --preset tsan -j 2 --target vc_threads_test vellumcrest_core
  if ! nm "$build/vc_threads_test" | grep -c __tsan_func_entry >/dev/null; then  # grep -c reads all: no SIGPIPE for nm
    echo "sanitize: $build/vc_threads_test is not instrumented (does CMakeLists.txt know VC_SANITIZE?)" >&2
    exit 1
  fi
else
  "$VC_BIN/cmake" --build --preset asan -j 2
fi

# Every finding stops the process with a failing status.
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1${TSAN_OPTIONS:+:$TSAN_OPTIONS}"

# C++ tests: leaks are findings too.
if [ "$kind" = tsan ]; then
  "$build/vc_threads_test"
else
  # Left out under ASan: a fork while other threads allocate; GCC 12's ASan allocator
  # does not guard its locks across fork, so the child can hang inside the sanitizer
  # runtime (the test passes in the plain build and under ThreadSanitizer).
  ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1" \
    "$VC_BIN/ctest" --preset asan -E '^Threads\.Fork'
fi

# Python. CPython keeps objects alive until exit by design, so leak detection is off
# there; PYTHONMALLOC=malloc sends every Python allocation through the sanitizer's
# allocator (for ThreadSanitizer: reused memory is then not a false race).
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
import os, sys, vellumcrest_core
if not os.path.realpath(vellumcrest_core.__file__).startswith(os.path.realpath(sys.argv[1])):
    sys.exit("sanitize: imported " + vellumcrest_core.__file__ + ", not the sanitized build")
' "$PWD/../$build"
if [ "$kind" = tsan ]; then
  LD_PRELOAD="$preload" "$PY" -m pytest -q -p no:cacheprovider test_threads.py "$@"
  exit 0
fi
deselect=(
  # Asks for 2**59 doubles and expects MemoryError: the sanitizer allocator reports an
  # allocation that big as a fatal error instead of letting operator new throw.
  --deselect "tests/test_frame.py::test_absurd_sequence_length_is_a_memory_error[doubles-allocation-fails]"
  # The stub tests read the installed distribution (its metadata and the shipped stub);
  # the sanitized module is imported from the build folder, which has neither. They run
  # in the plain suite against every installed wheel.
  --deselect tests/test_stub.py
  # Forks while a thread pool allocates: as for the C++ fork tests above, the child can
  # hang inside GCC 12's ASan allocator, which does not guard its locks across fork.
  # They run in every plain build, on the free-threaded interpreter and under TSan.
  --deselect tests/test_threads.py::test_children_forked_while_a_thread_pool_prepares_facts_prepare_facts
)
LD_PRELOAD="$preload" "$PY" -m pytest -q -p no:cacheprovider $(vc_pytest_jobs) "${deselect[@]}" "$@" .
