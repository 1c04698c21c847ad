#!/usr/bin/env bash
# The Windows x86-64 wheel, cross-built here with zig and checked under wine:
#   1. the libraries, static, for x86_64-windows-gnu (scripts/cross_deps.sh; cached);
#   2. CPython 3.11's headers (Include/ and PC/pyconfig.h) from Debian 12's source of
#      python3.11, python3.dll's import library made from CPython's list of the
#      stable ABI (tools/stable_abi.py; zig's dlltool) and the source of a stand-in
#      python3.dll exporting exactly that list (cached);
#   3. the wheel, vellumcrest_core-<version>-cp311-abi3-win_amd64.whl in dist/windows/,
#      with the C++ tests in its build directory (build/cp311-abi3-win_amd64);
#   4. the import audit of the wheel's module (tools/audit_pyd.py), and pip's own
#      tag logic accepting the wheel for CPython 3.12 on win_amd64;
#   5. CTest under wine, in a wine prefix made fresh for the run in the build
#      directory: the C++ tests, the thread tests, and the module loaded against the
#      stand-in python3.dll (every import resolves, the static initialisers run).
# Not checked here: the Python suite under a real Windows CPython (none can be
# fetched here); docs/RELEASING.md has the plan.
#
#   bash scripts/setup.sh windows && bash scripts/windows.sh
# The first run builds the libraries (mostly ICU) and zig's libc++ for the target;
# later runs find them in the cache (scripts/zig_env.sh: VC_CACHE).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/zig_env.sh
source scripts/lib/deb_source.sh
target=x86_64-windows-gnu
tag=cp311-abi3-win_amd64
build_dir=build/$tag
dist=dist/windows
started=$SECONDS
timings=()
cpu_seconds() {  # cpu_total: user and system seconds of this shell's finished children
  local times_file
  times_file=$(mktemp)
  times >"$times_file"  # (this shell's own `times`: in a pipe it would be another shell's)
  cpu_total=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] }
                             printf "%d\n", t }' "$times_file")
  rm -f "$times_file"
}
step() {  # label, then a command and its arguments
  local label=$1 t=$SECONDS cpu
  shift
  cpu_seconds; cpu=$cpu_total
  echo "== windows: $label"
  "$@"
  cpu_seconds
  timings+=("$(printf '%-44s %5d s (%d s of CPU)' "$label" $((SECONDS - t)) $((cpu_total - cpu)))")
}

deps_ready() {
  deps=$(bash scripts/cross_deps.sh "$target" | tail -1)
}

# CPython's side of the module's boundary, from Debian 12's python3.11 (the oldest
# version the abi3 wheel serves): the headers, the list of the stable ABI and the files
# built from it.
py_source=3.11.2-6+deb12u8
py_recipe=1
python_ready() {
  py_sdk=$VC_CACHE/cpython-${py_source%%-*}-windows-zig$VC_ZIG_VERSION
  local key="python3.11 $py_source; recipe $py_recipe"
  [ "$(cat "$py_sdk/.vc-built-from" 2>/dev/null)" = "$key" ] && return 0
  local work=$py_sdk.build tools
  rm -rf "$work" "$py_sdk"
  mkdir -p "$py_sdk/include"
  DEB_SOURCE_UNPACK=0 deb_source "$work" bookworm "python3.11=$py_source"
  local top=Python-${py_source%%-*}
  tar -xzf "$work"/src/python3.11_*.orig.tar.gz -C "$work" \
    "$top/Include" "$top/PC/pyconfig.h" "$top/PC/python3dll.c" "$top/Misc/stable_abi.toml" "$top/LICENSE"
  cp -r "$work/$top/Include/." "$py_sdk/include/"
  cp "$work/$top/PC/pyconfig.h" "$py_sdk/include/"
  cp "$work/$top/LICENSE" "$py_sdk/LICENSE"
  "$PY" tools/stable_abi.py names "$work/$top" >"$py_sdk/stable_abi.txt"
  "$PY" tools/stable_abi.py def "$work/$top" "$py_sdk/python3.def"
  "$PY" tools/stable_abi.py standin "$work/$top" "$py_sdk/python3_standin.cpp"
  tools=$(vc_zig_tools "$target")
  "$tools/dlltool" -m i386:x86-64 -d "$py_sdk/python3.def" -l "$py_sdk/libpython3.a"
  echo "$key" >"$py_sdk/.vc-built-from"
  rm -rf "$work"
  echo "windows: python3.dll's stable ABI: $(wc -l <"$py_sdk/stable_abi.txt") names"
}

# The wheel, by scikit-build-core as every other wheel of the project, with the
# toolchain file and the wheel's platform given from outside (as arm64.sh does).
build_wheel() {
  rm -rf "$dist" "$build_dir/wineprefix" "$build_dir/wineprefix.lock"
  # A library rebuilt since the last configure: CMake asks pkg-config again (it
  # keeps the flags it found in its cache otherwise).
  if [ -f "$build_dir/CMakeCache.txt" ] &&
    [ -n "$(find "$deps" -maxdepth 1 -name '.vc-*' -newer "$build_dir/CMakeCache.txt")" ]; then
    rm -f "$build_dir/CMakeCache.txt"
  fi
  VC_ZIG_TARGET=$target VC_DEPS_PREFIX=$deps CMAKE_TOOLCHAIN_FILE=$PWD/cmake/zig.cmake \
    _PYTHON_HOST_PLATFORM=win-amd64 WINEPREFIX=$PWD/$build_dir/wineprefix CMAKE_BUILD_PARALLEL_LEVEL=2 \
    nice "$PY" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w "$dist" \
    --config-settings=cmake.define.VC_BUILD_TESTS=ON --config-settings=cmake.define.VC_WINDOWS_PYTHON="$py_sdk" .
  wheel=$(ls "$dist"/vellumcrest_core-*-$tag.whl)
}

audit() {
  "$PY" tools/audit_pyd.py "$wheel" "$py_sdk/stable_abi.txt"
  # pip's own tag logic: the wheel installs for CPython 3.12 on 64-bit Windows.
  local tmp
  tmp=$(mktemp -d)
  "$PY" -m pip install -q --disable-pip-version-check --dry-run --no-deps --ignore-installed \
    --platform win_amd64 --python-version 3.12 --only-binary=:all: --target "$tmp" "$wheel"
  rmdir "$tmp"
  echo "windows: pip accepts $(basename "$wheel") for CPython 3.12 on win_amd64"
}

ctest_under_wine() {
  # The prefix first, on its own (wineboot), then the tests two at a time.
  WINEPREFIX=$PWD/$build_dir/wineprefix bash scripts/wine_run.sh cmd /c exit
  WINEPREFIX=$PWD/$build_dir/wineprefix "$VC_BIN/ctest" --test-dir "$build_dir" -j2 --output-on-failure --no-tests=error
  WINEPREFIX=$PWD/$build_dir/wineprefix /usr/lib/wine/wineserver -k 2>/dev/null || true
}

echo "windows: $(git rev-parse --short HEAD 2>/dev/null || echo '?'), zig $VC_ZIG_VERSION, target $target"
step "libraries (scripts/cross_deps.sh)" deps_ready
step "CPython headers, python3.dll import library" python_ready
step "the wheel and the C++ tests" build_wheel
step "import audit, pip's tag check" audit
step "CTest under wine" ctest_under_wine
echo "windows: $wheel ($(du -k "$wheel" | cut -f1) KiB)"
printf '  %s\n' "${timings[@]}"
echo "windows: passed in $((SECONDS - started)) s"
