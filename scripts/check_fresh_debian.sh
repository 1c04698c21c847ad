#!/usr/bin/env bash
# The README's commands on stock Debian, as a new user runs them: for each root,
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
[ "$(id -u)" = 0 ] || die "needs root (debootstrap, chroot, mount)"
command -v debootstrap >/dev/null || die "needs debootstrap (apt-get install debootstrap)"
command -v git >/dev/null || die "needs git"

# The URI of the apt source that carries the given suite, from the machine's own
# sources (one-line and deb822 formats alike).
apt_source_for() {
  local suite=$1 f
  for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
    [ -f "$f" ] || continue
    awk -v s="$suite" '$1 == "deb" { i = 2; if ($2 ~ /^\[/) { while ($i !~ /\]$/) i++; i++ }
                                     if ($(i + 1) == s) { print $i; exit } }' "$f"
  done
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    awk -v s="$suite" '
      function flush() {
        if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " s " ")) {
          split(uris, u, " "); print u[1]; found = 1; exit
        }
        types = uris = suites = enabled = ""
      }
      /^[ \t]*#/ { next }
      /^[ \t]*$/ { flush(); next }
      { key = tolower($1); sub(/^[^:]*:[ \t]*/, "")
        if (key == "types:") types = $0; else if (key == "uris:") uris = $0
        else if (key == "suites:") suites = $0; else if (key == "enabled:") enabled = tolower($0) }
      END { if (!found) flush() }' "$f"
  done | head -n 1
}
host_release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
mirror=""
for suite in $host_release "${releases[@]%%+*}"; do
  mirror=$(apt_source_for "$suite")
  [ -n "$mirror" ] && break
done
[ -n "$mirror" ] || die "no Debian archive in /etc/apt/sources.list(.d) for ${host_release:-this machine}"

mkdir -p "$work/logs"

# --- the machine's pip configuration --------------------------------------------
pip_files=()    # config files, copied to the same place in the root
for f in /etc/pip.conf /etc/xdg/pip/pip.conf "$HOME/.config/pip/pip.conf" "$HOME/.pip/pip.conf" \
         "${PIP_CONFIG_FILE:-}"; do
  [ -n "$f" ] && [ -f "$f" ] && pip_files+=("$f")
done
[ -d /etc/xdg/pip ] && pip_files+=(/etc/xdg/pip)
pip_env=()
while IFS= read -r line; do pip_env+=("$line"); done < <(env | grep '^PIP_' || true)
# Local paths the configuration names (certificates, constraints, find-links,
# file:// indexes): files are copied, directories mounted read-only. An index's
# pages may link to files beside it (../../files/...), so a file:// index brings
# its parent directory along.
pip_paths=()
while IFS= read -r token; do
  case $token in file://*) token=$(dirname "${token#file://}") ;; esac
  case $token in /?*) [ -e "$token" ] && pip_paths+=("$token") ;; esac
done < <( { for f in "${pip_files[@]}"; do [ -f "$f" ] && cat "$f"; done
            printf '%s\n' "${pip_env[@]}"; } | sed -e 's/^[^=]*=//' | tr ' \t' '\n\n' | sort -u)

# --- roots -------------------------------------------------------------------------
mounted=()
cleanup() {
  local m
  for m in "${mounted[@]}"; do umount -R -l "$m" 2>/dev/null; done
  mounted=()
}
trap cleanup EXIT
trap 'exit 130' INT TERM

pristine() {  # the tar of a minimal root of the release, made once
  local rel=$1 tar=$work/$1-minbase.tar
  if [ ! -f "$tar" ]; then
    echo "check_fresh_debian: debootstrap $rel from $mirror" >&2
    rm -rf "$work/boot-$rel"
    debootstrap --variant=minbase "$rel" "$work/boot-$rel" "$mirror" >"$work/logs/debootstrap-$rel.log" 2>&1 \
      || die "debootstrap $rel failed (see $work/logs/debootstrap-$rel.log)"
    tar -C "$work/boot-$rel" --numeric-owner -cf "$tar.part" . && mv "$tar.part" "$tar"
    rm -rf "$work/boot-$rel"
  fi
  echo "$tar"
}

remove_root() {  # never while anything is mounted inside (the pip paths are the machine's)
  cleanup
  if grep -q " $1/" /proc/mounts; then die "$1 still has mounts inside; not removing it"; fi
  rm -rf "$1"
}

created=()
new_root() {  # a fresh root from the pristine tar, with /dev, /proc, DNS and pip config
  local rel=${1%%+*} root=$2 p
  remove_root "$root" && mkdir -p "$root"
  created+=("$root")
  tar -C "$root" -xf "$(pristine "$rel")" || die "cannot unpack the $rel root"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  for p in "${pip_files[@]}" "${pip_paths[@]}"; do
    if [ -d "$p" ]; then
      mkdir -p "$root$p"
      case $p in
        /etc/*|"$HOME"/*) cp -a "$p/." "$root$p/" ;;
        *) mount --bind "$p" "$root$p" && mount -o remount,bind,ro "$root$p" && mounted+=("$root$p") ;;
      esac
    else
      mkdir -p "$root$(dirname "$p")" && cp -L "$p" "$root$p"
    fi
  done
  # A certificate bundle that names local authorities: should the root's own
  # ca-certificates regenerate the bundle, it keeps them.
  if [ -d /usr/local/share/ca-certificates ]; then
    mkdir -p "$root/usr/local/share/ca-certificates"
    cp -a /usr/local/share/ca-certificates/. "$root/usr/local/share/ca-certificates/"
  fi
  mount -t proc proc "$root/proc" && mounted+=("$root/proc")
  mount --rbind /dev "$root/dev" && mount --make-rslave "$root/dev" && mounted+=("$root/dev")
}

in_root() {  # runs a shell command in the root as root, with a login's clean environment
  local root=$1; shift
  chroot "$root" /usr/bin/env -i HOME=/root USER=root LOGNAME=root SHELL=/bin/bash TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin "${pip_env[@]}" \
    /bin/bash -c "$1"
}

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
  new_root "$rel" "$root"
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
    portable_wheel=$(ls "$root"/root/vellumcrest_core/dist/portable/vellumcrest_core-*manylinux*.whl 2>/dev/null | head -n 1)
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

cleanup
rm -rf "$clone"
if [ -z "${VC_KEEP_ROOTS:-}" ]; then
  for root in "${created[@]}"; do remove_root "$root"; done
fi
exit $((failures > 0))
