#!/usr/bin/env bash
# Builds the abi3 wheel into dist/ and installs it into the given interpreter.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
rm -f dist/vellumcrest_core-*.whl
"$PY" -m pip wheel -q --no-build-isolation --no-deps -w dist . 
"$PY" -m pip install -q --force-reinstall --no-deps dist/vellumcrest_core-*.whl
