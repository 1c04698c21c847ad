# Sourced by the scripts that cross-build with zig (scripts/cross_deps.sh,
# scripts/windows.sh): where zig lives and the per-target tool wrappers.
#
# zig comes from PyPI (the `ziglang` package: clang, lld, libc++ and the C runtimes
# of many targets in one download) into a tool environment of its own, outside the
# checkout and keyed by version, so every checkout and CI run shares it and the
# libraries zig builds once per target (its global cache, beside it):
#   $VC_ZIG_HOME/venv    the environment (bash scripts/setup.sh zig makes it)
#   $VC_ZIG_HOME/cache   zig's global cache (libc++ and the C runtime per target)
#   $VC_ZIG_HOME/bin/T/  cc, c++, ar, ranlib, dlltool for zig target T
#                        (vc_zig_tools T makes them)
# VC_CACHE (default /var/cache/vellumcrest when it can be written, else
# build/cache in the checkout) is the root of every cache of the project.
VC_ZIG_VERSION=0.17.1
if [ -z "${VC_CACHE:-}" ]; then
  if mkdir -p /var/cache/vellumcrest 2>/dev/null && [ -w /var/cache/vellumcrest ]; then
    VC_CACHE=/var/cache/vellumcrest
  else
    VC_CACHE=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/cache
  fi
fi
VC_ZIG_HOME=$VC_CACHE/zig-$VC_ZIG_VERSION

# The zig executable of the tool environment (empty when it is not installed).
vc_zig() {
  local py=$VC_ZIG_HOME/venv/bin/python
  [ -x "$py" ] || return 0
  "$py" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))' 2>/dev/null || true
}

# Writes the wrappers for zig target $1 (e.g. x86_64-windows-gnu,
# x86_64-linux-gnu.2.28) and prints their directory. Build systems that expect a
# compiler named by one path (CMake, make, configure) get one.
vc_zig_tools() {
  local target=${1:?vc_zig_tools TARGET} zig dir tool
  zig=$(vc_zig)
  [ -n "$zig" ] || { echo "zig $VC_ZIG_VERSION is not installed: bash scripts/setup.sh zig" >&2; return 1; }
  dir=$VC_ZIG_HOME/bin/$target
  mkdir -p "$dir"
  # `-c x.cpp` without -o: zig names the object x.obj for Windows, where makefiles
  # (Crypto++'s) expect x.o as from gcc or clang; the compilers name it so.
  local name_object='compile=0 named=0 src=
for a in "$@"; do
  case $a in
    -c) compile=1 ;;
    -o) named=1 ;;
    *.c | *.cc | *.cpp | *.cxx | *.S | *.s) src=$a ;;
  esac
done
if [ $compile = 1 ] && [ $named = 0 ] && [ -n "$src" ]; then
  obj=${src##*/}
  set -- "$@" -o "${obj%.*}.o"
fi'
  # For 64-bit ARM, gcc's -march=armv8[.N]-a[+feature...] (Crypto++'s makefile asks
  # for the instruction sets of its ARM files so) is zig's -mcpu=generic[+feature...]:
  # zig takes -march for a CPU's name.
  local arm_march=''
  case $target in
    aarch64-*) arm_march='n=$#
for a in "$@"; do
  case $a in -march=armv8*) a="-mcpu=generic${a#-march=armv8*-a}" ;; esac
  set -- "$@" "$a"
done
shift $n' ;;
  esac
  for tool in cc c++ ar ranlib dlltool; do
    {
      echo '#!/bin/sh'
      echo "export ZIG_GLOBAL_CACHE_DIR=\${ZIG_GLOBAL_CACHE_DIR:-$VC_ZIG_HOME/cache}"
      case $tool in
        cc | c++) echo "$name_object" && echo "$arm_march" && echo "exec $zig $tool -target $target \"\$@\"" ;;
        *) echo "exec $zig $tool \"\$@\"" ;;
      esac
    } >"$dir/$tool.part"
    chmod +x "$dir/$tool.part" && mv "$dir/$tool.part" "$dir/$tool"
  done
  echo "$dir"
}
