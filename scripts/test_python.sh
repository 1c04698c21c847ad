#!/usr/bin/env bash
# The Python suite against a wheel (a file, or the one wheel in a directory;
# default: the one in dist/), under every
# CPython 3.11 or newer on the machine, each in a throwaway virtual environment.
#   --once: only under the build interpreter's version
# Needs the probe module from test_cpp.sh (build/tests).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
once=0
if [ "${1:-}" = --once ]; then once=1; shift; fi
if [ -n "${1:-}" ]; then
  wheel=$1
  [ -d "$wheel" ] && wheel=$(ls "$wheel"/vellumcrest_core-*.whl)
  wheel=$(realpath "$wheel")
else
  wheel=$(realpath dist/vellumcrest_core-*.whl)
  # The build interpreter gets the test extras too, so a subset can be run with
  # (cd tests && $PY -m pytest test_foo.py) while iterating.
  "$PY" -m pip install -q --disable-pip-version-check "${wheel}[test]"
  # The house lint settings (pyproject.toml) over the Python sources.
  "$PY" -m ruff check -q tests bench
fi
# VC_REQUIRE_PROBE: a missing probe module fails the probe tests instead of skipping them.
export VC_PROBE_DIR=$PWD/build/tests VC_REQUIRE_PROBE=1

# Candidates: the build interpreter first, then pyenv's, then python3.N on PATH.
candidates=("$PY")
if ((!once)); then
  pyenv_root=$( (command -v pyenv >/dev/null && pyenv root) || echo "${PYENV_ROOT:-$HOME/.pyenv}")
  for c in "$pyenv_root"/versions/*/bin/python3.* $(type -ap python3) $(for n in $(seq 11 30); do type -ap "python3.$n"; done); do
    [[ $(basename "$c") =~ ^python3(\.[0-9]+)?$ ]] && [ -x "$c" ] && candidates+=("$c")
  done
fi

declare -A seen=()
ran=()
for c in "${candidates[@]}"; do
  v=$("$c" -c 'import sys, sysconfig
ok = sys.implementation.name == "cpython" and sys.version_info >= (3, 11) and not sysconfig.get_config_var("Py_GIL_DISABLED")
print("%d.%d" % sys.version_info[:2] if ok else "")' 2>/dev/null || true)
  [ -z "$v" ] || [ -n "${seen[$v]:-}" ] && continue
  seen[$v]=1
  echo "== CPython $v ($c): $(basename "$wheel") =="
  venv=$PWD/build/test-venvs/$v
  rm -rf "$venv"
  "$c" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check "${wheel}[test]"
  (cd tests && "$venv/bin/python" -m pytest -q -p no:cacheprovider .)
  rm -rf "$venv"
  ran+=("$v")
done
echo "== Python suite passed under CPython ${ran[*]} =="
