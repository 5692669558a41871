#!/usr/bin/python3
"""Checks the Windows deliverables as built or as unpacked from a download:
KVXUpdateProgram.exe, kvx-update.exe and the product hidlink.dll, each named
on the command line. For each: the processor of the PE header, a version
resource with the project version and the file's names, the manifest of the
two programs (asInvoker, the version and the processor), and imports from
system DLLs alone, besides the programs' hidlink.dll, bound by the plain names
of hidlink.def. hidlink.dll exports exactly those names, undecorated on x86
too. With --stripped: no symbol table and no debugging sections.

Usage: check_windows_files.py --version 0.7.0.0 --arch x64|x86 --def hidlink.def
                              [--stripped] FILE...
"""
import argparse
import os
import sys

import pefile

import check_program_resources as resources

MACHINES = {
    "x64": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"],
    "x86": pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"],
}
VFT_APP, VFT_DLL = 1, 2
SYMBOL_SIZE = 18
GUI = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
CONSOLE = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]

# The DLLs of Windows itself that the deliverables may import. The compiler's
# runtime (libstdc++, libgcc, winpthread) is linked in and must not appear; a
# new system DLL is added here on purpose.
SYSTEM_DLLS = {
    "advapi32.dll", "cfgmgr32.dll", "comdlg32.dll", "dsound.dll", "dxgi.dll", "gdi32.dll", "hid.dll",
    "imm32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "oleaut32.dll", "setupapi.dll", "shell32.dll",
    "shlwapi.dll", "user32.dll", "version.dll", "wininet.dll", "winmm.dll", "ws2_32.dll", "wsock32.dll",
}

# What each file is: its version texts, file type, subsystem, and whether it
# carries a manifest and binds to hidlink.dll.
FILES = {
    "KVXUpdateProgram.exe": {
        "strings": resources.EXPECTED_STRINGS, "type": VFT_APP, "subsystem": GUI,
        "manifest": True, "client": True,
    },
    "kvx-update.exe": {
        "strings": {"FileDescription": "kvx-update", "InternalName": "kvx-update",
                    "OriginalFilename": "kvx-update.exe", "ProductName": "KVXUpdateProgram"},
        "type": VFT_APP, "subsystem": CONSOLE, "manifest": True, "client": True,
    },
    "hidlink.dll": {
        "strings": {"FileDescription": "HID link library of the KVX controllers", "InternalName": "hidlink",
                    "OriginalFilename": "hidlink.dll", "ProductName": "hidlink"},
        "type": VFT_DLL, "subsystem": None, "manifest": False, "client": False,
    },
}


def def_exports(path):
    """The names after EXPORTS in a module-definition file."""
    names = set()
    in_exports = False
    with open(path) as f:
        for line in f:
            line = line.split(";", 1)[0].strip()
            if not line:
                continue
            if line.upper() == "EXPORTS":
                in_exports = True
            elif in_exports:
                names.add(line.split()[0])
    return names


def imports_of(pe):
    found = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        found[entry.dll.decode().lower()] = {i.name.decode() if i.name else "#%d" % i.ordinal for i in entry.imports}
    return found


def exports_of(pe):
    if not hasattr(pe, "DIRECTORY_ENTRY_EXPORT"):
        return set()
    return {s.name.decode() if s.name else "#%d" % s.ordinal for s in pe.DIRECTORY_ENTRY_EXPORT.symbols}


def check(path, version, machine, exports, stripped):
    name = os.path.basename(path)
    kind = FILES.get(name)
    if kind is None:
        return ["not a file of the deliverables"]
    pe = pefile.PE(path)
    problems = []

    if pe.FILE_HEADER.Machine != machine:
        problems.append("machine %#x, not %#x" % (pe.FILE_HEADER.Machine, machine))
    if kind["subsystem"] is not None and pe.OPTIONAL_HEADER.Subsystem != kind["subsystem"]:
        problems.append("subsystem %d, not %d" % (pe.OPTIONAL_HEADER.Subsystem, kind["subsystem"]))

    problems += resources.version_problems(pe, version, kind["strings"])
    if getattr(pe, "VS_FIXEDFILEINFO", None) and pe.VS_FIXEDFILEINFO[0].FileType != kind["type"]:
        problems.append("file type %d in the version resource, not %d" % (pe.VS_FIXEDFILEINFO[0].FileType, kind["type"]))
    if kind["manifest"]:
        problems += resources.manifest_problems(pe, version)

    for dll, functions in sorted(imports_of(pe).items()):
        if dll == "hidlink.dll" and kind["client"]:
            unknown = functions - exports
            if unknown:
                problems.append("imports from hidlink.dll what it does not export: %s" % sorted(unknown))
        elif dll not in SYSTEM_DLLS:
            problems.append("imports %s, which is not a system DLL" % dll)
    if kind["client"] and "hidlink.dll" not in imports_of(pe):
        problems.append("hidlink.dll is not in the import table")

    if not kind["client"] and exports_of(pe) != exports:
        problems.append("exports %s, not %s" % (sorted(exports_of(pe)), sorted(exports)))

    if stripped:
        if pe.FILE_HEADER.NumberOfSymbols:
            problems.append("a symbol table of %d symbols" % pe.FILE_HEADER.NumberOfSymbols)
        debug = [name for name in section_names(pe) if name.startswith(".debug")]
        if debug:
            problems.append("debugging sections %s" % debug)
    return problems


def section_names(pe):
    """The sections' names. A name longer than eight characters (.debug_info,
    or .eh_frame, which 32-bit code keeps to unwind) is written as /<offset>
    into the string table that follows the symbols."""
    strings = pe.FILE_HEADER.PointerToSymbolTable + pe.FILE_HEADER.NumberOfSymbols * SYMBOL_SIZE
    names = []
    for section in pe.sections:
        name = section.Name.rstrip(b"\0").decode(errors="replace")
        if name.startswith("/") and name[1:].isdigit() and pe.FILE_HEADER.PointerToSymbolTable:
            start = strings + int(name[1:])
            name = pe.__data__[start:pe.__data__.find(b"\0", start)].decode(errors="replace")
        names.append(name)
    return names


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--version", required=True)
    parser.add_argument("--arch", required=True, choices=sorted(MACHINES))
    parser.add_argument("--def", dest="def_file", required=True, help="hidlink.def, the exports by their plain names")
    parser.add_argument("--stripped", action="store_true")
    parser.add_argument("files", nargs="+")
    args = parser.parse_args()
    exports = def_exports(args.def_file)

    failed = 0
    for path in args.files:
        problems = check(path, args.version, MACHINES[args.arch], exports, args.stripped)
        for problem in problems:
            print("FAIL %s: %s" % (path, problem))
        if not problems:
            print("PASS %s: %s, version %s%s" % (path, args.arch, args.version, ", stripped" if args.stripped else ""))
        failed += bool(problems)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
