# Sourced by every script that builds with clang (the clang build, fuzzing, the
# sanitizer runs): the one place that chooses the second compiler.
#
#   vc_clang            sets CLANGXX to the clang++ to use, or fails with a message
#   vc_sanitizer_runtime NAME   prints the path of clang's runtime library NAME
#                       (asan, tsan, ubsan_standalone) for the chosen CLANGXX
#
# The choice: $CLANGXX when given, else the newest clang++ on the machine whose
# version is at least VC_CLANG_MIN. When there is none, `scripts/setup.sh clang`
# installs one (as root) or names the package to install and stops.
#
# Why 16: the ThreadSanitizer runtimes of clang 14 and 15 crash every process they
# are loaded into on these machines (Debian 12, kernel 6.18): LD_PRELOAD of clang 14's
# or 15's libclang_rt.tsan-x86_64.so into `python3 -c pass`, or even `/bin/true`, ends
# in a segmentation fault before main, with or without address randomisation
# (setarch -R). clang 16's runtime runs there. (Their ASan runtimes start; tried
# 2026-12.) A preinstalled old clang (Debian 12's default `clang` is 14) is therefore
# never used, not even for the plain clang build: one clang for every clang step.
VC_CLANG_MIN=16

# The major version of a clang++ binary, or nothing if it is not one.
vc_clang_version() {
  "$1" --version 2>/dev/null | sed -n 's/.*clang version \([0-9][0-9]*\)\..*/\1/p' | head -n 1
}

# Every clang++ on the machine, newest first: clang++-N on PATH, LLVM's own
# directories, and the unversioned clang++.
vc_clang_candidates() {
  local c v
  {
    for c in $(compgen -c clang++- | sort -u) /usr/lib/llvm-*/bin/clang++ $(command -v clang++ || true); do
      c=$(command -v "$c" 2>/dev/null) || continue
      v=$(vc_clang_version "$c")
      [ -n "$v" ] && echo "$v $c"
    done
  } | sort -k1,1nr -u | awk '!seen[$1]++ { print }'
}

# The newest clang++ of at least VC_CLANG_MIN that has its sanitizer runtimes.
vc_clang_usable() {
  local v c
  while read -r v c; do
    if ((v >= VC_CLANG_MIN)) && CLANGXX=$c vc_sanitizer_runtime asan >/dev/null 2>&1; then
      echo "$c"
      return 0
    fi
  done < <(vc_clang_candidates)
}

vc_clang() {
  local v
  if [ -n "${CLANGXX:-}" ]; then
    v=$(vc_clang_version "$CLANGXX")
    if [ -z "$v" ]; then
      echo "clang: CLANGXX=$CLANGXX is not a clang++" >&2
      return 1
    fi
    if ((v < VC_CLANG_MIN)); then
      echo "clang: CLANGXX=$CLANGXX is clang $v; the sanitizer runtimes need clang $VC_CLANG_MIN or newer" >&2
      return 1
    fi
    return 0
  fi
  local best
  best=$(vc_clang_usable)
  if [ -z "$best" ]; then
    bash "$VC_ROOT/scripts/setup.sh" clang || return 1
    best=$(vc_clang_usable)
  fi
  if [ -z "$best" ]; then
    echo "clang: no clang++ $VC_CLANG_MIN or newer after set-up" >&2
    return 1
  fi
  CLANGXX=$best
  echo "clang: $CLANGXX (clang $(vc_clang_version "$CLANGXX"))" >&2
}

# clang keeps its runtimes either per target (lib/<triple>/libclang_rt.NAME.so,
# clang 19 on Debian 13) or in one directory with the architecture in the name
# (lib/linux/libclang_rt.NAME-x86_64.so, clang 16 on Debian 12): ask the compiler
# where, and try both names.
vc_sanitizer_runtime() {
  local name=$1 arch dir f
  arch=$("$CLANGXX" -dumpmachine | cut -d- -f1)
  dir=$("$CLANGXX" -print-runtime-dir)
  for f in "$dir/libclang_rt.$name.so" "$dir/libclang_rt.$name-$arch.so" \
           "$("$CLANGXX" -print-file-name="libclang_rt.$name-$arch.so")" \
           "$("$CLANGXX" -print-file-name="libclang_rt.$name.so")"; do
    if [ -f "$f" ]; then
      echo "$f"
      return 0
    fi
  done
  echo "clang: no $name runtime for $CLANGXX (looked in $dir)" >&2
  return 1
}
