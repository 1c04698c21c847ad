#!/usr/bin/env bash
# The Python suite with the self-contained abi3 wheel under the CPython versions that
# Debian packages in sid and not in a stable release (3.14 and 3.15): Debian's own
# interpreters, in a minimal sid root (their binaries need sid's C library, so they
# run in a root of their own, never on the machine).
#
#   sudo bash scripts/debian_pythons.sh [--probe PROBE] [WHEEL] [VERSION...]
#       PROBE     the test-only probe module's self-contained wheel, or a directory
#                 that holds one (scripts/probe_wheel.sh): the frame tests run with it;
#                 without it they skip
#       WHEEL     a self-contained wheel (default: the x86-64 one in dist/manylinux/; the
#                 module must not need the machine's libraries, which the root lacks),
#                 or a directory that holds one; the abi3t wheel (scripts/abi3t.sh)
#                 goes under 3.15
#       VERSION   e.g. 3.14 3.15 (default: both)
#
# The root is made once with debootstrap (scripts/lib/roots.sh) with the interpreters
# and binutils, then a virtual environment per version with the test extras of
# pyproject.toml; both are kept as tarballs in VC_SID_DIR (default
# /var/cache/vellumcrest/sid-pythons) and unpacked afresh for every run. A test
# extra with no build for a version (wheels only: the root has no compiler) is left
# out where tests/conftest.py lets it be missing, and the tests that need it skip
# there with that reason; any other stops the script. The frame tests need the probe
# module as a self-contained wheel of its own (--probe), or skip.
# Needs root and debootstrap (bash scripts/setup.sh debian-pythons); the network
# for the first run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
repo=$PWD
probe=""
if [ "${1:-}" = --probe ]; then probe=${2:?--probe needs a wheel}; shift 2; fi
wheel=${1:-}
[ -n "$wheel" ] && shift
[ -z "$wheel" ] && wheel=dist/manylinux
# The root has every version (one root for every run, whichever versions it tests).
all_versions=(3.14 3.15)
versions=("$@")
((${#versions[@]})) || versions=("${all_versions[@]}")
for v in "${versions[@]}"; do
  [[ " ${all_versions[*]} " == *" $v "* ]] || { echo "debian_pythons: no CPython $v in the root (known: ${all_versions[*]})" >&2; exit 2; }
done
work=${VC_SID_DIR:-/var/cache/vellumcrest/sid-pythons}
die() { echo "debian_pythons: $*" >&2; exit 2; }
source scripts/lib/roots.sh
roots_init sid
root=$work/root
finish() {
  roots_unmount
  [ -n "${VC_KEEP_ROOTS:-}" ] || { local r; for r in "${created[@]}"; do remove_root "$r"; done; }
}
trap finish EXIT
trap 'exit 130' INT TERM

# The oracles that may lack a build for the newest CPython, 3.15 (tests/conftest.py,
# MAY_LACK_A_BUILD and NEWEST_CPYTHON: the import names there, the distributions here).
may_lack=" pynacl eth-account eth-keys eth-abi eth-utils "
packages=binutils,ca-certificates
setup='set -e'
for v in "${all_versions[@]}"; do
  packages+=",python$v-venv"
  setup+="
python$v -m venv /opt/py$v
: >/opt/py$v/missing"
  for req in $(vc_test_requirements); do
    # Wheels only (the root has no compiler); an oracle that may lack a build is
    # noted as missing, anything else stops the script.
    if [[ $may_lack == *" $req "* ]] && [ "$(printf '%s\n' 3.15 "$v" | sort -V | head -1)" = 3.15 ]; then
      setup+="
/opt/py$v/bin/pip install -q --disable-pip-version-check --only-binary=:all: '$req' >/dev/null 2>&1 || echo '$req' >>/opt/py$v/missing"
    else
      setup+="
/opt/py$v/bin/pip install -q --disable-pip-version-check --only-binary=:all: '$req'"
    fi
  done
done

start=$SECONDS
echo "debian_pythons: CPython ${versions[*]} from Debian sid ($mirror), roots in $work"
derived_root sid-pythons "$(pristine sid "" "$packages")" "$setup"
new_root "" "$root" "$root_tar"
echo "debian_pythons: root ready in $((SECONDS - start)) s"
[ -d "$wheel" ] && wheel=$(ls "$wheel"/vellumcrest_core-*manylinux*_"$(uname -m)".whl)
wheel=$(realpath "$wheel")
mkdir -p "$root/root/vc" "$root/root/wheel"
git ls-files -z -c -o --exclude-standard | tar --null -T - -cf - | tar -C "$root/root/vc" -xf -
cp "$wheel" "$root/root/wheel/"
probe_setup=""
if [ -n "$probe" ]; then
  [ -d "$probe" ] && probe=$(ls "$probe"/vc_frame_probe-*manylinux*.whl)
  mkdir -p "$root/root/probe" && cp "$probe" "$root/root/probe/"
  # VC_REQUIRE_PROBE: a probe that does not load fails the frame tests.
  probe_setup="\$py -m pip install -q --disable-pip-version-check --force-reinstall --no-deps /root/probe/*.whl
    export VC_PROBE_DIR=\$(\$py -c 'import sysconfig; print(sysconfig.get_path(\"platlib\"))') VC_REQUIRE_PROBE=1"
fi
run_suite() {  # version wheel-file-name
  local v=$1 w=$2 t0=$SECONDS
  in_root "$root" "set -e
    ${CI:+export CI=$CI}
    py=/opt/py$v/bin/python
    echo \"== CPython \$(\$py -c 'import sys; print(sys.version.split()[0])') (Debian sid): $w ==\"
    missing=\$(cat /opt/py$v/missing | xargs)
    [ -z \"\$missing\" ] || echo \"debian_pythons: no build of \$missing for CPython $v: the tests that need them skip\"
    \$py -m pip install -q --disable-pip-version-check --force-reinstall --no-deps /root/wheel/$w
    $probe_setup
    cd /root/vc/tests
    \$py -c 'import vellumcrest_core as m; print(\"debian_pythons: imported\", m.__file__)'
    \$py -m pytest -q -rs -p no:cacheprovider $(vc_pytest_jobs) ."
  echo "debian_pythons: CPython $v with $w passed in $((SECONDS - t0)) s"
}
for v in "${versions[@]}"; do run_suite "$v" "$(basename "$wheel")"; done
echo "debian_pythons: passed in $((SECONDS - start)) s"
