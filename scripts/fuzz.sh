#!/usr/bin/env bash
# Coverage-guided fuzzing of every reader of outside text and bytes (fuzz/*.cpp), with
# libFuzzer under ASan and UBSan (clang).
#   scripts/fuzz.sh [SECONDS] [TARGET...]
# runs each target (default: all; a target is a file name in fuzz/, e.g. json) for SECONDS
# (default 10) on one core, starting from the checked-in seeds in fuzz/corpus/<target>/;
# inputs that reach new code collect in build/fuzz/corpus/<target>/, and an input that
# crashes or breaks a property is saved in build/fuzz/artifacts/ and fails the run.
#   CLANGXX     the clang++ to use (default: the one scripts/clang.sh chooses)
#   FUZZ_FLAGS  more libFuzzer flags (e.g. "-max_len=65536")
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
seconds=${1:-10}
shift || true
source scripts/clang.sh
vc_clang
export CLANGXX PY
build=build/fuzz   # CMakePresets.json: fuzz
"$VC_BIN/cmake" --preset fuzz >/dev/null
"$VC_BIN/cmake" --build --preset fuzz -j 2

targets=("$@")
if ((${#targets[@]} == 0)); then
  for f in fuzz/*.cpp; do targets+=("$(basename "$f" .cpp)"); done
fi
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$build/artifacts"
printf '%-14s %12s %8s %8s %8s\n' target execs exec/s cov ft
for t in "${targets[@]}"; do
  [ -x "$build/fuzz_$t" ] || { echo "fuzz: no target $t" >&2; exit 1; }
  mkdir -p "$build/corpus/$t"
  log="$build/$t.log"
  seeds=("fuzz/corpus/$t")
  extra=()
  if [ "$t" = surface ]; then  # seeded from the known-answer vectors, written afresh
    "$PY" fuzz/surface_seeds.py "$build/surface-seeds"
    seeds=("$build/surface-seeds/seeds")
    extra=(-dict="$build/surface-seeds/surface.dict")
  fi
  if ! "$build/fuzz_$t" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 "${extra[@]}" \
      -artifact_prefix="$build/artifacts/$t-" ${FUZZ_FLAGS:-} "$build/corpus/$t" "${seeds[@]}" >"$log" 2>&1; then
    tail -n 60 "$log" >&2
    echo "fuzz: $t failed; the input is in $build/artifacts/ (log: $log)" >&2
    exit 1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  cov=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/.*cov: \([0-9]*\).*/\1/p')
  ft=$(grep -E '^#[0-9]+' "$log" | tail -n 1 | sed -n 's/.*ft: \([0-9]*\).*/\1/p')
  printf '%-14s %12s %8s %8s %8s\n' "$t" "$execs" "$rate" "${cov:-?}" "${ft:-?}"
done
