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

# pytest's options that spread the suite over the cores (pytest-xdist, a test extra):
# a worker per core, or VC_TEST_JOBS of them (1: the suite in one process).
vc_pytest_jobs() {
  local n=${VC_TEST_JOBS:-$(nproc 2>/dev/null || echo 1)}
  if ((n > 1)); then echo "-n $n"; fi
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

# Every compile of a build (the project's, the libraries' built once per target) goes
# through ccache when the machine has it (setup.sh installs it): a new checkout, as
# CI's, rebuilds from its cache what did not change. The cache lives beside the
# project's other caches (/var/cache/vellumcrest when it can be written); paths in
# the checkout are hashed relative to it, and a compiler by its content (zig's
# wrappers are rewritten on every run).
if [ -z "${VC_NO_CCACHE:-}" ] && command -v ccache >/dev/null; then
  if [ -z "${CCACHE_DIR:-}" ]; then
    if mkdir -p /var/cache/vellumcrest/ccache 2>/dev/null && [ -w /var/cache/vellumcrest/ccache ]; then
      CCACHE_DIR=/var/cache/vellumcrest/ccache
    else
      CCACHE_DIR=$VC_ROOT/build/cache/ccache
    fi
  fi
  export CCACHE_DIR CCACHE_BASEDIR=$VC_ROOT CCACHE_COMPILERCHECK=content CCACHE_NOHASHDIR=1
  export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-6G}
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
fi
