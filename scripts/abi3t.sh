#!/usr/bin/env bash
# The abi3t wheel: the module built for the free-threaded stable ABI of CPython 3.15
# and newer (PEP 803), which loads on 3.15+ with and without the GIL; tagged
# cp315-abi3.abi3t (pip takes abi3t on a free-threaded interpreter, abi3 on one with
# the GIL), then made self-contained as the abi3 wheel is (scripts/repair_wheel.sh).
#
#   bash scripts/abi3t.sh        -> dist/abi3t/portable/vellumcrest_core-*-cp315-abi3.abi3t-manylinux_*.whl
#                                   dist/abi3t/probe/ (the test-only probe, scripts/probe_wheel.sh)
#
# It needs no 3.15 interpreter: the module is compiled against CPython 3.15's headers
# (Debian sid's libpython3.15-dev, fetched with a private apt configuration as
# scripts/cpython.sh fetches sources, and kept in VC_PY_CACHE), and the wheel takes
# its metadata from the abi3 wheel in dist/ and its core library from that wheel's
# build directory (build_wheel.sh --tests first). scripts/debian_pythons.sh runs the
# suite with it under Debian's 3.15.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
minor=3.15
suite=sid
if [ -z "${VC_PY_CACHE:-}" ]; then
  if mkdir -p /var/cache/vellumcrest 2>/dev/null && [ -w /var/cache/vellumcrest ]; then
    VC_PY_CACHE=/var/cache/vellumcrest
  else
    VC_PY_CACHE=$PWD/build/cache
  fi
fi
multiarch=$(gcc -print-multiarch)

# 1. The headers, once per Debian version of them.
headers=$VC_PY_CACHE/py$minor-headers
if [ ! -f "$headers/usr/include/python$minor/Python.h" ]; then
  work=$VC_PY_CACHE/py$minor-headers-fetch
  rm -rf "$work" "$headers"
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/debs"
  echo "deb http://deb.debian.org/debian $suite main" >"$work/apt/sources.list"
  touch "$work/apt/status"
  apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "Dir::State::Status=$work/apt/status")
  [ "$(id -u)" = 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  echo "abi3t: fetching CPython $minor's headers ($suite's libpython$minor-dev)"
  apt-get -qq "${apt_opts[@]}" update
  (cd "$work/debs" && apt-get -qq "${apt_opts[@]}" download "libpython$minor-dev" >/dev/null)
  dpkg -x "$work"/debs/libpython"$minor"-dev_*.deb "$work/x"
  mkdir -p "$headers.part/usr/include"
  mv "$work/x/usr/include/python$minor" "$headers.part/usr/include/"
  mkdir -p "$headers.part/usr/include/$multiarch"
  mv "$work/x/usr/include/$multiarch/python$minor" "$headers.part/usr/include/$multiarch/"
  dpkg-deb -f "$work"/debs/libpython"$minor"-dev_*.deb Version >"$headers.part/version"
  mv "$headers.part" "$headers"
fi
inc=$headers/usr/include
echo "abi3t: against CPython $minor's headers (Debian $(cat "$headers/version"))"
# The module's own pyconfig.h include goes through <multiarch>/python3.15/pyconfig.h.
grep -q "Py_TARGET_ABI3T" "$inc/python$minor/pyabi.h" \
  || { echo "abi3t: these headers know no Py_TARGET_ABI3T (PEP 803)" >&2; exit 1; }

# 2. The module, in the abi3 wheel's build directory: its core library is reused,
#    only the frame is compiled again (the target is built on request only).
build=$(vc_wheel_build_dir)
nice "$VC_BIN/cmake" "$build" "-DVC_ABI3T_INCLUDE=$inc/python$minor;$inc" >"$build/abi3t-configure.log" 2>&1 \
  || { cat "$build/abi3t-configure.log" >&2; exit 1; }
nice "$VC_BIN/cmake" --build "$build" --target vellumcrest_core_abi3t vc_frame_probe_abi3t -j2 >"$build/abi3t-build.log" 2>&1 \
  || { tail -40 "$build/abi3t-build.log" >&2; exit 1; }
module=$build/vellumcrest_core.abi3t.so

# 3. The wheel: the abi3 wheel's files with this module instead, tagged cp315-abi3t.
abi3=$(ls dist/vellumcrest_core-*-cp311-abi3-*.whl)
out=dist/abi3t
rm -rf "$out" && mkdir -p "$out"
"$PY" - "$abi3" "$module" "$out" <<'PYEOF'
import base64, hashlib, os, sys, zipfile
abi3, module, out = sys.argv[1:]
# Both tags (PEP 803's compressed tag set): pip on a free-threaded 3.15+ takes abi3t,
# on a 3.15+ with the GIL abi3 (an abi3t module loads in both builds).
name = os.path.basename(abi3).replace("-cp311-abi3-", "-cp315-abi3.abi3t-")
def record_line(n, d):
    digest = base64.urlsafe_b64encode(hashlib.sha256(d).digest()).rstrip(b"=").decode()
    return f"{n},sha256={digest},{len(d)}"
files = []
with zipfile.ZipFile(abi3) as z:
    for info in z.infolist():
        n, d = info.filename, z.read(info)
        if n.endswith(".abi3.so"):
            n, d = os.path.basename(module), open(module, "rb").read()
        elif n.endswith(".dist-info/WHEEL"):
            lines = d.decode().splitlines()
            tags = [line for line in lines if line.startswith("Tag: cp311-abi3-")]
            assert len(tags) == 1, lines
            platform = tags[0].rsplit("-", 1)[1]
            lines[lines.index(tags[0]):lines.index(tags[0]) + 1] = [
                f"Tag: cp315-{abi}-{platform}" for abi in ("abi3", "abi3t")]
            d = ("\n".join(lines) + "\n").encode()
        elif n.endswith(".dist-info/RECORD"):
            record = n
            continue
        files.append((n, d))
lines = [record_line(n, d) for n, d in files] + [f"{record},,"]
with zipfile.ZipFile(os.path.join(out, name), "w", zipfile.ZIP_DEFLATED) as z:
    for n, d in files:
        z.writestr(n, d)
    z.writestr(record, "\n".join(lines) + "\n")
print("abi3t:", name)
PYEOF
bash scripts/repair_wheel.sh "$out"/vellumcrest_core-*.whl "$out/portable" build/abi3t-portable
# The probe of the same frame, self-contained too (for the frame tests in the sid root).
bash scripts/probe_wheel.sh "$build/vc_frame_probe.abi3t.so" "$out/probe" build/abi3t-probe
