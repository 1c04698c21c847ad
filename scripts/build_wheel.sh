#!/usr/bin/env bash
# Builds the abi3 wheel into dist/ and installs it into the build interpreter
# (.venv, or $PYTHON when given). Run setup.sh first.
#
#   --portable  also makes the self-contained manylinux wheel in dist/portable/:
#               auditwheel bundles Crypto++, libsecp256k1 and ICU, with ICU's data
#               library cut down to the items in scripts/icu_data_items.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/env.sh
portable=0
[ "${1:-}" = --portable ] && portable=1

rm -f dist/vellumcrest_core-*.whl
"$PY" -m pip wheel -q --disable-pip-version-check --no-build-isolation --no-deps -w dist .
"$PY" -m pip install -q --disable-pip-version-check --force-reinstall --no-deps dist/vellumcrest_core-*.whl
((portable)) || exit 0

# ICU's data library of this machine, read for its entry point and its package.
work=build/portable
rm -rf "$work" dist/portable
mkdir -p "$work/lib" "$work/full" dist/portable
icu_libdir=$(pkg-config --variable=libdir icu-uc)
data_lib=$(readlink -f "$icu_libdir/libicudata.so")
soname=$(readelf -d "$data_lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
entry=$(nm -D --defined-only "$data_lib" | awk '$3 ~ /^icudt[0-9]+_dat$/ { print $3 }')
[ -n "$soname" ] && [ -n "$entry" ] || { echo "build_wheel: no ICU data entry point in $data_lib" >&2; exit 1; }
package=${entry%_dat}l  # the package's name (l: little-endian), as icupkg wants the file named
"$PY" - "$data_lib" "$entry" "$work/full/$package.dat" <<'PYEOF'
# Copies the bytes of the data symbol out of the ELF shared library.
import struct, sys
path, name, out = sys.argv[1:]
elf = open(path, "rb").read()
assert elf[:4] == b"\x7fELF" and elf[4] == 2 and elf[5] == 1, "a 64-bit little-endian ELF file"
shoff, = struct.unpack_from("<Q", elf, 0x28)
shentsize, shnum = struct.unpack_from("<HH", elf, 0x3A)
sections = [struct.unpack_from("<IIQQQQIIQQ", elf, shoff + i * shentsize) for i in range(shnum)]
for sh in sections:
    if sh[1] != 11:  # SHT_DYNSYM
        continue
    strtab = sections[sh[6]]
    for off in range(sh[4], sh[4] + sh[5], sh[9]):
        st_name, _, _, st_shndx, st_value, st_size = struct.unpack_from("<IBBHQQ", elf, off)
        sym = elf[strtab[4] + st_name:elf.index(b"\0", strtab[4] + st_name)].decode()
        if sym == name:
            sec = sections[st_shndx]
            start = sec[4] + st_value - sec[3]
            open(out, "wb").write(elf[start:start + st_size])
            sys.exit(0)
sys.exit(f"{name} not found in {path}")
PYEOF
icupkg -l "$work/full/$package.dat" | sort >"$work/all.txt"
grep -v -e '^#' -e '^$' scripts/icu_data_items.txt | sort >"$work/keep.txt"
missing=$(comm -13 "$work/all.txt" "$work/keep.txt")
[ -z "$missing" ] || { echo "build_wheel: ICU data lacks: $missing" >&2; exit 1; }
comm -23 "$work/all.txt" "$work/keep.txt" >"$work/remove.txt"
icupkg -r "$work/remove.txt" "$work/full/$package.dat" "$work/$package.dat"
genccode -q -e "${entry%_dat}" -a gcc -d "$work" "$work/$package.dat"
g++ -c "$work/${package}_dat.S" -o "$work/${package}_dat.o"
g++ -shared -nostdlib -Wl,-soname,"$soname" -o "$work/lib/$soname" "$work/${package}_dat.o"

# auditwheel finds the small data library first and bundles it with the rest.
LD_LIBRARY_PATH=$PWD/$work/lib${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH} \
  "$VC_BIN/auditwheel" repair -w dist/portable dist/vellumcrest_core-*.whl >"$work/auditwheel.log" 2>&1 \
  || { cat "$work/auditwheel.log" >&2; exit 1; }
wheel=$(ls dist/portable/vellumcrest_core-*.whl)
echo "build_wheel: $(basename "$wheel") ($(du -k "$wheel" | cut -f1) KiB)"
