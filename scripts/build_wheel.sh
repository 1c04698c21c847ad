#!/usr/bin/env bash
# Builds the abi3 wheel into dist/ and installs it into the build interpreter
# (.venv, or $PYTHON when given). Run setup.sh first. The build directory,
# build/<wheel tag>/, is kept, so a second run compiles only what changed.
# A free-threaded $PYTHON (3.13t) gets its own cp313t wheel instead (scripts/freethreaded.sh).
#   VC_DIST     the directory instead of dist/
#
#   --tests     also builds the C++ tests and the test-only probe module in the same
#               build directory (scripts/test_cpp.sh runs them): one build for both
#   --portable  also makes the self-contained manylinux wheel in dist/portable/:
#               auditwheel bundles Crypto++, libsecp256k1 and ICU, with ICU's data
#               library cut down to the items in scripts/icu_data_items.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
portable=0
tests=OFF
for arg in "$@"; do
  case $arg in
    --portable) portable=1 ;;
    --tests) tests=ON ;;
    *) echo "build_wheel: unknown option $arg" >&2; exit 2 ;;
  esac
done

dist=${VC_DIST:-dist}
rm -f "$dist"/vellumcrest_core-*.whl
"$PY" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w "$dist" \
  --config-settings=cmake.define.VC_BUILD_TESTS=$tests .
"$PY" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps "$dist"/vellumcrest_core-*.whl
((portable)) || exit 0

# A stand-in for ICU's data library with only the items the module loads.
work=build/portable
[ -n "${VC_DIST:-}" ] && work=$dist/icu-data
rm -rf "$dist/portable" && mkdir -p "$dist/portable"
PYTHON=$PY bash scripts/icu_data_lib.sh "$work" >/dev/null

# auditwheel finds the small data library first and bundles it with the rest.
LD_LIBRARY_PATH=$PWD/$work/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  "$VC_BIN/auditwheel" repair -w "$dist/portable" "$dist"/vellumcrest_core-*.whl >"$work/auditwheel.log" 2>&1 \
  || { cat "$work/auditwheel.log" >&2; exit 1; }
wheel=$(ls "$dist"/portable/vellumcrest_core-*.whl)

# The bundled libraries' licences travel with them: the copyright file of each
# Debian package auditwheel's bill of materials names goes into the wheel's
# dist-info/licenses/.
"$PY" - "$wheel" <<'PYEOF'
import base64, hashlib, json, os, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    items = [(i, z.read(i)) for i in z.infolist()]
dist_info = next(i.filename.split("/")[0] for i, _ in items if i.filename.endswith(".dist-info/RECORD"))
sbom = json.loads(next(d for i, d in items if i.filename.endswith("auditwheel.cdx.json")))
added = {}
for c in sbom["components"]:
    if c.get("purl", "").startswith("pkg:deb/"):
        notice = f"/usr/share/doc/{c['name']}/copyright"
        if not os.path.exists(notice):
            sys.exit(f"no licence file for the bundled {c['name']}: {notice}")
        added[f"{dist_info}/licenses/{c['name']}.copyright"] = open(notice, "rb").read()
def record_line(name, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"
tmp = path + ".tmp"
with zipfile.ZipFile(tmp, "w", zipfile.ZIP_DEFLATED) as z:
    for info, data in items:
        if info.filename == f"{dist_info}/RECORD":
            lines = data.decode().splitlines()
            lines[-1:-1] = [record_line(n, d) for n, d in added.items()]
            data = ("\n".join(lines) + "\n").encode()
        z.writestr(info, data)
    for name, data in added.items():
        z.writestr(name, data)
os.replace(tmp, path)
PYEOF
echo "build_wheel: $(basename "$wheel") ($(du -k "$wheel" | cut -f1) KiB)"
