# Sourced by the scripts that work in throwaway Debian roots (check_fresh_debian.sh,
# arm64.sh, debian_pythons.sh, linux_roots.sh): minimal roots made once with
# debootstrap and kept as tarballs, unpacked afresh for every use, with /proc, /dev,
# DNS and the machine's pip configuration.
#
# The sourcing script sets `work` (the directory that keeps the tarballs, with a
# logs/ directory in it) and defines `die MESSAGE` (prints and exits), then calls
# roots_init RELEASE... once; it should `trap roots_unmount EXIT`.
# Needs root, debootstrap, chroot and mount.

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

# Sets `mirror` (the Debian archive the machine's apt sources use for its own
# release, else for one of the given releases) and the pip configuration that the
# roots get: `pip_files` (config files, copied to the same place in a root),
# `pip_env` (the PIP_* variables) and `pip_paths` (local paths the configuration
# names: certificates, constraints, find-links, file:// indexes; files are copied,
# directories mounted read-only).
roots_init() {
  [ "$(id -u)" = 0 ] || die "needs root (debootstrap, chroot, mount)"
  command -v debootstrap >/dev/null || die "needs debootstrap (apt-get install debootstrap)"
  local host_release suite f line token
  host_release=$(. /etc/os-release 2>/dev/null && echo "${VERSION_CODENAME:-}")
  mirror=""
  for suite in $host_release "$@"; do
    mirror=$(apt_source_for "$suite")
    [ -n "$mirror" ] && break
  done
  [ -n "$mirror" ] || die "no Debian archive in /etc/apt/sources.list(.d) for ${host_release:-this machine}"
  mkdir -p "$work/logs"

  pip_files=()
  for f in /etc/pip.conf /etc/xdg/pip/pip.conf "$HOME/.config/pip/pip.conf" "$HOME/.pip/pip.conf" \
           "${PIP_CONFIG_FILE:-}"; do
    [ -n "$f" ] && [ -f "$f" ] && pip_files+=("$f")
  done
  [ -d /etc/xdg/pip ] && pip_files+=(/etc/xdg/pip)
  pip_env=()
  while IFS= read -r line; do pip_env+=("$line"); done < <(env | grep '^PIP_' || true)
  # An index's pages may link to files beside it (../../files/...), so a file://
  # index brings its parent directory along.
  pip_paths=()
  while IFS= read -r token; do
    case $token in file://*) token=$(dirname "${token#file://}") ;; esac
    case $token in /?*) [ -e "$token" ] && pip_paths+=("$token") ;; esac
  done < <( { for f in "${pip_files[@]}"; do [ -f "$f" ] && cat "$f"; done
              printf '%s\n' "${pip_env[@]}"; } | sed -e 's/^[^=]*=//' | tr ' \t' '\n\n' | sort -u)
  mounted=()
  created=()
}

roots_unmount() {  # every mount made inside the roots so far
  local m
  for m in "${mounted[@]}"; do umount -R -l "$m" 2>/dev/null; done
  mounted=()
}

# The tar of a minimal root of the release, made once. With an architecture other
# than the machine's, debootstrap's second stage runs under emulation (which the
# caller has registered with binfmt_misc). Extra packages (a comma-separated list)
# are installed by debootstrap itself, which is faster than apt-get afterwards.
pristine() {  # release [arch [packages]]
  local rel=$1 arch=${2:-} include=${3:-} name tar log
  name=$rel${arch:+-$arch}-minbase${include:+-$(printf '%s' "$include" | sha256sum | cut -c1-12)}
  tar=$work/$name.tar log=$work/logs/debootstrap-$name.log
  if [ ! -f "$tar" ]; then
    echo "${0##*/}: debootstrap $name from $mirror" >&2
    rm -rf "$work/boot-$name"
    if [ -z "$arch" ]; then
      debootstrap --variant=minbase ${include:+--include="$include"} "$rel" "$work/boot-$name" "$mirror" >"$log" 2>&1 \
        || die "debootstrap $rel failed (see $log)"
    else
      { debootstrap --variant=minbase --arch="$arch" --foreign ${include:+--include="$include"} \
          "$rel" "$work/boot-$name" "$mirror" \
        && chroot "$work/boot-$name" /debootstrap/debootstrap --second-stage; } >"$log" 2>&1 \
        || die "debootstrap $rel ($arch) failed (see $log)"
    fi
    # The downloaded packages are installed: the tar needs no copy of them.
    rm -f "$work/boot-$name"/var/cache/apt/archives/*.deb
    tar -C "$work/boot-$name" --numeric-owner -cf "$tar.part" . && mv "$tar.part" "$tar"
    rm -rf "$work/boot-$name"
  fi
  echo "$tar"
}

remove_root() {  # never while anything is mounted inside (the pip paths are the machine's)
  roots_unmount
  if grep -q " $1/" /proc/mounts; then die "$1 still has mounts inside; not removing it"; fi
  rm -rf "$1"
}

# A fresh root unpacked from a tar (default: the pristine root of the release),
# with /dev, /proc, DNS and the pip configuration.
new_root() {  # release root [tar]
  local rel=$1 root=$2 tar=${3:-}
  remove_root "$root" && mkdir -p "$root"
  created+=("$root")
  tar -C "$root" -xf "${tar:-$(pristine "$rel")}" || die "cannot unpack the root $root"
  enter_root "$root"
}

enter_root() {  # mounts /proc and /dev, copies DNS and the pip configuration in
  local root=$1 p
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

# The tar of a root made from another tar by a shell command run inside it, made
# once and kept under a name that changes with the base and the command; its path
# goes into `root_tar` (not printed: the root is mounted while it is made, and a
# failure must leave through the caller's trap). A fill function, when given, is
# called with a directory that then appears as /tmp/input while the command runs
# (sources fetched on the machine, only when the root is made; the command names
# their versions, so that a new version makes a new root); it is removed after.
derived_root() {  # name base-tar command [fill-function]
  local name=$1 base=$2 cmd=$3 fill=${4:-} tar root
  tar=$work/$name-$(printf '%s\n%s' "$(basename "$base")" "$cmd" | sha256sum | cut -c1-12).tar
  if [ ! -f "$tar" ]; then
    root=$work/make-$name
    echo "${0##*/}: making the $name root" >&2
    new_root "" "$root" "$base"
    if [ -n "$fill" ]; then
      mkdir -p "$root/tmp/input"
      "$fill" "$root/tmp/input" || die "could not fetch the input of the $name root"
    fi
    in_root "$root" "$cmd" >"$work/logs/make-$name.log" 2>&1 \
      || die "making the $name root failed (see $work/logs/make-$name.log)"
    roots_unmount
    rm -rf "$root/etc/resolv.conf" "$root/tmp/input"
    tar -C "$root" --numeric-owner -cf "$tar.part" . && mv "$tar.part" "$tar"
    remove_root "$root"
    # Older versions of the same root are of no more use.
    find "$work" -maxdepth 1 -name "$name-*.tar" ! -path "$tar" -delete
  fi
  root_tar=$tar
}
