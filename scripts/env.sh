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
