#!/usr/bin/env bash
# The tests, as one driver.
#
#   bash scripts/test.sh              the quick loop: set-up, one build (the wheel with
#                                     the C++ tests and the probe module), CTest, the
#                                     stub and API-reference checks, ruff, the Python suite under the
#                                     build interpreter
#   bash scripts/test.sh STEP...      set-up, then the named steps in order:
#     quick          the quick loop above
#     interpreters   the suite under every other CPython 3.11+ on the machine, then
#                    with the x86-64 manylinux wheel under Debian sid's CPython 3.14
#                    and 3.15 in a root of their own (made once, then cached in
#                    /var/cache/vellumcrest/sid-pythons)
#     clang          the whole build and CTest with clang, warnings as errors
#     fuzz [SECONDS] every fuzz target for SECONDS (default 10)
#     asan           CTest and the whole suite under AddressSanitizer and UBSan
#     tsan           the thread tests under ThreadSanitizer
#     manylinux      the manylinux_2_28 wheels (x86-64, aarch64), cross-built with zig
#                    (the libraries are built once per target, then cached), audited;
#                    CTest natively and under qemu with Debian 11's glibc: the C++
#                    tests and every vector through vc_call on each
#     musllinux      the musllinux_1_2 wheels (x86-64, aarch64) the same way; CTest
#                    through musl 1.2.2's loader and under qemu
#     windows        the win_amd64 wheel, cross-built with zig; its import audit, CTest
#                    and the thread tests under wine (the libraries and zig's runtime
#                    for the target are built once, then cached in /var/cache/vellumcrest)
#     freethreaded   CPython 3.13t from Debian's source (built once, then cached in
#                    /var/cache/vellumcrest), the cp313t wheel, the suite and the
#                    thread stress test with the GIL off; the abi3t wheel (built
#                    against CPython 3.15's headers) and the suite with it under
#                    Debian's 3.15
#     all            every step above (what CI runs)
#     release        what does not fit CI's budget (docs/RELEASING.md): the whole suite
#                    with the x86-64 Linux wheels in a Debian 11 root and in a root
#                    whose only C library is musl, each with a CPython 3.11 built there,
#                    and with the aarch64 manylinux wheel in an arm64 Debian 12 root
#                    under qemu (root; the roots are made once, then cached)
#
# A step that fails stops the run. Each step prints its time at the end.
set -euo pipefail
cd "$(dirname "$0")/.."

steps=("$@")
((${#steps[@]})) || steps=(quick)
expanded=()
for ((i = 0; i < ${#steps[@]}; i++)); do
  s=${steps[i]}
  case $s in
    all) expanded+=(quick interpreters clang fuzz:10 asan tsan manylinux musllinux windows freethreaded) ;;
    fuzz)
      seconds=10
      if [[ ${steps[i + 1]:-} =~ ^[0-9]+$ ]]; then seconds=${steps[i + 1]}; i=$((i + 1)); fi
      expanded+=("fuzz:$seconds")
      ;;
    quick | interpreters | clang | asan | tsan | manylinux | musllinux | windows | freethreaded | release) expanded+=("$s") ;;
    *)
      echo "test: unknown step $s (known: quick interpreters clang fuzz [SECONDS] asan tsan manylinux musllinux windows freethreaded all release)" >&2
      exit 2
      ;;
  esac
done

bash scripts/setup.sh
# Every step builds with the build environment's interpreter and tools (.venv unless
# PYTHON was given).
source scripts/env.sh && export PYTHON=$PY PATH

built=0
build() {  # the wheel, with the C++ tests and the probe in its build directory
  ((built)) && return 0
  bash scripts/build_wheel.sh --tests
  built=1
}
manylinux_x86_built=0
manylinux_x86() {  # the x86-64 manylinux wheel in dist/manylinux/, CTest with it
  ((manylinux_x86_built)) && return 0
  bash scripts/setup.sh zig
  bash scripts/linux_wheels.sh manylinux x86_64
  manylinux_x86_built=1
}
quick_ran=0
timings=()
for step in "${expanded[@]}"; do
  start=$(date +%s)
  echo "=== test: $step ==="
  case $step in
    quick)
      build
      bash scripts/test_cpp.sh
      bash scripts/setup.sh test
      "$PY" tools/gen_stub.py --check
      "$PY" tools/gen_api.py --check
      "$PY" -m ruff check -q .
      bash scripts/test_python.sh
      quick_ran=1
      ;;
    interpreters)
      build
      ((quick_ran)) || bash scripts/test_python.sh
      bash scripts/test_python.sh --others
      manylinux_x86
      bash scripts/setup.sh debian-pythons
      bash scripts/probe_wheel.sh build/manylinux-x86_64/vc_frame_probe.abi3.so dist/probe build/probe
      bash scripts/debian_pythons.sh --probe dist/probe dist/manylinux 3.14 3.15
      ;;
    clang) bash scripts/check_clang.sh ;;
    fuzz:*) bash scripts/fuzz.sh "${step#fuzz:}" ;;
    asan) bash scripts/sanitize.sh asan ;;
    tsan) bash scripts/sanitize.sh tsan ;;
    manylinux)
      manylinux_x86
      bash scripts/linux_wheels.sh manylinux aarch64
      ;;
    musllinux)
      bash scripts/setup.sh zig
      bash scripts/linux_wheels.sh musllinux x86_64 aarch64
      ;;
    release)
      bash scripts/setup.sh zig linux-roots arm64
      manylinux_x86
      bash scripts/linux_wheels.sh manylinux aarch64
      bash scripts/linux_wheels.sh musllinux x86_64
      bash scripts/linux_roots.sh --probe build/manylinux-x86_64 bullseye dist/manylinux
      bash scripts/linux_roots.sh --probe build/musllinux-x86_64 musl dist/musllinux
      bash scripts/arm64.sh --full
      ;;
    windows)
      bash scripts/setup.sh windows
      bash scripts/windows.sh
      ;;
    freethreaded)
      bash scripts/setup.sh freethreaded
      bash scripts/freethreaded.sh
      build
      bash scripts/abi3t.sh
      bash scripts/setup.sh debian-pythons
      bash scripts/debian_pythons.sh --probe dist/abi3t/probe dist/abi3t/portable 3.15
      ;;
  esac
  timings+=("$(printf '%-13s %5d s' "${step%%:*}" $(($(date +%s) - start)))")
done
echo "=== test: passed ==="
printf '  %s\n' "${timings[@]}"
