#!/usr/bin/env bash
# Makes a stand-in for ICU's data library that holds only the items listed in
# scripts/icu_data_items.txt (from the data of the ICU that pkg-config finds), as
#   OUTDIR/lib/libicudataNN (same soname and entry point as the real one)
# The portable wheel bundles it instead of the full library: put OUTDIR/lib first
# on LD_LIBRARY_PATH when running auditwheel repair. Needs icupkg and genccode
# (Debian: icu-devtools), readelf and nm (binutils), g++, and python3.
#   bash scripts/icu_data_lib.sh OUTDIR
# For another architecture, VC_CROSS_PREFIX names its tools (aarch64-linux-gnu-
# for ${VC_CROSS_PREFIX}g++, readelf and nm) and pkg-config must find its ICU
# (PKG_CONFIG_LIBDIR). icupkg and genccode may be either architecture's.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
out=${1:?usage: icu_data_lib.sh OUTDIR}
rm -rf "$out" && mkdir -p "$out/lib" "$out/full"

icu_libdir=$(pkg-config --variable=libdir icu-uc)
data_lib=$(readlink -f "$icu_libdir/libicudata.so")
soname=$("${VC_CROSS_PREFIX:-}readelf" -d "$data_lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
entry=$("${VC_CROSS_PREFIX:-}nm" -D --defined-only "$data_lib" | awk '$3 ~ /^icudt[0-9]+_dat$/ { print $3 }')
[ -n "$soname" ] && [ -n "$entry" ] || { echo "icu_data_lib: no ICU data entry point in $data_lib" >&2; exit 1; }
package=${entry%_dat}l  # the package's name (l: little-endian), as icupkg wants the file named

"${PYTHON:-python3}" - "$data_lib" "$entry" "$out/full/$package.dat" <<'PYEOF'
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

icupkg -l "$out/full/$package.dat" | sort >"$out/all.txt"
grep -v -e '^#' -e '^$' "$here/icu_data_items.txt" | sort >"$out/keep.txt"
missing=$(comm -13 "$out/all.txt" "$out/keep.txt")
[ -z "$missing" ] || { echo "icu_data_lib: ICU's data lacks: $missing" >&2; exit 1; }
comm -23 "$out/all.txt" "$out/keep.txt" >"$out/remove.txt"
icupkg -r "$out/remove.txt" "$out/full/$package.dat" "$out/$package.dat"
rm -r "$out/full"
genccode -q -e "${entry%_dat}" -a gcc -d "$out" "$out/$package.dat"
"${VC_CROSS_PREFIX:-}g++" -c "$out/${package}_dat.S" -o "$out/${package}_dat.o"
"${VC_CROSS_PREFIX:-}g++" -shared -nostdlib -Wl,-soname,"$soname" -o "$out/lib/$soname" "$out/${package}_dat.o"
echo "icu_data_lib: $out/lib/$soname: $(tr '\n' ' ' <"$out/keep.txt")($(du -k "$out/$package.dat" | cut -f1) KiB of data)"
