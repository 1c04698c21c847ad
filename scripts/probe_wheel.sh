#!/usr/bin/env bash
# The test-only probe module (built beside the module by build_wheel.sh --tests, or
# by abi3t.sh) as a self-contained wheel of its own, so that the frame tests also run
# where the machine's libraries are not (scripts/debian_pythons.sh). Never shipped.
#   bash scripts/probe_wheel.sh PROBE.so OUTDIR WORKDIR
# The wheel's tag follows the module's suffix: .abi3.so cp311-abi3, .abi3t.so
# cp315-abi3.abi3t (as scripts/abi3t.sh tags the module's wheel).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
so=$(realpath "${1:?usage: probe_wheel.sh PROBE.so OUTDIR WORKDIR}")
out=${2:?usage: probe_wheel.sh PROBE.so OUTDIR WORKDIR}
work=${3:?usage: probe_wheel.sh PROBE.so OUTDIR WORKDIR}
case $so in
  *.abi3.so) tags="cp311-abi3" ;;
  *.abi3t.so) tags="cp315-abi3 cp315-abi3t" ;;
  *) echo "probe_wheel: not an abi3 or abi3t module: $so" >&2; exit 2 ;;
esac
mkdir -p "$work"
rm -f "$work"/vc_frame_probe-*.whl
"$PY" - "$so" "$work" $tags <<'PYEOF'
import base64, hashlib, os, platform, sys, zipfile
so, work, *tags = sys.argv[1:]
arch = "linux_" + platform.machine()
abis = ".".join(t.split("-")[1] for t in tags)
name = f"vc_frame_probe-0.0.0-{tags[0].split('-')[0]}-{abis}-{arch}.whl"
info = "vc_frame_probe-0.0.0.dist-info"
files = [
    (os.path.basename(so), open(so, "rb").read()),
    (f"{info}/METADATA", b"Metadata-Version: 2.1\nName: vc-frame-probe\nVersion: 0.0.0\n"),
    (f"{info}/WHEEL", ("Wheel-Version: 1.0\nGenerator: probe_wheel.sh\nRoot-Is-Purelib: false\n"
                       + "".join(f"Tag: {t}-{arch}\n" for t in tags)).encode()),
]
def line(n, d):
    return f"{n},sha256={base64.urlsafe_b64encode(hashlib.sha256(d).digest()).rstrip(b'=').decode()},{len(d)}"
record = "\n".join([line(n, d) for n, d in files] + [f"{info}/RECORD,,"]) + "\n"
with zipfile.ZipFile(os.path.join(work, name), "w", zipfile.ZIP_DEFLATED) as z:
    for n, d in files:
        z.writestr(n, d)
    z.writestr(f"{info}/RECORD", record)
PYEOF
bash scripts/repair_wheel.sh "$work"/vc_frame_probe-*.whl "$out" "$work/repair"
