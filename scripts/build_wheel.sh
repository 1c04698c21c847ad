#!/usr/bin/env bash
# Builds the abi3 wheel into dist/ and installs it into the build interpreter
# (.venv, or $PYTHON when given). Run setup.sh first.
#
#   --portable  also makes the self-contained manylinux wheel in dist/portable/
#               (scripts/repair_wheel.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
portable=0
[ "${1:-}" = --portable ] && portable=1

rm -f dist/vellumcrest_core-*.whl
"$PY" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w dist .
"$PY" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps dist/vellumcrest_core-*.whl
((portable)) || exit 0

bash scripts/repair_wheel.sh dist/vellumcrest_core-*.whl dist/portable build/portable
