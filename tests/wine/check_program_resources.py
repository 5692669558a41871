#!/usr/bin/python3
"""Reads the version resource and the manifest back from the built
KVXUpdateProgram.exe and checks the program's identity: file and product
version 0.7.0.0, its name texts, a manifest that asks for asInvoker without
UI access, and hidlink.dll bound through the import table with the ten
functions the program calls."""
import sys
import xml.etree.ElementTree as ElementTree

import pefile

EXPECTED_STRINGS = {
    "FileDescription": "KVXUpdateProgram",
    "InternalName": "KVXUpdateProgram",
    "ProductName": "KVXUpdateProgram",
    "OriginalFilename": "KVXUpdateProgram.exe",
    "FileVersion": "0.7.0.0",
    "ProductVersion": "0.7.0.0",
}
EXPECTED_IMPORTS = {
    "HID_Initialize", "HID_SetCallback", "HID_Start", "HID_Stop", "HID_Finalize",
    "HID_EnumHIDno", "HID_GetDeviceType", "HID_Input", "HID_Write", "HID_GetFirmwareVersion",
}
VERSION_0_7_0_0 = ((0 << 16) | 7, (0 << 16) | 0)
RT_MANIFEST = 24
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"


def version_strings(pe):
    found = {}
    for info in getattr(pe, "FileInfo", []):
        for entry in info:
            if getattr(entry, "Key", b"") == b"StringFileInfo":
                for table in entry.StringTable:
                    for key, value in table.entries.items():
                        found[key.decode()] = value.decode()
    return found


def manifest_text(pe):
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                return pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
    return None


def main(path):
    problems = []
    pe = pefile.PE(path)

    fixed = pe.VS_FIXEDFILEINFO[0]
    if (fixed.FileVersionMS, fixed.FileVersionLS) != VERSION_0_7_0_0:
        problems.append("file version is %x.%x" % (fixed.FileVersionMS, fixed.FileVersionLS))
    if (fixed.ProductVersionMS, fixed.ProductVersionLS) != VERSION_0_7_0_0:
        problems.append("product version is %x.%x" % (fixed.ProductVersionMS, fixed.ProductVersionLS))

    strings = version_strings(pe)
    for key, value in EXPECTED_STRINGS.items():
        if strings.get(key) != value:
            problems.append("%s is %r, not %r" % (key, strings.get(key), value))

    text = manifest_text(pe)
    if text is None:
        problems.append("no manifest")
    else:
        root = ElementTree.fromstring(text)
        levels = root.findall(".//%srequestedExecutionLevel" % ASM_V3)
        if len(levels) != 1:
            problems.append("the manifest has %d execution levels" % len(levels))
        else:
            if levels[0].get("level") != "asInvoker":
                problems.append("execution level %r" % levels[0].get("level"))
            if levels[0].get("uiAccess", "false") != "false":
                problems.append("uiAccess %r" % levels[0].get("uiAccess"))

    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        problems.append("not a GUI program (subsystem %d)" % pe.OPTIONAL_HEADER.Subsystem)

    imports = {}
    for entry in pe.DIRECTORY_ENTRY_IMPORT:
        imports[entry.dll.decode().lower()] = {i.name.decode() for i in entry.imports if i.name}
    hidlink = imports.get("hidlink.dll")
    if hidlink is None:
        problems.append("hidlink.dll is not in the import table")
    elif hidlink != EXPECTED_IMPORTS:
        problems.append("imports from hidlink.dll: %s" % sorted(hidlink))

    for problem in problems:
        print("FAIL %s: %s" % (path, problem))
    if not problems:
        print("PASS %s: version 0.7.0.0, %s, asInvoker, imports %d hidlink functions"
              % (path, ", ".join("%s=%s" % kv for kv in sorted(strings.items())), len(hidlink)))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
