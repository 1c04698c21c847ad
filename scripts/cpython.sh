#!/usr/bin/env bash
# A CPython built from Debian's source, once, then kept in a cache that later runs reuse.
#
#   bash scripts/cpython.sh VERSION     e.g. 3.14, 3.15 (with the GIL), 3.14t, 3.15t
#                                       (free-threaded: --disable-gil)
#
# Prints the interpreter's path as the last line of its output (progress goes to
# stderr), so that callers can write  py=$(bash scripts/cpython.sh 3.14t).
# Run `bash scripts/setup.sh freethreaded` first (make and the -dev packages of the
# modules that pip, the build and the oracles need).
#
# The source is the upstream tarball from Debian's source package (no such
# interpreter is packaged for Debian 12 or 13, nor installable from PyPI), fetched
# with a private apt configuration that knows only that suite's source index: the
# host's own sources stay as they are, and apt still checks the index's signature
# with the host's archive keyring and each file against the index.
#
# The build is kept cheap: no PGO or LTO, no test modules (nor the stdlib's own
# tests), -j2 under nice. It lands in
#   $VC_PY_CACHE/py<version>[t]-gcc<N>   (default cache: /var/cache/vellumcrest when it
#                                       can be written, else build/cache)
# keyed by the upstream version, the options and the compiler's major version; CI
# keeps that directory between runs.
set -euo pipefail
cd "$(dirname "$0")/.."

version=${1:?usage: cpython.sh VERSION (3.14, 3.14t, 3.15, 3.15t, ...)}
ft=0 t=
minor=$version
if [[ $version == *t ]]; then ft=1 t=t minor=${version%t}; fi
# The upstream version each minor is built from, and the Debian suite that serves it.
case $minor in
  3.13) suite=trixie upstream=3.13.5 ;;
  3.14) suite=sid upstream=3.14.10 ;;
  3.15) suite=sid upstream=3.15.2 ;;
  *) echo "cpython: no source known for CPython $minor (add it to scripts/cpython.sh)" >&2; exit 2 ;;
esac
options=(--disable-test-modules --with-ensurepip=install --without-static-libpython)
if ((ft)); then options+=(--disable-gil); fi
gcc_major=$(gcc -dumpversion | cut -d. -f1)
key="$upstream ${options[*]} gcc$gcc_major"
if [ -z "${VC_PY_CACHE:-}" ]; then
  if mkdir -p /var/cache/vellumcrest 2>/dev/null && [ -w /var/cache/vellumcrest ]; then
    VC_PY_CACHE=/var/cache/vellumcrest
  else
    VC_PY_CACHE=$PWD/build/cache
  fi
fi
name=py$upstream$t-gcc$gcc_major
prefix=$VC_PY_CACHE/$name
python=$prefix/bin/python$minor$t
stamp=$prefix/.vc-built-from

if [ ! -x "$python" ] || [ "$(cat "$stamp" 2>/dev/null)" != "$key" ]; then
  started=$SECONDS
  work=$VC_PY_CACHE/$name-build
  rm -rf "$work" "$prefix"
  trap 'rm -rf "$work"' EXIT  # the sources and the build, whatever happens
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
  echo "deb-src http://deb.debian.org/debian $suite main" >"$work/apt/sources.list"
  touch "$work/apt/status"
  apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "Dir::State::Status=$work/apt/status")
  # apt's download user cannot write into a private directory: download as ourselves.
  [ "$(id -u)" = 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  echo "cpython: fetching python$minor's source ($suite)" >&2
  apt-get -qq "${apt_opts[@]}" update >&2
  # The suite's index may list several revisions: take the newest of the upstream version.
  debver=$(apt-cache "${apt_opts[@]}" showsrc "python$minor" 2>/dev/null |
    sed -n "s/^Version: \(${upstream//./\\.}-[^ ]*\)$/\1/p" | sort -V | tail -1)
  if [ -z "$debver" ]; then
    echo "cpython: $suite no longer serves python$minor $upstream; it has:" \
      "$(apt-cache "${apt_opts[@]}" showsrc "python$minor" 2>/dev/null | sed -n 's/^Version: //p' | xargs)" >&2
    echo "cpython: set the version for $minor in scripts/cpython.sh to a served one" >&2
    exit 1
  fi
  if ! (cd "$work/src" && apt-get -qq "${apt_opts[@]}" source --download-only "python$minor=$debver" >/dev/null); then
    echo "cpython: $suite's index lists python$minor $debver, but the archive does not serve its files" >&2
    exit 1
  fi
  tar -xf "$work/src/python${minor}_$upstream.orig.tar.xz" -C "$work"
  echo "cpython: building CPython $upstream (${options[*]}) into $prefix" >&2
  (
    cd "$work/Python-$upstream"
    nice ./configure -q --prefix="$prefix" "${options[@]}" >../configure.log 2>&1 \
      || { tail -40 ../configure.log >&2; exit 1; }
    nice make -s -j2 >../make.log 2>&1 || { tail -60 ../make.log >&2; exit 1; }
    nice make -s -j2 install >../install.log 2>&1 || { tail -60 ../install.log >&2; exit 1; }
  )
  echo "$key" >"$stamp"
  echo "cpython: CPython $version built in $((SECONDS - started)) s" >&2
fi
"$python" -c 'import sys, sysconfig
ft = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))
assert ft == (sys.argv[1] == "1"), "free-threaded build: %s, expected the opposite" % ft
import ssl, zlib, ctypes, bz2, lzma, sqlite3  # what pip, the build and the oracles use
' "$ft"
echo "$python"
