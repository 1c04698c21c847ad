#!/usr/bin/env bash
# The aarch64 manylinux wheel (scripts/linux_wheels.sh manylinux aarch64, which also
# runs CTest under qemu) in a real arm64 Debian 12 root under qemu: the wheel is
# installed with pip into a root that has Python and none of the libraries, and the
# known-answer vectors are replayed through the module (tests/test_vectors.py and
# tools/replay_vectors.py).
#   --full: the whole Python suite instead (a release step: about 10 minutes more on
#           a quiet machine, see docs/RELEASING.md). The probe tests skip there: the
#           probe module is not part of the wheel.
#
#   sudo bash scripts/arm64.sh [--full] [WHEEL]   (default: dist/manylinux/*_aarch64.whl)
#
# qemu is never installed on the machine: qemu-user-static is unpacked (dpkg -x) once
# (scripts/lib/target_runtime.sh), registered with binfmt_misc under a name of this
# run (flags OPF: the interpreter is opened now, so it serves inside the root too) and
# unregistered when the script ends, however it ends.
# Needs root, debootstrap and git (bash scripts/setup.sh arm64); the network for
# the first run, which makes the root (a few minutes on a quiet machine) and keeps
# it as a tarball. One run at a time per VC_ARM64_DIR: the root is unpacked there
# under a fixed name.
#   VC_ARM64_DIR   where the root's tarballs and the logs are kept
#                  (default /var/tmp/vellumcrest-arm64); delete it to start over
#   VC_KEEP_ROOTS  set to 1 to keep the unpacked root after the run (for a look inside)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
source scripts/zig_env.sh
source scripts/lib/deb_source.sh
source scripts/lib/target_runtime.sh
repo=$PWD
full=0
wheel=""
for arg in "$@"; do
  case $arg in
    --full) full=1 ;;
    -*) echo "usage: arm64.sh [--full] [WHEEL]" >&2; exit 2 ;;
    *) wheel=$arg ;;
  esac
done
[ -n "$wheel" ] || wheel=$(ls dist/manylinux/vellumcrest_core-*_aarch64.whl 2>/dev/null | head -1)
[ -f "$wheel" ] || { echo "arm64: no aarch64 wheel (bash scripts/linux_wheels.sh manylinux aarch64)" >&2; exit 2; }
release=bookworm
work=${VC_ARM64_DIR:-/var/tmp/vellumcrest-arm64}
die() { echo "arm64: $*" >&2; exit 2; }
command -v git >/dev/null || die "needs git"
source scripts/lib/roots.sh
roots_init "$release"

binfmt=/proc/sys/fs/binfmt_misc
binfmt_entry=vellumcrest-aarch64-$$
binfmt_mounted=0
test_root=$work/root-arm64
finish() {
  roots_unmount
  if [ -e "$binfmt/$binfmt_entry" ]; then echo -1 >"$binfmt/$binfmt_entry"; fi
  # Unmounted only when this run mounted it and no one else registered anything since.
  if ((binfmt_mounted)) && [ -z "$(ls "$binfmt" | grep -v -x -e register -e status)" ]; then
    umount "$binfmt"
  fi
  if [ -z "${VC_KEEP_ROOTS:-}" ]; then
    local root
    for root in "${created[@]}"; do remove_root "$root"; done
  fi
}
trap finish EXIT
trap 'exit 130' INT TERM

cpu_seconds() {  # cpu_total: user and system seconds of this shell's finished children
  # (this shell's own `times`: in a pipe or a $(...) it would be another shell's)
  times >"$work/logs/times"
  cpu_total=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; i++) { split($i, a, /[ms]/); t += a[1] * 60 + a[2] }
                             printf "%d\n", t }' "$work/logs/times")
}

step() {  # label, then a command and its arguments
  local label=$1 start=$SECONDS cpu
  shift
  cpu_seconds; cpu=$cpu_total
  echo "== arm64: $label"
  "$@"
  cpu_seconds
  echo "== arm64: $label: $((SECONDS - start)) s ($((cpu_total - cpu)) s of CPU)"
}

# --- the arm64 root: Python (and binutils and perl for the whole suite), a venv with
# pytest and hypothesis; for --full also the test extras of pyproject.toml.
arm64_packages=python3,python3-venv,binutils,perl
arm64_setup='set -e
python3 -m venv /opt/vc
/opt/vc/bin/pip install -q --disable-pip-version-check pytest hypothesis'
test_extras=$(printf "'%s' " $(vc_test_requirements))
arm64_full_setup="/opt/vc/bin/pip install -q --disable-pip-version-check ${test_extras% }"

register_qemu() {
  local qemu=$work/qemu-aarch64-static runner
  runner=$(vc_target_runner aarch64-linux-gnu.2.28)
  cp "$(dirname "$runner")/qemu-aarch64-static" "$qemu.part" && mv "$qemu.part" "$qemu"
  if [ ! -e "$binfmt/register" ]; then
    mount -t binfmt_misc binfmt_misc "$binfmt" || die "cannot mount binfmt_misc"
    binfmt_mounted=1
  fi
  # An aarch64 ELF executable or shared object (qemu's own magic and mask).
  printf '%s' ":$binfmt_entry:M::"'\x7fELF\x02\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\xb7\x00'":"'\xff\xff\xff\xff\xff\xff\xff\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'":$qemu:OPF" \
    >"$binfmt/register" || die "cannot register qemu-aarch64 with binfmt_misc"
}

test_root_ready() {
  derived_root arm64-$release "$(pristine "$release" arm64 "$arm64_packages")" "$arm64_setup"
  if ((full)); then derived_root arm64-full-$release "$root_tar" "$arm64_full_setup"; fi
  new_root "" "$test_root" "$root_tar"
  # The project's files as they are (tracked and new, nothing ignored) and the wheel.
  mkdir -p "$test_root/root/vc" "$test_root/root/wheel"
  git ls-files -z -c -o --exclude-standard | tar --null -T - -cf - | tar -C "$test_root/root/vc" -xf -
  cp "$wheel" "$test_root/root/wheel/"
}

python_under_qemu() {
  local tests=test_vectors.py
  ((full)) && tests=.
  in_root "$test_root" "set -e
    ${CI:+export CI=$CI}
    if dpkg -l | grep -E '^ii +(libcrypto\+\+|libsecp256k1|libicu)'; then echo 'the arm64 root has the libraries'; exit 1; fi
    /opt/vc/bin/pip install -q --disable-pip-version-check --no-deps /root/wheel/*.whl
    cd /root/vc
    /opt/vc/bin/python -c 'import platform, vellumcrest_core; print(platform.machine(), vellumcrest_core.__file__)'
    /opt/vc/bin/python tools/replay_vectors.py
    cd tests && /opt/vc/bin/python -m pytest -q -p no:cacheprovider $tests"
}

start=$SECONDS
echo "arm64: $(git rev-parse --short HEAD), $(basename "$wheel"), mirror $mirror, roots and logs in $work"
register_qemu
step "arm64 root" test_root_ready
step "Python under qemu ($( ((full)) && echo 'whole suite' || echo 'vectors'))" python_under_qemu
echo "arm64: passed in $((SECONDS - start)) s"
