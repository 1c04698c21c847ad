"""Lists the members of the static libraries that the module, the call surface and the
tests actually pull in, as the linker would: the closure of the undefined symbols of
the project's objects over the archives' defined ones. scripts/cross_deps.sh compiles
only these sources of Crypto++ and ICU for a target (scripts/deps_members.txt), which
cuts the libraries' build to a fraction.

  python tools/deps_members.py BUILD_DIR DEPS_PREFIX > scripts/deps_members.txt

BUILD_DIR: a finished build with the C++ tests (e.g. build/manylinux-x86_64, made by
scripts/linux_wheels.sh with the full libraries); DEPS_PREFIX: the libraries it linked
(VC_DEPS_FULL=1 bash scripts/cross_deps.sh TARGET builds them whole). Needs binutils' nm.
"""

import glob
import os
import subprocess
import sys

LIBRARIES = {"libcrypto++.a": "cryptopp", "libicuuc.a": "icu/common", "libicui18n.a": "icu/i18n"}


def symbols(path):
    """{member: (defined, undefined)} of an archive, or of one object file."""
    out = subprocess.run(["nm", "-A", "-P", path], capture_output=True, text=True, check=True).stdout
    members = {}
    for line in out.splitlines():
        where, _, rest = line.partition(": ")
        fields = rest.split()
        if len(fields) < 2:
            continue
        name, kind = fields[0], fields[1]
        member = where[where.index("[") + 1:-1] if "[" in where else os.path.basename(where)
        defined, undefined = members.setdefault(member, (set(), set()))
        if kind == "U":
            undefined.add(name)
        elif kind not in ("w", "v"):  # (weak references pull nothing in)
            defined.add(name)
    return members


def main():
    build, prefix = sys.argv[1:3]
    wanted = set()
    objects = glob.glob(os.path.join(build, "CMakeFiles", "*", "**", "*.o"), recursive=True)
    objects = [o for o in objects if "/CMakeFiles/CMakeScratch/" not in o]
    objects += [os.path.join(build, "libvc_core.a")]
    for o in objects:
        for defined, undefined in symbols(o).values():
            wanted |= undefined
    providers = {}
    archives = {}
    for lib in LIBRARIES:
        for member, (defined, undefined) in symbols(os.path.join(prefix, "lib", lib)).items():
            archives[(lib, member)] = undefined
            for name in defined:
                providers.setdefault(name, (lib, member))
    chosen = set()
    pending = list(wanted)
    seen = set()
    while pending:
        name = pending.pop()
        if name in seen:
            continue
        seen.add(name)
        member = providers.get(name)
        if member and member not in chosen:
            chosen.add(member)
            pending.extend(archives[member])
    print("# The sources of the static libraries' members that the module, vc_call and the tests")
    print("# pull in (tools/deps_members.py writes this file): scripts/cross_deps.sh compiles only")
    print("# these. A link that misses a symbol after a change: run the tool again.")
    # Members are named after their sources: Crypto++'s sha.o is sha.cpp, CMake's
    # (ICU's) regexcmp.cpp.o is regexcmp.cpp.
    sources = set()
    for lib, member in chosen:
        stem = member[:-2] if member.endswith(".o") else member
        sources.add(f"{LIBRARIES[lib]}/{stem if '.' in stem else stem + '.cpp'}")
    # The other architecture's counterparts of Crypto++'s instruction-set files: its
    # feature probes for ARM live in these (empty on x86-64, and the x86 ones on ARM).
    sources |= {f"cryptopp/{f}.cpp" for f in ("neon_simd", "crc_simd", "gcm_simd", "sse_simd")}
    for source in sorted(sources):
        print(source)


if __name__ == "__main__":
    main()
