#!/usr/bin/env bash
# The free-threaded step: CPython 3.13 built with --disable-gil, the module's cp313t
# wheel (the version-specific API: the limited API does not exist there), repaired
# by auditwheel, then the Python suite and the thread stress test with the GIL off.
# Run `bash scripts/setup.sh freethreaded` first (the feature word adds what building
# the interpreter needs).
#
# The interpreter is built once from Debian's source of python3.13 (the upstream
# tarball; no free-threaded build is packaged anywhere we can reach) and kept in a
# cache that later runs reuse:
#   VC_FT_CACHE  the cache directory (default: /var/cache/vellumcrest when it can be
#                written, else build/cache); the interpreter is $VC_FT_CACHE/py313t.
#                CI keeps this directory between runs (its key: the version below).
#   VC_FT_ONLY=interpreter  stop after the interpreter is there
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
VC_FT_SOURCE_VERSION=3.13.5  # trixie's python3.13 upstream version
ft_key="$VC_FT_SOURCE_VERSION --disable-gil"  # the cache key: the version and the build's options
if [ -z "${VC_FT_CACHE:-}" ]; then
  if mkdir -p /var/cache/vellumcrest 2>/dev/null && [ -w /var/cache/vellumcrest ]; then
    VC_FT_CACHE=/var/cache/vellumcrest
  else
    VC_FT_CACHE=$PWD/build/cache
  fi
fi
prefix=$VC_FT_CACHE/py313t
ft_python=$prefix/bin/python3.13t
started=$SECONDS

# 1. The interpreter, unless the cache has it.
stamp=$prefix/.vc-built-from
if [ ! -x "$ft_python" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$ft_key" ]; then
  work=$VC_FT_CACHE/py313t-build
  rm -rf "$work" "$prefix"
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
  # A private apt configuration that knows only trixie's source index: the host's
  # own sources stay as they are, and apt still checks the index's signature with
  # the host's archive keyring and each file against the index.
  echo "deb-src http://deb.debian.org/debian trixie main" >"$work/apt/sources.list"
  touch "$work/apt/status"
  apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "Dir::State::Status=$work/apt/status")
  # apt's download user cannot write into a private directory: download as ourselves.
  [ "$(id -u)" = 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  echo "freethreaded: fetching python3.13's source (trixie)"
  apt-get -qq "${apt_opts[@]}" update
  (cd "$work/src" && apt-get -qq "${apt_opts[@]}" source --download-only "python3.13/trixie" >/dev/null)
  tarball=$work/src/python3.13_$VC_FT_SOURCE_VERSION.orig.tar.xz
  if [ ! -f "$tarball" ]; then
    echo "freethreaded: trixie no longer serves python3.13 $VC_FT_SOURCE_VERSION; got: $(ls "$work/src")" >&2
    echo "freethreaded: set VC_FT_SOURCE_VERSION in this script to the served version" >&2
    exit 1
  fi
  tar -xf "$tarball" -C "$work"
  echo "freethreaded: building CPython $VC_FT_SOURCE_VERSION with --disable-gil into $prefix"
  (
    cd "$work/Python-$VC_FT_SOURCE_VERSION"
    ./configure -q --disable-gil --prefix="$prefix" --with-ensurepip=install >../configure.log 2>&1 \
      || { tail -40 ../configure.log >&2; exit 1; }
    make -s -j2 >../make.log 2>&1 || { tail -60 ../make.log >&2; exit 1; }
    make -s install >../install.log 2>&1 || { tail -60 ../install.log >&2; exit 1; }
  )
  echo "$ft_key" >"$stamp"
  rm -rf "$work"
  echo "freethreaded: interpreter built in $((SECONDS - started)) s"
fi
"$ft_python" -c 'import sys, sysconfig
assert sysconfig.get_config_var("Py_GIL_DISABLED") == 1, "not a free-threaded build"
print("freethreaded:", sys.version.split()[0], "free-threaded, GIL enabled at start:", sys._is_gil_enabled())'
[ "${VC_FT_ONLY:-}" = interpreter ] && exit 0

# 2. The build environment (its tools beside the free-threaded interpreter), and the
#    wheel: scikit-build-core makes the cp313t wheel there (no abi3 for a
#    free-threaded interpreter), then auditwheel the self-contained one.
out=build/freethreaded
venv=$out/venv
[ -x "$venv/bin/python" ] || "$ft_python" -m venv "$venv"
PYTHON=$PWD/$venv/bin/python bash scripts/setup.sh
# The C++ tests and the probe module (the frame tests need it) come from the same
# build, in the wheel's build directory.
PYTHON=$PWD/$venv/bin/python VC_DIST=$out/dist bash scripts/build_wheel.sh --tests --portable
wheel=$(ls "$PWD/$out"/dist/portable/vellumcrest_core-*.whl)
case $(basename "$wheel") in
  *-cp313-cp313t-manylinux*) ;;
  *) echo "freethreaded: expected a cp313-cp313t manylinux wheel, got $(basename "$wheel")" >&2; exit 1 ;;
esac
probe_dir=$(vc_wheel_build_dir "$out/dist")
built=$SECONDS

# 3. A fresh environment with the repaired wheel and the test oracles. Some oracles
#    have no free-threaded build (no cp313t wheel, and their sources do not build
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
# The oracles that may lack a build take wheels only: without a cp313t wheel of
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
(cd tests && "$T" -m pytest -q -p no:cacheprovider -W error::RuntimeWarning .)
(cd tests && VC_STRESS_SECONDS=${VC_STRESS_SECONDS:-10} "$T" -m pytest -q -p no:cacheprovider -W error::RuntimeWarning test_threads.py)
echo "freethreaded: passed (wheel $(basename "$wheel"); $((built - started)) s to build, $((SECONDS - built)) s to test)"
