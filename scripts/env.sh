# Sourced by the other scripts: the interpreter that builds the module and the
# directory its tools live in.
#   $PYTHON given: that interpreter (and the tools installed beside it).
#   otherwise:     the project's own virtual environment, .venv (setup.sh makes it).
# Every tool (pip, cmake, ctest, ninja) is called from the environment that
# installed it, never from whatever PATH happens to offer.
VC_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
if [ -n "${PYTHON:-}" ]; then
  PY=$PYTHON
else
  PY=$VC_ROOT/.venv/bin/python
fi
if "$PY" -c '' 2>/dev/null; then
  VC_BIN=$("$PY" -c 'import sysconfig; print(sysconfig.get_path("scripts"))')
  # scikit-build-core looks for cmake and ninja on PATH: let it find these ones.
  PATH=$VC_BIN:$PATH
fi

# The test dependencies, one per line: pyproject's `test` extra, the one list.
vc_test_requirements() {
  "$PY" -c '
import tomllib
with open("'"$VC_ROOT"'/pyproject.toml", "rb") as f:
    print("\n".join(tomllib.load(f)["project"]["optional-dependencies"]["test"]))'
}

# The build directory of the wheel in dist/ (or in the directory given; pyproject:
# build/<wheel tag>), which holds the C++ tests and the probe module after
# `build_wheel.sh --tests`.
vc_wheel_build_dir() {
  local wheel tag
  wheel=$(basename "$(ls "${1:-$VC_ROOT/dist}"/vellumcrest_core-*.whl)")
  tag=${wheel#vellumcrest_core-*-}
  tag=${tag%.whl}
  if [ ! -f "$VC_ROOT/build/$tag/CTestTestfile.cmake" ]; then
    echo "no C++ tests in build/$tag: run scripts/build_wheel.sh --tests" >&2
    return 1
  fi
  echo "$VC_ROOT/build/$tag"
}
