#!/usr/bin/env bash
# Installs what building the module needs on a Debian machine; safe to run again.
#   system: a C++ compiler, pkg-config, Crypto++, ICU, libsecp256k1, GoogleTest, and
#           fast_float's header (build time only; without it numbers are read more slowly)
#   Python: scikit-build-core, CMake and Ninja (CMake from PyPI: the build needs 3.26+)
set -euo pipefail

PY=${PYTHON:-python3}
packages=(g++ pkg-config libcrypto++-dev libicu-dev libsecp256k1-dev libgtest-dev libfast-float-dev binutils)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if ((${#missing[@]})); then
  if [ "$(id -u)" = 0 ]; then
    echo "setup: installing ${missing[*]}"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" >/dev/null
  else
    echo "setup: missing system packages: ${missing[*]}" >&2
    echo "setup: install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

"$PY" -m pip install -q --disable-pip-version-check "scikit-build-core>=0.10" "cmake>=3.26" ninja
