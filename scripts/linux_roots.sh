#!/usr/bin/env bash
# The whole Python suite with a Linux wheel built for an older or another C library,
# in a root where that is the only C library there is:
#
#   sudo bash scripts/linux_roots.sh [--probe DIR] bullseye WHEEL_OR_DIR
#       the manylinux_2_28 wheel under CPython 3.11 in a Debian 11 (bullseye) root:
#       glibc 2.31, the oldest Debian release the archive still serves, near the
#       wheel's floor of 2.28
#   sudo bash scripts/linux_roots.sh [--probe DIR] musl WHEEL_OR_DIR
#       the musllinux_1_2 wheel under CPython 3.11 built against musl, in a root that
#       holds musl's loader, that interpreter and the test dependencies' musllinux
#       wheels, and no glibc (nor a shell: the script drives the root through Python)
#
# WHEEL_OR_DIR is the wheel, or a directory that holds one (dist/manylinux/,
# dist/musllinux/); --make only makes the root (or finds it made). DIR is the wheel's
# build directory (or any that holds them): the test-only probe module
# (vc_frame_probe*.abi3.so) and the JSON call surface (libvc_call.so) built for the
# same target, self-contained as the wheel is; they are copied into the root and the
# frame and call-surface tests run with them (without --probe they skip).
#
# Before the suite, the wheel itself is checked on the machine (tools/audit_linux_wheel.py,
# as scripts/linux_wheels.sh runs it): auditwheel must find
# it consistent with its own tag or an older one; it may need only the C library
# (bullseye: libc, libm, libpthread, libdl and the loader, no symbol version above
# GLIBC_2.28 and none of libstdc++ or libgcc_s; musl: libc alone); and it exports
# nothing but the module's init function (the musl root has no nm, so the suite's own
# check of that skips there).
#
# Both interpreters are CPython 3.11.2 (the oldest version the abi3 wheel serves),
# from the upstream tarball of Debian 12's python3.11 with Debian's crash and
# deadlock fixes, built cheaply: no PGO or LTO, -j2 under nice, no test modules but
# _testcapi (the subinterpreter test uses it). bullseye: built inside the root with
# the release's gcc 10 and -dev packages, then a virtual environment with
# pyproject's test extras from PyPI (wheels only), binutils and perl (the nm and
# the vector generator's tests). musl: zlib, bzip2, xz, libffi and OpenSSL from
# Debian 12's sources and then CPython, all built with Debian 12's musl-gcc (musl
# 1.2.3) in a Debian 12 build root that has no glibc headers, the libraries static;
# the musl root gets musl's loader and libc, that interpreter, and a virtual
# environment with the test extras as musllinux wheels downloaded on the machine
# (pip download --platform) and installed offline. pip in the root must itself see
# the musllinux tags (it reads the interpreter's loader), which the script checks.
# A test extra without a musllinux (or pure) wheel stops the script; today every
# one has one.
#
# The roots are made once (scripts/lib/roots.sh) and kept as tarballs in
# VC_LINUX_ROOTS_DIR (default /var/cache/vellumcrest/linux-roots) under names that
# change with their recipe; every run unpacks one afresh, copies the checkout's files
# in (git ls-files), installs the wheel and runs the suite in tests/.
# Needs root, debootstrap and dpkg-dev (bash scripts/setup.sh linux-roots) and the
# network for the first run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/zig_env.sh
source scripts/lib/deb_source.sh
source scripts/lib/target_runtime.sh
probe="" probe_env=()
if [ "${1:-}" = --probe ]; then probe=${2:?--probe needs a directory}; shift 2; fi
kind=${1:-} wheel=${2:-}
case $kind in
  bullseye) wheel_tag=manylinux_2_28_x86_64 ;;
  musl) wheel_tag=musllinux_1_2_x86_64 ;;
  *) echo "usage: sudo bash scripts/linux_roots.sh [--probe DIR] bullseye|musl WHEEL_OR_DIR" >&2; exit 2 ;;
esac
[ -n "$wheel" ] || { echo "linux_roots: name the $wheel_tag wheel or its directory (or --make)" >&2; exit 2; }
work=${VC_LINUX_ROOTS_DIR:-/var/cache/vellumcrest/linux-roots}
die() { echo "linux_roots: $*" >&2; exit 2; }
source scripts/lib/roots.sh
roots_init bookworm bullseye
"$PY" -c '' 2>/dev/null || die "no build environment ($PY): bash scripts/setup.sh linux-roots"
# One run of a kind at a time: runs share the roots' names (and a root that another
# run has mounted cannot be removed).
exec 9>"$work/$kind.lock"
flock -n 9 || { echo "linux_roots: waiting for another $kind run to finish"; flock 9; }
finish() {
  roots_unmount
  [ -n "${VC_KEEP_ROOTS:-}" ] || { local r; for r in "${created[@]}"; do remove_root "$r"; done; }
  [ -z "${scratch:-}" ] || rm -rf "$scratch"
}
trap finish EXIT
trap 'exit 130' INT TERM
scratch=$(mktemp -d "$work/scratch.XXXXXX")
start=$SECONDS
step_start=$SECONDS
step_done() { echo "linux_roots: $1 in $((SECONDS - step_start)) s (load $(cut -d' ' -f1-3 /proc/loadavg))"; step_start=$SECONDS; }

if [ "$wheel" = --make ]; then
  :
elif [ -d "$wheel" ]; then
  found=("$wheel"/vellumcrest_core-*-"$wheel_tag".whl)
  [ -f "${found[0]}" ] || die "no vellumcrest_core wheel tagged $wheel_tag in $wheel"
  ((${#found[@]} == 1)) || die "more than one $wheel_tag wheel in $wheel: ${found[*]}"
  wheel=${found[0]}
fi
if [ "$wheel" != --make ]; then
  [ -f "$wheel" ] || die "no wheel $wheel"
  wheel=$(realpath "$wheel")
  [[ $(basename "$wheel") == vellumcrest_core-*-"$wheel_tag".whl ]] || die "$(basename "$wheel") is not tagged $wheel_tag"
fi

# CPython's source: Debian 12's python3.11 (the version scripts/windows.sh takes its
# headers from), the upstream tarball with only those of Debian's patches that fix
# crashes and deadlocks (later 3.11 releases have them; without the first, an
# interpreter that used threading.local in a thread hangs at exit, as the suite's
# did). The others assume Debian's own layout.
py_debian=3.11.2-6+deb12u8
py_upstream=${py_debian%%-*}
py_patches="shutdown-deadlock.diff frame_dealloc-crash.diff relfile-nullptr-dereference.patch"
py_prefix=/opt/python3.11
python_source() {  # directory: the patched tree lands there as Python-<version>
  local p
  DEB_SOURCE_UNPACK=0 deb_source "$scratch/python" bookworm "python3.11=$py_debian" >&2
  tar -xf "$scratch/python/src/python3.11_$py_upstream.orig.tar."[gx]z -C "$1"
  tar -xf "$scratch/python/src/python3.11_$py_debian.debian.tar.xz" -C "$scratch/python"
  for p in $py_patches; do
    patch -s -p1 -d "$1/Python-$py_upstream" <"$scratch/python/debian/patches/$p" || return 1
  done
}
# configure's options for both roots; the one test module the suite uses is added
# by Modules/Setup.local (--disable-test-modules also leaves out the stdlib's tests).
py_configure="--prefix=$py_prefix --disable-test-modules --with-ensurepip=install --without-static-libpython"
py_setup_local='printf "*shared*\n_testcapi _testcapimodule.c\n" >Modules/Setup.local'
# What pip, the suite and its oracles import from the standard library.
py_modules="ssl, hashlib, zlib, ctypes, bz2, lzma, decimal, pyexpat, _testcapi"

# ---- the wheel, on the machine --------------------------------------------------

wheel_checks() {  # tools/audit_linux_wheel.py, as scripts/linux_wheels.sh runs it
  local target=x86_64-linux-gnu.2.28
  [ "$kind" = musl ] && target=x86_64-linux-musl
  "$PY" tools/audit_linux_wheel.py "$wheel" "$wheel_tag" $(vc_target_libdir "$target") \
    || die "$(basename "$wheel") fails its audit"
}

# ---- bullseye -------------------------------------------------------------------

bullseye_root() {
  local packages=gcc,make,libc6-dev,pkg-config,xz-utils,binutils,perl,ca-certificates
  packages+=,libssl-dev,zlib1g-dev,libffi-dev,libbz2-dev,liblzma-dev,libsqlite3-dev,uuid-dev
  # CPython, built inside the root with bullseye's gcc 10 against its libraries
  # (OpenSSL 1.1.1, the oldest CPython 3.11 accepts).
  local base
  base=$(pristine bullseye "" "$packages")
  derived_root bullseye-python "$base" "set -e
apt-get clean  # debootstrap's downloads
# CPython $py_upstream (Debian 12's python3.11 $py_debian, with $py_patches)
cd /tmp/input/Python-$py_upstream
$py_setup_local
nice ./configure -q $py_configure
nice make -s -j2
nice make -s -j2 install
cd /
$py_prefix/bin/python3.11 -c 'import $py_modules, sqlite3, uuid'" python_source
  # The test extras, wheels only (a version with no wheel for glibc 2.31 would be
  # built from its source otherwise: that is not what a user's pip does either);
  # a newer pip than 3.11.2's own.
  local setup="set -e
$py_prefix/bin/python3.11 -m venv /opt/venv
/opt/venv/bin/python -m pip install -q --disable-pip-version-check -U pip
/opt/venv/bin/python -m pip install -q --disable-pip-version-check --only-binary=:all: $(vc_test_requirements | sed "s/.*/'&'/" | paste -sd' ')"
  derived_root bullseye-tests "$root_tar" "$setup"
}

# ---- musl -----------------------------------------------------------------------

# musl itself: 1.2.5 from Debian 13's source, the version of the Alpine releases
# that musllinux_1_2 wheels are built on. Debian 12's own musl (1.2.3) cannot load
# them all: it lacks the packed relative relocations (DT_RELR, musl 1.2.4) that the
# libraries numpy bundles from Alpine use, and numpy crashed at import there.
musl_debian=1.2.5-3.1~deb13u1
# The libraries of the musl interpreter: Debian 12's sources (the upstream tarballs),
# static, position-independent (they are linked into the extension modules). SQLite
# too: mypy keeps its cache in it (the stub tests run mypy).
declare -A musl_sources=([zlib]=1:1.2.13.dfsg-1 [bzip2]=1.0.8-5 [xz-utils]=5.4.1-1+deb12u1
  [libffi]=3.4.4-1 [openssl]=3.0.20-1~deb12u2 [sqlite3]=3.40.1-2+deb12u2)
musl_recipe=1  # raise when the build below changes in a way its text does not show
musl_fetch() {  # directory
  local p
  DEB_SOURCE_UNPACK=0 deb_source "$scratch/musl" trixie "musl=$musl_debian" >&2
  find "$scratch/musl/src" -name '*.orig.tar.*' ! -name '*.asc' -exec cp {} "$1/" \;
  for p in "${!musl_sources[@]}"; do
    DEB_SOURCE_UNPACK=0 deb_source "$scratch/musl-$p" bookworm "$p=${musl_sources[$p]}" >&2
    find "$scratch/musl-$p/src" -name '*.orig.tar.*' ! -name '*.asc' -exec cp {} "$1/" \;
  done
  python_source "$1"
}
# Run inside the Debian 12 build root, which has gcc but no C library headers at all
# (no libc6-dev), so nothing of glibc can slip in. musl goes where a musl
# distribution has it (the loader /lib/ld-musl-x86_64.so.1 is its libc.so), with
# its musl-gcc wrapper; everything else is compiled by that wrapper behind one
# more, which names musl's multiarch directory (configure and CPython's setup.py
# ask gcc, which would name glibc's). The kernel's headers (linux-libc-dev) sit
# beside the libraries' for the features that use them (as on a musl
# distribution). The result is staged in /stage: the musl root.
musl_build='set -e
deps=/opt/musl-deps musl=/opt/musl
mkdir -p /usr/local/bin $deps/include $deps/lib /tmp/build
unpack() { cd /tmp/build && tar -xf /tmp/input/$1 && cd $2; }
unpack "musl_*.orig.tar.*" "musl-*"
nice ./configure --prefix=$musl --syslibdir=/lib --enable-wrapper=gcc >/dev/null
nice make -j2 && make install
cp COPYRIGHT /tmp/musl-COPYRIGHT
cat >/usr/local/bin/musl-cc <<"EOF"
#!/bin/sh
case " $* " in *" -print-multiarch "* | *" --print-multiarch "*) echo x86_64-linux-musl; exit 0 ;; esac
exec /opt/musl/bin/musl-gcc "$@"
EOF
chmod +x /usr/local/bin/musl-cc
cp -r /usr/include/linux /usr/include/asm-generic $deps/include/
cp -r /usr/include/x86_64-linux-gnu/asm $deps/include/
export CC=musl-cc CFLAGS="-O2 -fPIC" CPPFLAGS="-I$deps/include" LDFLAGS="-L$deps/lib"
export PKG_CONFIG_LIBDIR=$deps/lib/pkgconfig PKG_CONFIG_PATH=
unpack "zlib_*.orig.tar.*" "zlib-*"
nice ./configure --prefix=$deps --static && nice make -j2 && make install
unpack "bzip2_*.orig.tar.*" "bzip2-*"
nice make -j2 CC="$CC" CFLAGS="$CFLAGS -D_FILE_OFFSET_BITS=64" libbz2.a
cp libbz2.a $deps/lib/ && cp bzlib.h $deps/include/
unpack "xz-utils_*.orig.tar.*" "xz-*"
nice ./configure -q --prefix=$deps --disable-shared --with-pic --disable-xz --disable-xzdec --disable-lzmadec \
  --disable-lzmainfo --disable-lzma-links --disable-scripts --disable-doc --disable-nls
nice make -j2 && make install
unpack "libffi_*.orig.tar.*" "libffi-*"
nice ./configure -q --prefix=$deps --disable-shared --with-pic --disable-docs --disable-multi-os-directory
nice make -j2 && make install
unpack "openssl_*.orig.tar.*" "openssl-*"
nice ./Configure linux-x86_64 --prefix=$deps --libdir=lib no-shared no-tests no-afalgeng -fPIC
nice make -j2 build_libs && make install_dev
unpack "sqlite3_*.orig.tar.*" "sqlite3-*"  # (its amalgamation is made by tclsh)
nice ./configure -q --prefix=$deps --disable-shared --with-pic --disable-tcl --disable-readline
nice make -j2 libsqlite3.la sqlite3.h sqlite3.pc && make lib_install
cp sqlite3.h src/sqlite3ext.h $deps/include/ && cp sqlite3.pc $deps/lib/pkgconfig/
cd /tmp/input/Python-*
PY_SETUP_LOCAL
nice ./configure -q --build=x86_64-pc-linux-musl --host=x86_64-pc-linux-musl PY_CONFIGURE --with-openssl=$deps
nice make -s -j2 && nice make -s -j2 install
py=PY_PREFIX/bin/python3.11
$py -c "import PY_MODULES, sqlite3, sys, sysconfig
assert sysconfig.get_config_var(\"EXT_SUFFIX\") == \".cpython-311-x86_64-linux-musl.so\", sysconfig.get_config_var(\"EXT_SUFFIX\")
import _hashlib  # OpenSSL behind hashlib
"
# Nothing but musl may be needed by the interpreter and its modules.
for f in $py $(find PY_PREFIX -name "*.so"); do
  for lib in $(readelf -d -W "$f" | sed -n "s/.*(NEEDED).*\[\(.*\)\]$/\1/p"); do
    [ "$lib" = libc.so ] || { echo "$f needs $lib"; exit 1; }
  done
done
rm -rf /tmp/build
st=/stage
mkdir -p $st/lib $st/etc $st/opt $st/root $st/proc $st/dev $st/tmp $st/usr/share/licenses/musl
chmod 1777 $st/tmp && chmod 700 $st/root
cp $musl/lib/libc.so $st/lib/ld-musl-x86_64.so.1
ln -s ld-musl-x86_64.so.1 $st/lib/libc.musl-x86_64.so.1
cp /tmp/musl-COPYRIGHT $st/usr/share/licenses/musl/COPYRIGHT
cp -a PY_PREFIX $st/opt/
printf "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/false\n" >$st/etc/passwd
printf "root:x:0:\nnogroup:x:65534:\n" >$st/etc/group
echo "musl '"$musl_debian"'; CPython '"$py_upstream"'" >$st/etc/vc-musl-root'
musl_build=${musl_build//PY_SETUP_LOCAL/$py_setup_local}
musl_build=${musl_build//PY_CONFIGURE/$py_configure}
musl_build=${musl_build//PY_PREFIX/$py_prefix}
musl_build=${musl_build//PY_MODULES/$py_modules}

# Runs a program in the musl root (which has no shell and no env), with a clean
# environment; pip sees no configuration of the machine's (its installs are offline).
in_musl_root() {  # root program [arguments]
  local root=$1 chroot
  shift
  chroot=$(command -v chroot)  # (the machine's: PATH below is the root's)
  env -i HOME=/root USER=root LOGNAME=root TERM=dumb LANG=C.UTF-8 PATH=/opt/venv/bin:$py_prefix/bin \
    PIP_CONFIG_FILE=/dev/null PIP_DISABLE_PIP_VERSION_CHECK=1 ${CI:+CI=$CI} "${probe_env[@]}" "$chroot" "$root" "$@"
}

musl_root() {
  local sources="" p tar root
  sources="musl=$musl_debian "
  for p in $(printf '%s\n' "${!musl_sources[@]}" | sort); do sources+="$p=${musl_sources[$p]} "; done
  sources+="python3.11=$py_debian ($py_patches)"
  # The interpreter's root: made in a Debian 12 build root, kept under a name that
  # changes with the sources and the recipe.
  tar=$work/musl-python-$(printf '%s\n%s\n%s' "$sources" "$musl_recipe" "$musl_build" | sha256sum | cut -c1-12).tar
  if [ ! -f "$tar" ]; then
    root=$work/make-musl-python
    echo "linux_roots: building musl's CPython ($sources)" >&2
    local base
    base=$(pristine bookworm "" gcc,make,perl,tcl,pkg-config,linux-libc-dev,xz-utils,lbzip2,binutils)
    new_root "" "$root" "$base"
    mkdir -p "$root/tmp/input"
    musl_fetch "$root/tmp/input"
    in_root "$root" "$musl_build" >"$work/logs/make-musl-python.log" 2>&1 \
      || die "building musl's CPython failed (see $work/logs/make-musl-python.log)"
    roots_unmount
    tar -C "$root/stage" --numeric-owner -cf "$tar.part" . && mv "$tar.part" "$tar"
    remove_root "$root"
    # The build root is needed again only for a new recipe (about a minute).
    rm -f "$base"
    find "$work" -maxdepth 1 -name 'musl-python-*.tar' ! -path "$tar" -delete
  fi
  step_done "musl's CPython ready"
  # The test extras as musllinux wheels (or pure ones), fetched on the machine for
  # CPython 3.11 on musl and installed offline, with a newer pip than 3.11.2's.
  local requirements wheels
  requirements=$(vc_test_requirements | xargs)
  musl_tests_tar=$work/musl-tests-$(printf '%s\n%s' "$(basename "$tar")" "$requirements" | sha256sum | cut -c1-12).tar
  if [ ! -f "$musl_tests_tar" ]; then
    root=$work/make-musl-tests
    wheels=$root/tmp/wheels
    echo "linux_roots: the test extras as musllinux wheels" >&2
    new_root "" "$root" "$tar"
    mkdir -p "$wheels"
    # shellcheck disable=SC2086
    "$PY" -m pip download -q --disable-pip-version-check -d "$wheels" \
      --platform musllinux_1_2_x86_64 --platform musllinux_1_1_x86_64 --python-version 3.11 \
      --implementation cp --abi cp311 --abi abi3 --abi none --only-binary=:all: pip $requirements \
      >"$work/logs/make-musl-tests.log" 2>&1 \
      || die "a test extra has no musllinux wheel for CPython 3.11 (see $work/logs/make-musl-tests.log)"
    {
      in_musl_root "$root" "$py_prefix/bin/python3.11" -m venv /opt/venv
      in_musl_root "$root" /opt/venv/bin/python -m pip install -q --no-index --find-links /tmp/wheels -U pip
      # shellcheck disable=SC2086
      in_musl_root "$root" /opt/venv/bin/python -m pip install -q --no-index --find-links /tmp/wheels $requirements
    } >>"$work/logs/make-musl-tests.log" 2>&1 || die "installing the test extras failed (see $work/logs/make-musl-tests.log)"
    roots_unmount
    rm -rf "$wheels" "$root/etc/resolv.conf"
    tar -C "$root" --numeric-owner -cf "$musl_tests_tar.part" . && mv "$musl_tests_tar.part" "$musl_tests_tar"
    remove_root "$root"
    find "$work" -maxdepth 1 -name 'musl-tests-*.tar' ! -path "$musl_tests_tar" -delete
  fi
}

# ---- the run --------------------------------------------------------------------

echo "linux_roots: $(basename -- "$wheel") in the $kind root (roots in $work)"
if [ "$wheel" != --make ]; then
  wheel_checks
  step_done "the wheel checked"
fi
case $kind in
  bullseye) bullseye_root; tests_tar=$root_tar ;;
  musl) musl_root; tests_tar=$musl_tests_tar ;;
esac
step_done "the $kind root ready"
if [ "$wheel" = --make ]; then
  echo "linux_roots: $tests_tar ($(du -h "$tests_tar" | cut -f1))"
  exit 0
fi
root=$work/$kind-run
new_root "" "$root" "$tests_tar"
step_done "the $kind root unpacked"
mkdir -p "$root/root/vc" "$root/root/wheel"
git ls-files -z -c -o --exclude-standard | tar --null -T - -cf - | tar -C "$root/root/vc" -xf -
cp "$wheel" "$root/root/wheel/"
w=$(basename "$wheel")
# VC_REQUIRE_PROBE: a probe that does not load fails the frame tests.
if [ -n "$probe" ]; then
  probes=("$probe"/vc_frame_probe*.abi3.so)
  [ -f "${probes[0]}" ] || die "no vc_frame_probe*.abi3.so in $probe"
  mkdir -p "$root/root/probe"
  cp "${probes[0]}" "$root/root/probe/"
  [ ! -f "$probe/libvc_call.so" ] || cp "$probe/libvc_call.so" "$root/root/probe/"
  echo "linux_roots: the frame tests with $(ls "$root/root/probe" | xargs) from $probe"
  probe_env=(VC_PROBE_DIR=/root/probe VC_REQUIRE_PROBE=1)
fi
case $kind in
  bullseye)
    in_root "$root" "set -e
      ${CI:+export CI=$CI}
      ${probe:+export ${probe_env[*]}}
      py=/opt/venv/bin/python
      echo \"== CPython \$(\$py -c 'import sys; print(sys.version.split()[0])') on Debian \$(cat /etc/debian_version), \$(ldd --version | head -1): $w ==\"
      \$py -m pip install -q --disable-pip-version-check --force-reinstall --no-deps /root/wheel/$w
      cd /root/vc/tests
      \$py -c 'import vellumcrest_core as m; print(\"linux_roots: imported\", m.__file__)'
      \$py -m pytest -q -rs -p no:cacheprovider $(vc_pytest_jobs) ."
    ;;
  musl)
    py=/opt/venv/bin/python
    echo "== CPython $(in_musl_root "$root" $py -c 'import sys; print(sys.version.split()[0])') on $(in_musl_root "$root" /lib/ld-musl-x86_64.so.1 2>&1 | sed -n 's/^Version /musl /p'): $w =="
    # pip takes its platform tags from the interpreter's loader: musl's.
    tags=$(in_musl_root "$root" $py -m pip debug --verbose 2>/dev/null | grep -c 'musllinux_1_2_x86_64' || true)
    ((tags)) || die "pip in the musl root lists no musllinux_1_2 tag"
    in_musl_root "$root" $py -m pip install -q --no-index --force-reinstall --no-deps "/root/wheel/$w"
    in_musl_root "$root" $py -c 'import vellumcrest_core as m; print("linux_roots: imported", m.__file__)'
    # No shell in the root to change directory: Python does, then runs pytest as
    # `python -m pytest` would (the directory first on sys.path).
    in_musl_root "$root" $py -c 'import os, runpy, sys
os.chdir("/root/vc/tests")
sys.path.insert(0, os.getcwd())
sys.argv = ["pytest", "-q", "-rs", "-p", "no:cacheprovider", *sys.argv[1:], "."]
runpy.run_module("pytest", run_name="__main__", alter_sys=True)' $(vc_pytest_jobs)
    ;;
esac
step_done "the suite"
echo "linux_roots: $kind passed in $((SECONDS - start)) s"
