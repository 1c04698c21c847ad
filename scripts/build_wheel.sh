#!/usr/bin/env bash
# Builds the abi3 wheel into dist/ and installs it into the build interpreter
# (.venv, or $PYTHON when given). Run setup.sh first. The build directory,
# build/<wheel tag>/, is kept, so a second run compiles only what changed.
# A free-threaded $PYTHON (3.13t) gets its own cp313t wheel instead (scripts/freethreaded.sh).
#   VC_DIST     the directory instead of dist/
#
#   --tests     also builds the C++ tests and the test-only probe module in the same
#               build directory (scripts/test_cpp.sh runs them): one build for both
#   --portable  also makes the self-contained manylinux wheel in dist/portable/
#               (scripts/repair_wheel.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
portable=0
tests=OFF
for arg in "$@"; do
  case $arg in
    --portable) portable=1 ;;
    --tests) tests=ON ;;
    *) echo "build_wheel: unknown option $arg" >&2; exit 2 ;;
  esac
done

dist=${VC_DIST:-dist}
rm -f "$dist"/vellumcrest_core-*.whl
"$PY" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w "$dist" \
  --config-settings=cmake.define.VC_BUILD_TESTS=$tests .
"$PY" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$dist"/vellumcrest_core-*.whl
((portable)) || exit 0

work=build/portable
[ -n "${VC_DIST:-}" ] && work=$dist/icu-data
bash scripts/repair_wheel.sh "$dist"/vellumcrest_core-*.whl "$dist/portable" "$work"
