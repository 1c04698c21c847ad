"""Checks the Windows wheel's extension module, as Windows would load it, and fails on
any violation:

  - the wheel is tagged cp311-abi3-win_amd64 and holds vellumcrest_core.pyd (Windows
    loads `.pyd`; no abi3 suffix exists there), the stub package and the licences;
  - the module is a 64-bit x86 DLL;
  - it imports only python3.dll and DLLs that every Windows 10 has (the UCRT's
    api-ms-win-crt-* sets among them): no C++ runtime, libgcc, winpthread, msvcrt or
    version-specific python3XY.dll;
  - every name it takes from python3.dll is in the stable ABI of 3.11 (the list
    tools/stable_abi.py reads from CPython's source);
  - it exports PyInit_vellumcrest_core and nothing else.

  python tools/audit_pyd.py WHEEL STABLE_ABI_NAMES
(STABLE_ABI_NAMES: the output of `tools/stable_abi.py names`.) Needs pefile.
"""

import io
import re
import sys
import zipfile

import pefile

# DLLs of Windows itself (10 and later) that a module may take functions from.
SYSTEM_DLLS = {
    "kernel32.dll", "kernelbase.dll", "ntdll.dll", "advapi32.dll", "bcrypt.dll", "bcryptprimitives.dll",
    "user32.dll", "ole32.dll", "oleaut32.dll", "shell32.dll", "shlwapi.dll", "ws2_32.dll", "crypt32.dll",
    "secur32.dll", "ucrtbase.dll",
}
# API sets: the UCRT (api-ms-win-crt-*) and the core ones, resolved by the loader.
API_SET = re.compile(r"^(api|ext)-ms-win-[a-z0-9-]+-l\d+-\d+-\d+\.dll$")
MODULE = "vellumcrest_core.pyd"


def audit(wheel_path, stable_abi):
    faults = []
    name = wheel_path.rsplit("/", 1)[-1]
    if not re.fullmatch(r"vellumcrest_core-[^-]+-cp311-abi3-win_amd64\.whl", name):
        faults.append(f"wheel name {name}: expected vellumcrest_core-<version>-cp311-abi3-win_amd64.whl")
    with zipfile.ZipFile(wheel_path) as z:
        names = z.namelist()
        if MODULE not in names:
            return faults + [f"no {MODULE} at the top of the wheel (has: {names})"], {}, 0
        data = z.read(MODULE)
        extra_modules = [n for n in names if n.endswith((".pyd", ".dll", ".so")) and n != MODULE]
        if extra_modules:
            faults.append(f"other binaries in the wheel: {extra_modules}")
        if "vellumcrest_core-stubs/__init__.pyi" not in names:
            faults.append("no stub package (vellumcrest_core-stubs/__init__.pyi)")
        licences = [n for n in names if ".dist-info/licenses/" in n]
        for wanted in ("libcrypto++", "libsecp256k1", "icu"):
            if not any(n.rsplit("/", 1)[-1].startswith(wanted + ".") for n in licences):
                faults.append(f"no licence of the bundled {wanted} in the wheel's dist-info/licenses/")
    pe = pefile.PE(data=data)
    if pe.FILE_HEADER.Machine != pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]:
        faults.append(f"machine {pe.FILE_HEADER.Machine:#x}, not x86-64")
    if not pe.is_dll():
        faults.append("not a DLL")

    imports = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        dll = entry.dll.decode()
        imports[dll] = [i.name.decode() if i.name else f"#{i.ordinal}" for i in entry.imports]
    for entry in getattr(pe, "DIRECTORY_ENTRY_DELAY_IMPORT", []):
        faults.append(f"delay-loaded import of {entry.dll.decode()}")
    python = []
    for dll, symbols in sorted(imports.items()):
        low = dll.lower()
        if low == "python3.dll":
            python = symbols
        elif low not in SYSTEM_DLLS and not API_SET.match(low):
            faults.append(f"imports {dll} (not python3.dll nor a Windows system DLL): {', '.join(symbols[:5])}")
    if not python:
        faults.append("imports nothing from python3.dll")
    outside = sorted(set(python) - stable_abi)
    if outside:
        faults.append(f"takes from python3.dll what the 3.11 stable ABI lacks: {', '.join(outside)}")

    exports = []
    if hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        exports = sorted((s.name.decode() if s.name else f"#{s.ordinal}") for s in pe.DIRECTORY_ENTRY_EXPORT.symbols)
    if exports != ["PyInit_vellumcrest_core"]:
        shown = ", ".join(exports[:10]) + (f", ... ({len(exports)} in all)" if len(exports) > 10 else "")
        faults.append(f"exports [{shown}], expected only PyInit_vellumcrest_core")
    summary = {dll: len(symbols) for dll, symbols in sorted(imports.items())}
    return faults, summary, len(data)


def main():
    wheel, names_file = sys.argv[1:3]
    stable_abi = set(open(names_file).read().split())
    faults, summary, size = audit(wheel, stable_abi)
    out = io.StringIO()
    for dll, count in summary.items():
        print(f"  {dll}: {count} functions", file=out)
    print(f"audit_pyd: {MODULE} ({size // 1024} KiB) imports:\n{out.getvalue()}", end="")
    if faults:
        for f in faults:
            print(f"audit_pyd: FAIL: {f}", file=sys.stderr)
        sys.exit(1)
    print("audit_pyd: passed (imports python3.dll's 3.11 stable ABI and Windows system DLLs only; "
          "exports only PyInit_vellumcrest_core)")


if __name__ == "__main__":
    main()
