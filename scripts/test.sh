#!/usr/bin/env bash
# Every test on a fresh machine: builds the wheel once, runs the C++ tests
# (CTest), then the Python tests under 3.11 and, where present, 3.12 with the
# same abi3 binary.
set -euo pipefail
cd "$(dirname "$0")/.."
PY=${PYTHON:-python3}
bash scripts/setup.sh
bash scripts/build_wheel.sh
wheel=$(ls dist/vellumcrest_core-*.whl)
"$PY" -m pip install -q "${wheel}[test]"
"$PY" -m ruff check -q tests bench

# C++ tests and the test-only probe module (same frame code, never shipped).
cmake -S . -B build/tests -G Ninja -DVC_BUILD_TESTS=ON -DVC_BUILD_MODULE=OFF -DPython_EXECUTABLE="$(command -v "$PY")" >/dev/null
cmake --build build/tests -j 2
ctest --test-dir build/tests --output-on-failure
export VC_PROBE_DIR="$PWD/build/tests"

# pytest from outside the source tree so the installed wheel is what gets imported.
run_pytest() {
  local py=$1
  (cd tests && "$py" -m pytest -q -p no:cacheprovider .)
}
run_pytest "$PY"

py312=""
if command -v pyenv >/dev/null 2>&1; then
  v=$(pyenv versions --bare 2>/dev/null | grep -E '^3\.12(\.[0-9]+)?$' | tail -n 1 || true)
  [ -n "$v" ] && py312="$(pyenv root)/versions/$v/bin/python3.12"
fi
[ -z "$py312" ] && command -v python3.12 >/dev/null 2>&1 && py312=$(command -v python3.12)
if [ -n "$py312" ] && [ -x "$py312" ]; then
  echo "== CPython 3.12, same abi3 wheel =="
  "$py312" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
  "$py312" -m pip install -q --disable-pip-version-check "${wheel}[test]"
  run_pytest "$py312"
else
  echo "== no CPython 3.12 on this machine: skipped the 3.12 run =="
fi
