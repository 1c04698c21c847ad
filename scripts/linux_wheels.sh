#!/usr/bin/env bash
# The Linux wheels, cross-built here with zig for the oldest C libraries the wheel
# tags promise, and checked with the C++ tests and every known-answer vector:
#   manylinux   glibc 2.28 (zig target <arch>-linux-gnu.2.28): manylinux_2_28_<arch>
#   musllinux   musl (zig target <arch>-linux-musl):           musllinux_1_2_<arch>
# for x86-64 and aarch64. libc++, Crypto++, libsecp256k1 and ICU (its data cut to
# what the module loads) are linked statically: the module needs the C library and
# nothing else, so every wheel carries the same library versions and computes the
# same bytes. For each architecture:
#   1. the libraries for the target (scripts/cross_deps.sh; built once, then cached);
#   2. the wheel by scikit-build-core, with the C++ tests, in build/<kind>-<arch>/;
#   3. the tag (`wheel tags`: nothing to graft) into dist/<kind>/, then the audit
#      (tools/audit_linux_wheel.py): auditwheel show agrees with the tag, the module
#      needs only the C library (and, for glibc, nothing newer than GLIBC_2.28), and
#      exports only its init function;
#   4. CTest through the target's runner (scripts/lib/target_runtime.sh: natively,
#      through musl's loader, or under qemu with Debian's arm64 C library): the C++
#      tests, the thread tests and every known-answer vector through vc_call.
# The Python suite with the x86-64 wheels runs in roots of old systems
# (scripts/linux_roots.sh).
#
#   bash scripts/setup.sh zig && bash scripts/linux_wheels.sh KIND [ARCH...]
#     KIND   manylinux | musllinux
#     ARCH   x86_64 | aarch64 (default: both)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/zig_env.sh
source scripts/lib/deb_source.sh
source scripts/lib/target_runtime.sh
kind=${1:-}
shift || true
case $kind in
  manylinux) plat_prefix=manylinux_2_28 zig_libc=gnu.2.28 ;;
  musllinux) plat_prefix=musllinux_1_2 zig_libc=musl ;;
  *) echo "usage: linux_wheels.sh manylinux|musllinux [x86_64|aarch64]..." >&2; exit 2 ;;
esac
arches=("$@")
((${#arches[@]})) || arches=(x86_64 aarch64)
dist=dist/$kind
started=$SECONDS
timings=()
step() {  # label, then a command and its arguments
  local label=$1 t=$SECONDS
  shift
  echo "== $kind: $label"
  "$@"
  timings+=("$(printf '%-52s %5d s' "$label" $((SECONDS - t)))")
}

deps_ready() {
  deps=$(bash scripts/cross_deps.sh "$target" | tail -1)
}

build_wheel() {
  rm -rf "$raw" && mkdir -p "$dist"
  rm -f "$dist"/vellumcrest_core-*"_$arch.whl"
  # A library rebuilt since the last configure: CMake asks pkg-config again.
  if [ -f "$build_dir/CMakeCache.txt" ] &&
    [ -n "$(find "$deps" -maxdepth 1 -name '.vc-*' -newer "$build_dir/CMakeCache.txt")" ]; then
    rm -f "$build_dir/CMakeCache.txt"
  fi
  # The build machine's CPython 3.11 gives the headers: the limited API's are the
  # same for every 64-bit Linux.
  VC_ZIG_TARGET=$target VC_DEPS_PREFIX=$deps VC_TARGET_RUN=$runner CMAKE_TOOLCHAIN_FILE=$PWD/cmake/zig.cmake \
    _PYTHON_HOST_PLATFORM=linux-$arch CMAKE_BUILD_PARALLEL_LEVEL=2 \
    nice "$PY" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w "$raw" \
    --config-settings=build-dir="$build_dir" --config-settings=cmake.define.VC_BUILD_TESTS=ON .
}

tag_and_audit() {
  # Nothing to graft (every library is linked in), so the wheel only gets its tag:
  # `wheel tags` renames it and rewrites its WHEEL file (auditwheel repair would do
  # the same, but only for the machine's own architecture). The audit then has
  # auditwheel show agree with the tag.
  "$VC_BIN/wheel" tags --remove --platform-tag "$plat" "$raw"/vellumcrest_core-*.whl >/dev/null
  mv "$raw"/vellumcrest_core-*"$plat".whl "$dist/"
  wheel=$(ls "$dist"/vellumcrest_core-*"$plat".whl)
  "$PY" tools/audit_linux_wheel.py "$wheel" "$plat" $(vc_target_libdir "$target")
}

run_ctest() {
  "$VC_BIN/ctest" --test-dir "$build_dir" -j2 --output-on-failure --no-tests=error
}

echo "$kind: $(git rev-parse --short HEAD 2>/dev/null || echo '?'), zig $VC_ZIG_VERSION, ${arches[*]}"
for arch in "${arches[@]}"; do
  case $arch in x86_64 | aarch64) ;; *) echo "linux_wheels: unknown architecture $arch" >&2; exit 2 ;; esac
  target=$arch-linux-$zig_libc
  plat=${plat_prefix}_$arch
  build_dir=build/$kind-$arch
  raw=$build_dir/raw-wheel
  step "$arch: runner (scripts/lib/target_runtime.sh)" eval 'runner=$(vc_target_runner "$target")'
  step "$arch: libraries (scripts/cross_deps.sh $target)" deps_ready
  step "$arch: the wheel and the C++ tests" build_wheel
  step "$arch: the tag $plat, the audit" tag_and_audit
  step "$arch: CTest ${runner:+through $(basename "$(dirname "$runner")")}" run_ctest
  echo "$kind: $wheel ($(du -k "$wheel" | cut -f1) KiB)"
done
printf '  %s\n' "${timings[@]}"
echo "$kind: passed in $((SECONDS - started)) s"
