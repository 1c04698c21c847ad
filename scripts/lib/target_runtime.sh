# Sourced (after scripts/zig_env.sh, for VC_CACHE): how a program built for a Linux
# zig target runs on this x86-64 machine, without installing anything:
#   x86_64-linux-gnu.*     natively (the machine's glibc is newer than the target's)
#   x86_64-linux-musl      through musl's own loader (Debian 11's musl 1.2.2, unpacked)
#   aarch64-linux-gnu.*    under qemu-aarch64-static (Debian 12's qemu-user-static,
#                          unpacked) with Debian 11's arm64 glibc (2.31) as its root
#   aarch64-linux-musl     under qemu-aarch64-static with Debian 11's arm64 musl
# The packages are downloaded once with dpkg's tools (scripts/lib/deb_source.sh:
# deb_binary) into $VC_CACHE/runtime-<target>-r<recipe>/ and kept there.
#
#   vc_target_runner TARGET   prints the path of a script that runs a program of
#                             TARGET here (`run PROGRAM ARGS...`), or nothing when
#                             the program runs as it is; the program finds the
#                             script in VC_TARGET_RUNNER, to start itself again
vc_target_runner() {
  local target=${1:?vc_target_runner TARGET} recipe=2 dir root qemu=""
  local arch=${target%%-*} libc
  case $target in
    x86_64-linux-gnu*) return 0 ;;
    *-linux-gnu*) libc=gnu ;;
    *-linux-musl*) libc=musl ;;
    *) echo "vc_target_runner: no runtime known for $target" >&2; return 1 ;;
  esac
  dir=$VC_CACHE/runtime-${target%%.*}-r$recipe
  root=$dir/root
  if [ ! -f "$dir/.vc-ready" ]; then
    (
      set -e
      rm -rf "$dir" && mkdir -p "$dir"
      # Debian 11's C libraries, the oldest the archive serves: glibc 2.31, and musl
      # 1.2.2 (Alpine 3.13's; musl binds every symbol at load time, so a program
      # that runs with it needs nothing newer).
      local debarch=arm64 release=bullseye packages
      [ "$arch" = x86_64 ] && debarch=amd64
      case $libc in
        gnu) packages=(libc6) ;;
        musl) packages=(musl) ;;
      esac
      deb_binary "$dir/apt" "$release" "$debarch" "$root" "${packages[@]}"
      # Absolute links (musl's /lib/ld-musl-*.so.1) would point into this machine:
      # made relative to the root.
      local link to
      while IFS= read -r link; do
        to=$(readlink "$link")
        [[ $to == /* ]] && ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$to")" "$link"
      done < <(find "$root" -type l)
      if [ "$arch" = aarch64 ]; then
        deb_binary "$dir/apt-qemu" bookworm amd64 "$dir/qemu" qemu-user-static
        cp "$dir/qemu/usr/bin/qemu-aarch64-static" "$dir/qemu-aarch64-static"
        rm -rf "$dir/qemu"
      fi
      rm -rf "$dir/apt" "$dir/apt-qemu"
      touch "$dir/.vc-ready"
    ) >&2 || { echo "vc_target_runner: could not make the runtime of $target in $dir" >&2; return 1; }
  fi
  if [ "$arch" = aarch64 ]; then
    # -L: the target's absolute paths (its loader, its libraries) are looked up in
    # the root first.
    printf '#!/bin/sh\nexport VC_TARGET_RUNNER="$0"\nexec "%s" -L "%s" "$@"\n' "$dir/qemu-aarch64-static" "$root" >"$dir/run.part"
  else
    # musl's libc.so is its loader too: given a dynamic program, it loads and runs
    # it (a static one, as zig links a program that needs no shared library of the
    # project's, runs as it is).
    printf '#!/bin/sh\nexport VC_TARGET_RUNNER="$0"\nif readelf -l "$1" 2>/dev/null | grep -q "program interpreter"; then exec "%s" "$@"; fi\nexec "$@"\n' \
      "$(ls "$root"/lib/ld-musl-*.so.1)" >"$dir/run.part"
  fi
  chmod +x "$dir/run.part" && mv "$dir/run.part" "$dir/run"
  echo "$dir/run"
}

# The directory of TARGET's C library in its runner's root (for auditwheel, which
# would otherwise take the machine's libc.so for it); nothing for x86-64 glibc.
vc_target_libdir() {
  local target=${1:?vc_target_libdir TARGET} runner
  runner=$(vc_target_runner "$target") || return 1
  [ -z "$runner" ] || echo "$(dirname "$runner")"/root/lib/"${target%%-*}"-linux-*
}
