#!/usr/bin/env bash
# The free-threaded step: a CPython built with --disable-gil (3.13t), the module's
# cpXYt wheel (the version-specific API: the limited API does not exist there),
# repaired by auditwheel, then the Python suite and the thread stress test with the
# GIL off. Run `bash scripts/setup.sh freethreaded` first (the feature word adds what
# building the interpreter needs).
#
# The interpreter comes from scripts/cpython.sh: built once from Debian's source and
# kept in /var/cache/vellumcrest (CI keeps that directory between runs).
#   VC_FT_VERSION  the free-threaded CPython (default 3.13t: the one whose source
#                  Debian's archive serves here; see docs/RELEASING.md for 3.14t/3.15t)
#   VC_FT_ONLY=interpreter  stop after the interpreter is there
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
ft_version=${VC_FT_VERSION:-3.13t}
started=$SECONDS

# 1. The interpreter, unless the cache has it.
ft_python=$(bash scripts/cpython.sh "$ft_version" | tail -1)
"$ft_python" -c 'import sys, sysconfig
assert sysconfig.get_config_var("Py_GIL_DISABLED") == 1, "not a free-threaded build"
print("freethreaded:", sys.version.split()[0], "free-threaded, GIL enabled at start:", sys._is_gil_enabled())'
[ "${VC_FT_ONLY:-}" = interpreter ] && exit 0

# 2. The build environment (its tools beside the free-threaded interpreter), and the
#    wheel: scikit-build-core makes the cpXYt wheel there (no abi3 for a
#    free-threaded interpreter), then auditwheel the self-contained one.
out=build/freethreaded
venv=$out/venv
# (made again when the interpreter it was made from is gone or another)
if ! grep -qx "home = $(dirname "$ft_python")" "$venv/pyvenv.cfg" 2>/dev/null || ! "$venv/bin/python" -c ''; then
  rm -rf "$venv"
  "$ft_python" -m venv "$venv"
fi
PYTHON=$PWD/$venv/bin/python bash scripts/setup.sh
# The C++ tests and the probe module (the frame tests need it) come from the same
# build, in the wheel's build directory.
PYTHON=$PWD/$venv/bin/python VC_DIST=$out/dist bash scripts/build_wheel.sh --tests --portable
wheel=$(ls "$PWD/$out"/dist/portable/vellumcrest_core-*.whl)
tag=cp${ft_version%t}
tag=${tag/./}
case $(basename "$wheel") in
  *-$tag-${tag}t-manylinux*) ;;
  *) echo "freethreaded: expected a $tag-${tag}t manylinux wheel, got $(basename "$wheel")" >&2; exit 1 ;;
esac
probe_dir=$(vc_wheel_build_dir "$out/dist")
built=$SECONDS

# 3. A fresh environment with the repaired wheel and the test oracles. Some oracles
#    have no free-threaded build (no cpXYt wheel, and their sources do not build
#    there); those alone may fail to install, and the tests that need them skip with
#    that reason (tests/conftest.py).
tvenv=$out/test-venv
rm -rf "$tvenv"
"$ft_python" -m venv "$tvenv"
T=$PWD/$tvenv/bin/python
"$T" -m pip install -q --disable-pip-version-check "$wheel"
may_lack=" pynacl eth-account eth-keys eth-abi eth-utils mypy "
extras=$(vc_test_requirements)
# --prefer-binary: a release with a wheel for this interpreter rather than a newer
# sdist that needs more than a C compiler (hypothesis's native part needs Rust).
# The oracles that may lack a build take wheels only: without a cpXYt wheel of
# theirs or of a dependency they fail at once, instead of pip trying every release.
missing=()
for req in $extras; do
  only=()
  [[ $may_lack == *" $req "* ]] && only=(--only-binary=:all:)
  if ! "$T" -m pip install -q --disable-pip-version-check --prefer-binary "${only[@]}" "$req" >"$out/pip-$req.log" 2>&1; then
    if [[ $may_lack == *" $req "* ]]; then
      missing+=("$req")
    else
      tail -20 "$out/pip-$req.log" >&2
      echo "freethreaded: $req does not install on the free-threaded interpreter" >&2
      exit 1
    fi
  fi
done
((${#missing[@]})) && echo "freethreaded: no free-threaded build of ${missing[*]}: the tests that need them skip"

# 4. The module keeps the GIL off, then the suite and the thread stress test with the
#    GIL off (a module that needed it would turn it back on at import, with a warning
#    that -W error turns into a failure).
"$T" -W error -c 'import sys, vellumcrest_core
assert sys._is_gil_enabled() is False, "importing the module enabled the GIL"
print("freethreaded: vellumcrest_core", vellumcrest_core.__version__, "imported; the GIL stays off")'
# protobuf's C extension may not declare itself free-threading safe: its pure-Python
# implementation serves as the oracle here.
export VC_PROBE_DIR=$probe_dir VC_REQUIRE_PROBE=1 PROTOCOL_BUFFERS_PYTHON_IMPLEMENTATION=python
(cd tests && "$T" -m pytest -q -rs -p no:cacheprovider -W error::RuntimeWarning $(vc_pytest_jobs) .)
(cd tests && VC_STRESS_SECONDS=${VC_STRESS_SECONDS:-10} "$T" -m pytest -q -p no:cacheprovider -W error::RuntimeWarning test_threads.py)
echo "freethreaded: passed (wheel $(basename "$wheel"); $((built - started)) s to build, $((SECONDS - built)) s to test)"
