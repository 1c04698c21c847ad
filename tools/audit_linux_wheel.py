"""Checks a Linux wheel's extension module as the target system's loader would see it,
and fails on any violation:

  - the wheel is tagged cp311-abi3-PLATFORM and holds vellumcrest_core.abi3.so, the stub
    package and the licences of the libraries linked into it, and no other binary
    (nothing grafted: every library is linked statically);
  - the module is built for the tag's architecture;
  - it needs the C library alone (glibc's libc, libm, libpthread, libdl, librt and
    loader; musl's, by the name musl systems give it, libc.musl-<arch>.so.1): no C++ runtime, libgcc_s or libraries of the build machine;
  - for a manylinux_X_Y tag, no symbol version newer than GLIBC_X.Y, and none of
    libstdc++ (GLIBCXX, CXXABI) or libgcc (GCC);
  - it exports PyInit_vellumcrest_core and nothing else;
  - `auditwheel show` finds the wheel consistent with PLATFORM (or an older tag of its
    family, which implies it).

  python tools/audit_linux_wheel.py WHEEL PLATFORM [LDPATHS]   (e.g. musllinux_1_2_aarch64)
LDPATHS: where the target's C library lives, for auditwheel (scripts/linux_wheels.sh
passes the runner's root for a target other than x86-64 glibc; the machine's own
libc.so is another library).
Needs pyelftools and auditwheel (the build environment has both).
"""

import io
import os
import re
import subprocess
import sys
import sysconfig
import zipfile

from elftools.elf.dynamic import DynamicSection
from elftools.elf.elffile import ELFFile
from elftools.elf.gnuversions import GNUVerNeedSection

MODULE = "vellumcrest_core.abi3.so"
MACHINES = {"x86_64": "EM_X86_64", "aarch64": "EM_AARCH64"}
GLIBC_LIBS = {"libc.so.6", "libm.so.6", "libpthread.so.0", "libdl.so.2", "librt.so.1",
              "ld-linux-x86-64.so.2", "ld-linux-aarch64.so.1"}
MUSL_LIBS = {"libc.musl-x86_64.so.1", "libc.musl-aarch64.so.1"}


def version_tuple(text):
    return tuple(int(p) for p in text.split("."))


def audit(wheel_path, platform, ldpaths=None):
    faults = []
    match = re.fullmatch(r"(manylinux_(\d+)_(\d+)|musllinux_(\d+)_(\d+))_(x86_64|aarch64)", platform)
    if not match:
        return [f"unknown platform {platform}"]
    arch = match.group(6)
    glibc_max = (int(match.group(2)), int(match.group(3))) if match.group(2) else None
    name = os.path.basename(wheel_path)
    if not re.fullmatch(rf"vellumcrest_core-[^-]+-cp311-abi3-{re.escape(platform)}\.whl", name):
        faults.append(f"wheel name {name}: expected vellumcrest_core-<version>-cp311-abi3-{platform}.whl")
    with zipfile.ZipFile(wheel_path) as z:
        names = z.namelist()
        if MODULE not in names:
            return faults + [f"no {MODULE} at the top of the wheel (has: {names})"]
        data = z.read(MODULE)
        others = [n for n in names if (n.endswith(".so") or ".so." in n) and n != MODULE]
        if others:
            faults.append(f"other binaries in the wheel: {others}")
        if "vellumcrest_core-stubs/__init__.pyi" not in names:
            faults.append("no stub package (vellumcrest_core-stubs/__init__.pyi)")
        licences = [n.rsplit("/", 1)[-1] for n in names if ".dist-info/licenses/" in n]
        for wanted in ("libcrypto++", "libsecp256k1", "icu", "zig"):
            if not any(n.startswith(wanted + ".") for n in licences):
                faults.append(f"no licence of the linked {wanted} in the wheel's dist-info/licenses/")

    elf = ELFFile(io.BytesIO(data))
    if elf["e_machine"] != MACHINES[arch]:
        faults.append(f"machine {elf['e_machine']}, not {arch}")
    dynamic = next((s for s in elf.iter_sections() if isinstance(s, DynamicSection)), None)
    needed = {t.needed for t in dynamic.iter_tags() if t.entry.d_tag == "DT_NEEDED"} if dynamic else set()
    allowed = GLIBC_LIBS if glibc_max else MUSL_LIBS
    if needed - allowed:
        faults.append(f"needs libraries beyond the C library: {sorted(needed - allowed)}")
    versions = set()
    for section in elf.iter_sections():
        if isinstance(section, GNUVerNeedSection):
            for _, auxiliaries in section.iter_versions():
                versions.update(a.name for a in auxiliaries)
    for v in sorted(versions):
        family, _, number = v.partition("_")
        if family == "GLIBC" and glibc_max and re.fullmatch(r"[0-9.]+", number):
            if version_tuple(number) > glibc_max:
                faults.append(f"needs {v}, newer than glibc {glibc_max[0]}.{glibc_max[1]}")
        elif family in ("GLIBCXX", "CXXABI", "GCC"):
            faults.append(f"needs {v}: a C++ or compiler runtime of the build machine")
        elif not glibc_max:
            faults.append(f"symbol version {v} in a musl module")
    exports = sorted(s.name for s in elf.get_section_by_name(".dynsym").iter_symbols()
                     if s.name and s["st_shndx"] != "SHN_UNDEF"
                     and s["st_info"]["bind"] in ("STB_GLOBAL", "STB_WEAK"))
    if exports != ["PyInit_vellumcrest_core"]:
        faults.append(f"exports {exports}, expected only PyInit_vellumcrest_core")

    auditwheel = os.path.join(sysconfig.get_path("scripts"), "auditwheel")
    shown = subprocess.run([auditwheel, "show", *(["--ldpaths", ldpaths] if ldpaths else []), wheel_path],
                           capture_output=True, text=True)
    said = " ".join((shown.stdout + shown.stderr).split())
    # auditwheel names the oldest tag the wheel is consistent with: the wheel's own
    # tag, or an older one of the same family (the wheel then runs there too).
    found = re.search(r'consistent with the following platform tag: "((?:many|musl)linux)_(\d+)_(\d+)_(\w+)"', said)
    family = "manylinux" if glibc_max else "musllinux"
    wanted = (int(match.group(2) or match.group(4)), int(match.group(3) or match.group(5)))
    if (shown.returncode != 0 or not found or found.group(1) != family or found.group(4) != arch
            or (int(found.group(2)), int(found.group(3))) > wanted):
        faults.append(f"auditwheel show does not find the wheel consistent with {platform}: {said[:600]}")
    top = max((v for v in versions if v.startswith("GLIBC_")), key=lambda v: version_tuple(v[6:]), default="-")
    print(f"audit_linux_wheel: {name}: needs {sorted(needed)}, newest glibc symbol {top}, exports {exports};"
          f" auditwheel: {found.group(0).split(': ', 1)[1] if found else '?'}")
    return faults


def main():
    if len(sys.argv) not in (3, 4):
        sys.exit(__doc__)
    faults = audit(*sys.argv[1:])
    for fault in faults:
        print(f"audit_linux_wheel: {fault}", file=sys.stderr)
    sys.exit(1 if faults else 0)


if __name__ == "__main__":
    main()
