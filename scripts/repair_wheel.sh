#!/usr/bin/env bash
# Turns the module's wheel into the self-contained manylinux wheel: auditwheel
# bundles Crypto++, libsecp256k1 and ICU, with ICU's data library cut down to the
# items in scripts/icu_data_items.txt, and the bundled libraries' licences go into
# the wheel. Used by build_wheel.sh --portable and, in its build root, by arm64.sh.
#   bash scripts/repair_wheel.sh WHEEL OUTDIR WORKDIR
# (paths relative to the project's top directory; OUTDIR and WORKDIR are emptied
# first).
# WHEEL may be of another architecture: then VC_CROSS_PREFIX and PKG_CONFIG_LIBDIR
# point scripts/icu_data_lib.sh at that architecture's tools and ICU, and
# auditwheel finds the bundled libraries through the machine's multiarch paths.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
wheel=$(realpath "${1:?usage: repair_wheel.sh WHEEL OUTDIR WORKDIR}")
dest=${2:?usage: repair_wheel.sh WHEEL OUTDIR WORKDIR}
work=${3:?usage: repair_wheel.sh WHEEL OUTDIR WORKDIR}
rm -rf "$dest" && mkdir -p "$dest"

# A stand-in for ICU's data library with only the items the module loads.
PYTHON=$PY bash scripts/icu_data_lib.sh "$work" >/dev/null
work=$(realpath "$work")

# auditwheel finds the small data library first and bundles it with the rest.
LD_LIBRARY_PATH=$work/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  "$VC_BIN/auditwheel" repair -w "$dest" "$wheel" >"$work/auditwheel.log" 2>&1 \
  || { cat "$work/auditwheel.log" >&2; exit 1; }
wheel=$(ls "$dest"/*.whl)  # (OUTDIR was emptied: the one just made)

# The bundled libraries' licences travel with them: the copyright file of the Debian
# package of each (dpkg -S of the file auditwheel copied; not its bill of materials,
# which leaves out a package installed for two architectures, as ICU is in
# arm64.sh's build root) goes into the wheel's dist-info/licenses/.
"$PY" - "$wheel" <<'PYEOF'
import base64, hashlib, os, re, subprocess, sys, zipfile
path = sys.argv[1]
with zipfile.ZipFile(path) as z:
    items = [(i, z.read(i)) for i in z.infolist()]
dist_info = next(i.filename.split("/")[0] for i, _ in items if i.filename.endswith(".dist-info/RECORD"))
added = {}
for info, _ in items:
    name = info.filename.split("/")[-1]
    if ".libs/" not in info.filename or not name or name.startswith("libicudata"):
        continue  # (the ICU data stand-in is made here)
    original = re.sub(r"-[0-9a-f]{8}(\.so)", r"\1", name)  # auditwheel adds a hash to the name
    found = subprocess.run(["dpkg", "-S", original], capture_output=True, text=True).stdout.splitlines()
    packages = {p.strip().split(":")[0] for line in found if line.endswith("/" + original)
                for p in line.rsplit(": ", 1)[0].split(",")}
    if not packages:
        sys.exit(f"no Debian package holds the bundled {original}")
    for package in packages:
        notice = f"/usr/share/doc/{package}/copyright"
        if not os.path.exists(notice):
            sys.exit(f"no licence file for the bundled {original}: {notice}")
        added[f"{dist_info}/licenses/{package}.copyright"] = open(notice, "rb").read()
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

echo "repair_wheel: $(basename "$wheel") ($(du -k "$wheel" | cut -f1) KiB)"
