#!/usr/bin/env bash
# The Python suite against a wheel (a file, or the one wheel in a directory;
# default: the one in dist/).
#   (no option)  under the build interpreter, into which the wheel and the test
#                extras are installed (so that a subset can be run from tests/
#                while iterating)
#   --others     under every other CPython 3.11 or newer on the machine (pyenv's
#                versions, python3.N on PATH), each in a throwaway virtual environment
#   --fresh      under the build interpreter's version, in a throwaway environment
# The probe tests need the probe module from `build_wheel.sh --tests`.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
mode=build
case ${1:-} in --others | --fresh) mode=${1#--}; shift ;; esac
if [ -n "${1:-}" ]; then
  wheel=$1
  [ -d "$wheel" ] && wheel=$(ls "$wheel"/vellumcrest_core-*.whl)
  wheel=$(realpath "$wheel")
else
  wheel=$(realpath dist/vellumcrest_core-*.whl)
fi
# VC_REQUIRE_PROBE: a missing probe module fails the probe tests instead of skipping them.
export VC_PROBE_DIR=$(vc_wheel_build_dir) VC_REQUIRE_PROBE=1

version_of() {  # "3.N" for a CPython 3.11+ with the GIL, else nothing
  "$1" -c 'import sys, sysconfig
ok = sys.implementation.name == "cpython" and sys.version_info >= (3, 11) and not sysconfig.get_config_var("Py_GIL_DISABLED")
print("%d.%d" % sys.version_info[:2] if ok else "")' 2>/dev/null || true
}

if [ "$mode" = build ]; then
  "$PY" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$wheel"
  "$PY" -m pip install -q --disable-pip-version-check $(vc_test_requirements)
  echo "== CPython $(version_of "$PY") ($PY): $(basename "$wheel") =="
  (cd tests && "$PY" -m pytest -q -p no:cacheprovider $(vc_pytest_jobs) .)
  exit 0
fi

build_version=$(version_of "$PY")
candidates=()
if [ "$mode" = fresh ]; then
  candidates=("$PY")
else
  pyenv_root=$( (command -v pyenv >/dev/null && pyenv root) || echo "${PYENV_ROOT:-$HOME/.pyenv}")
  for c in "$pyenv_root"/versions/*/bin/python3.* $(type -ap python3) $(for n in $(seq 11 30); do type -ap "python3.$n"; done); do
    [[ $(basename "$c") =~ ^python3(\.[0-9]+)?$ ]] && [ -x "$c" ] && candidates+=("$c")
  done
fi

declare -A seen=()
[ "$mode" = others ] && seen[$build_version]=1
ran=()
for c in "${candidates[@]}"; do
  v=$(version_of "$c")
  [ -z "$v" ] || [ -n "${seen[$v]:-}" ] && continue
  seen[$v]=1
  echo "== CPython $v ($c): $(basename "$wheel") =="
  venv=$PWD/build/test-venvs/$v
  rm -rf "$venv"
  "$c" -m venv "$venv"
  "$venv/bin/python" -m pip install -q --disable-pip-version-check "${wheel}[test]"
  (cd tests && "$venv/bin/python" -m pytest -q -p no:cacheprovider $(vc_pytest_jobs) .)
  rm -rf "$venv"
  ran+=("$v")
done
if ((${#ran[@]})); then
  echo "== Python suite passed under CPython ${ran[*]} =="
else
  echo "== no other CPython 3.11 or newer on this machine =="
fi
