# Sourced: Debian source packages of a given release, fetched through a private apt
# configuration that knows only that release's source index (the host's own sources
# stay as they are; apt still checks the index's signature with the host's archive
# keyring and each file against the index).
#   deb_source WORKDIR RELEASE PACKAGE=VERSION...
# downloads into WORKDIR/src and unpacks each with Debian's patches applied
# (dpkg-source, from dpkg-dev) unless DEB_SOURCE_UNPACK=0. Fails naming a package
# whose version the release no longer serves.
deb_source() {
  local work=$1 release=$2 wanted
  shift 2
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"
  echo "deb-src http://deb.debian.org/debian $release main" >"$work/apt/sources.list"
  touch "$work/apt/status"
  local apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "Dir::State::Status=$work/apt/status")
  # apt's download user cannot write into a private directory: download as ourselves.
  [ "$(id -u)" = 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  apt-get -qq "${apt_opts[@]}" update
  for wanted in "$@"; do
    (cd "$work/src" && apt-get -qq "${apt_opts[@]}" source --download-only "$wanted" >/dev/null) || {
      echo "deb_source: $release no longer serves ${wanted%%=*} ${wanted#*=}: set its version in the script" >&2
      return 1
    }
  done
  if [ "${DEB_SOURCE_UNPACK:-1}" = 1 ]; then
    (cd "$work/src" && for d in *.dsc; do dpkg-source -q -x "$d" >/dev/null 2>&1; done)
  fi
}

# Binary packages of another architecture (or this one), downloaded through the same
# kind of private apt configuration and unpacked with dpkg -x: never installed, the
# machine's own packages and architectures stay as they are. No dependencies are
# followed: the caller names every package it needs.
#   deb_binary WORKDIR RELEASE ARCH DESTDIR PACKAGE...
deb_binary() {
  local work=$1 release=$2 arch=$3 dest=$4 deb
  shift 4
  mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/debs" "$dest"
  echo "deb [arch=$arch] http://deb.debian.org/debian $release main" >"$work/apt/sources.list"
  touch "$work/apt/status"
  local apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o Dir::Etc::SourceParts=/dev/null
    -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "Dir::State::Status=$work/apt/status"
    -o "APT::Architecture=$arch" -o "APT::Architectures=$arch")
  [ "$(id -u)" = 0 ] && apt_opts+=(-o APT::Sandbox::User=root)
  apt-get -qq "${apt_opts[@]}" update
  (cd "$work/debs" && apt-get -qq "${apt_opts[@]}" download "$@" >/dev/null) || {
    echo "deb_binary: $release ($arch) does not serve one of: $*" >&2
    return 1
  }
  for deb in "$work"/debs/*.deb; do dpkg -x "$deb" "$dest"; done
}
