#!/usr/bin/env bash
# Builds bench/check_cr_math.cpp against MPFR (libmpfr-dev) twice, as shipped and with
# the quick stage's error test shrunk sixteenfold, and runs both: COUNT arguments per
# range (default 10^7). Prints the agreement figures of docs/PERFORMANCE.md.
set -euo pipefail
cd "$(dirname "$0")/.."
count="${1:-10000000}"
out="build/check_cr_math"
mkdir -p "$out"
flags=(-std=c++23 -O2 -ffp-contract=off -Isrc)
g++ "${flags[@]}" bench/check_cr_math.cpp src/util/cr_math.cpp -lmpfr -lgmp -o "$out/check"
g++ "${flags[@]}" -DVC_CR_MATH_TEST_SCALE=0.0625 bench/check_cr_math.cpp src/util/cr_math.cpp -lmpfr -lgmp \
  -o "$out/check_margin"
echo "== as shipped"
"$out/check" "$count"
echo "== error test shrunk sixteenfold"
"$out/check_margin" "$count"
