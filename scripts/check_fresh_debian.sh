#!/usr/bin/env bash
# HACKING.md's quick-start commands on stock Debian, as a new user runs them: for each root,
# a minimal root made with debootstrap (nothing else installed), a clean clone of
# this repository's HEAD copied in, then inside it `bash scripts/example.sh`,
# `bash scripts/test.sh` (first run), `bash scripts/test.sh` again (a repeat run)
# and `bash .ci/run` (every step). Then the portable wheel (built by CI's run in
# the bookworm root) goes into a root without Crypto++, libsecp256k1 and ICU, with
# only Python installed, and the example and the Python suite run against it.
#
# A root is a release (bookworm, trixie), or a release with Debian's default clang
# preinstalled, as the development machines have it (bookworm+clang: clang 14,
# too old for the sanitizers, which the scripts must leave alone).
#
# Prints one line per root and command: passed or failed, and the time taken.
# Slow and network-bound (several full builds per root), so it is not part of CI.
#
#   sudo bash scripts/check_fresh_debian.sh [root...]   (default: bookworm+clang bookworm trixie)
#
# Needs root, debootstrap and git. The Debian mirror is the one the machine's apt
# sources use for its own release; the machine's pip configuration (config files,
# PIP_* variables and the local paths they name) is passed through, so PyPI is
# reached the same way as on the machine.
#   VC_FRESH_DIR   work directory (default /var/tmp/vellumcrest-fresh); the pristine
#                  roots are kept there as <release>-minbase.tar and reused, so
#                  every check starts from an untouched root
#   VC_KEEP_ROOTS  set to 1 to keep the roots after the run (for a look inside)
#   VC_PORTABLE_WHEEL  the portable wheel to try, when bookworm is not among the
#                  releases checked (it is otherwise the one test.sh built there)
#   VC_WHEEL_ONLY  set to 1 to check only VC_PORTABLE_WHEEL, not the commands
#   VC_FRESH_QUICK set to 1 to leave out `.ci/run` (the example and the quick loop only)
#   VC_FRESH_STEPS test steps to run instead of `.ci/run` (e.g. "tsan")
set -uo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
work=${VC_FRESH_DIR:-/var/tmp/vellumcrest-fresh}
releases=("$@")
((${#releases[@]})) || releases=(bookworm+clang bookworm trixie)

die() { echo "check_fresh_debian: $*" >&2; exit 2; }
command -v git >/dev/null || die "needs git"
source scripts/lib/roots.sh
roots_init "${releases[@]%%+*}"
trap roots_unmount EXIT
trap 'exit 130' INT TERM

failures=0
report() {  # release, command, status, seconds
  printf '%-14s %-36s %-6s %5d s\n' "$1" "$2" "$3" "$4"
  [ "$3" = passed ] || failures=$((failures + 1))
}

run_step() {  # release, root, label, shell command; logs to $work/logs
  local rel=$1 root=$2 label=$3 cmd=$4 start status
  start=$(date +%s)
  if in_root "$root" "$cmd" >"$work/logs/$rel-${label//[^a-z0-9.]/_}.log" 2>&1; then status=passed; else status=failed; fi
  report "$rel" "$label" "$status" $(($(date +%s) - start))
  [ "$status" = passed ]
}

clone=$(mktemp -d)
git clone -q "$repo" "$clone/vellumcrest_core" || die "cannot clone $repo"
echo "check_fresh_debian: $(git -C "$repo" rev-parse --short HEAD), mirror $mirror, logs in $work/logs"

portable_wheel=${VC_PORTABLE_WHEEL:-}
[ -z "${VC_WHEEL_ONLY:-}" ] || [ -n "$portable_wheel" ] || die "VC_WHEEL_ONLY needs VC_PORTABLE_WHEEL"
for rel in "${releases[@]}"; do
  [ -z "${VC_WHEEL_ONLY:-}" ] || break
  root=$work/root-$rel
  new_root "${rel%%+*}" "$root"  # bookworm+clang: a bookworm root, clang added below
  if [[ $rel == *+clang ]]; then
    in_root "$root" "apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq clang >/dev/null" \
      >"$work/logs/$rel-preinstall.log" 2>&1 || die "cannot preinstall clang in $rel"
    echo "check_fresh_debian: $rel has $(in_root "$root" 'clang --version | head -n 1')"
  fi
  mkdir -p "$root/root" && cp -a "$clone/vellumcrest_core" "$root/root/"
  run_step "$rel" "$root" "bash scripts/example.sh" "cd /root/vellumcrest_core && bash scripts/example.sh"
  run_step "$rel" "$root" "bash scripts/test.sh" "cd /root/vellumcrest_core && bash scripts/test.sh" || continue
  run_step "$rel" "$root" "bash scripts/test.sh (repeat)" "cd /root/vellumcrest_core && bash scripts/test.sh" || continue
  [ -n "${VC_FRESH_QUICK:-}" ] && continue
  if [ -n "${VC_FRESH_STEPS:-}" ]; then
    run_step "$rel" "$root" "bash scripts/test.sh $VC_FRESH_STEPS" \
      "cd /root/vellumcrest_core && bash scripts/test.sh $VC_FRESH_STEPS </dev/null"
    continue
  fi
  if run_step "$rel" "$root" "bash .ci/run" "cd /root/vellumcrest_core && CI=true bash .ci/run </dev/null" \
     && [ "$rel" = bookworm ]; then
    portable_wheel=$(ls "$root"/root/vellumcrest_core/dist/manylinux/vellumcrest_core-*manylinux*_x86_64.whl 2>/dev/null | head -n 1)
    if [ -n "$portable_wheel" ]; then cp "$portable_wheel" "$work/" && portable_wheel=$work/$(basename "$portable_wheel"); fi
  fi
done

# The portable wheel in roots that have Python and nothing of the three libraries.
if [ -n "$portable_wheel" ]; then
  echo "check_fresh_debian: $(basename "$portable_wheel"), $(du -k "$portable_wheel" | cut -f1) KiB"
  for rel in $(printf '%s\n' "${releases[@]%%+*}" | sort -u); do
    root=$work/root-$rel-wheel
    new_root "$rel" "$root"
    mkdir -p "$root/root/wheel" && cp "$portable_wheel" "$root/root/wheel/"
    # The clone for its tests, example and vectors; nothing in it is built.
    cp -a "$clone/vellumcrest_core" "$root/root/"
    run_step "$rel" "$root" "wheel: install Python only" \
      "set -e
       apt-get update -qq
       DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3 python3-venv binutils >/dev/null
       if dpkg -l | grep -E '^ii +(libcrypto\+\+|libsecp256k1|libicu)'; then echo 'the root has the libraries'; exit 1; fi
       python3 -m venv /root/venv
       /root/venv/bin/pip install -q \"\$(ls /root/wheel/*.whl)[test]\""
    run_step "$rel" "$root" "wheel: example" "cd /root/vellumcrest_core && /root/venv/bin/python examples/store_and_recall.py"
    run_step "$rel" "$root" "wheel: tests" "cd /root/vellumcrest_core/tests && /root/venv/bin/python -m pytest -q -p no:cacheprovider ."
  done
elif [[ " ${releases[*]} " == *" bookworm "* ]]; then
  # CI's run failed in the bookworm root before it made the wheel
  [ -n "${VC_FRESH_QUICK:-}${VC_FRESH_STEPS:-}" ] || report bookworm "wheel: built by .ci/run" failed 0
fi

roots_unmount
rm -rf "$clone"
if [ -z "${VC_KEEP_ROOTS:-}" ]; then
  for root in "${created[@]}"; do remove_root "$root"; done
fi
exit $((failures > 0))
