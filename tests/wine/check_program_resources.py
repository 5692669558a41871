#!/usr/bin/python3
"""Reads the version resource and the manifest back from the built
KVXUpdateProgram.exe and checks the program's identity: file and product
version as given (the project version of the build), its name texts, a
manifest that asks for asInvoker without UI access and names the program's
processor, and hidlink.dll bound through the import table with the ten
functions every build of the library offers."""
import sys
import xml.etree.ElementTree as ElementTree

import pefile

EXPECTED_STRINGS = {
    "FileDescription": "KVXUpdateProgram",
    "InternalName": "KVXUpdateProgram",
    "ProductName": "KVXUpdateProgram",
    "OriginalFilename": "KVXUpdateProgram.exe",
}
EXPECTED_IMPORTS = {
    "HID_Initialize", "HID_SetCallback", "HID_Start", "HID_Stop", "HID_Finalize",
    "HID_EnumHIDno", "HID_GetDeviceType", "HID_Input", "HID_Write", "HID_GetFirmwareVersion",
}
RT_MANIFEST = 24
ASM_V1 = "{urn:schemas-microsoft-com:asm.v1}"
ASM_V3 = "{urn:schemas-microsoft-com:asm.v3}"
# A manifest's processorArchitecture for each machine type of the PE header.
MANIFEST_ARCHITECTURES = {
    pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]: "amd64",
    pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_I386"]: "x86",
}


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
    if not hasattr(pe, "DIRECTORY_ENTRY_RESOURCE"):
        return None
    for kind in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if kind.id != RT_MANIFEST:
            continue
        for name in kind.directory.entries:
            for language in name.directory.entries:
                data = language.data.struct
                return pe.get_data(data.OffsetToData, data.Size).decode("utf-8")
    return None


def fixed_version_words(text):
    """The two 32-bit words of a four-part version "a.b.c.d"."""
    parts = [int(part) for part in text.split(".")]
    if len(parts) != 4 or any(part < 0 or part > 0xFFFF for part in parts):
        raise ValueError("not a four-part version: %r" % text)
    return ((parts[0] << 16) | parts[1], (parts[2] << 16) | parts[3])


def version_problems(pe, version, expected_strings):
    """What differs from the version resource expected: the fixed file and
    product version, and the texts (expected_strings plus both versions)."""
    problems = []
    if not getattr(pe, "VS_FIXEDFILEINFO", None):
        return ["no version resource"]
    expected_words = fixed_version_words(version)

    fixed = pe.VS_FIXEDFILEINFO[0]
    if (fixed.FileVersionMS, fixed.FileVersionLS) != expected_words:
        problems.append("file version is %x.%x" % (fixed.FileVersionMS, fixed.FileVersionLS))
    if (fixed.ProductVersionMS, fixed.ProductVersionLS) != expected_words:
        problems.append("product version is %x.%x" % (fixed.ProductVersionMS, fixed.ProductVersionLS))

    strings = version_strings(pe)
    expected_strings = dict(expected_strings, FileVersion=version, ProductVersion=version)
    for key, value in expected_strings.items():
        if strings.get(key) != value:
            problems.append("%s is %r, not %r" % (key, strings.get(key), value))
    return problems


def manifest_problems(pe, version):
    """What is wrong with the manifest: it must ask for asInvoker without UI
    access (else 32-bit Windows takes a program named "...update..." for an
    installer and elevates it), and name the version and the PE's machine."""
    problems = []
    text = manifest_text(pe)
    if text is None:
        return ["no manifest"]
    root = ElementTree.fromstring(text)
    levels = root.findall(".//%srequestedExecutionLevel" % ASM_V3)
    if len(levels) != 1:
        problems.append("the manifest has %d execution levels" % len(levels))
    else:
        if levels[0].get("level") != "asInvoker":
            problems.append("execution level %r" % levels[0].get("level"))
        if levels[0].get("uiAccess", "false") != "false":
            problems.append("uiAccess %r" % levels[0].get("uiAccess"))
    identities = root.findall("%sassemblyIdentity" % ASM_V1)
    if len(identities) != 1 or identities[0].get("version") != version:
        problems.append("the manifest's assembly version is not %s" % version)
    else:
        wanted = MANIFEST_ARCHITECTURES.get(pe.FILE_HEADER.Machine)
        if identities[0].get("processorArchitecture") != wanted:
            problems.append("the manifest's processorArchitecture is %r for a %s program"
                            % (identities[0].get("processorArchitecture"), wanted))
    return problems


def main(path, version):
    pe = pefile.PE(path)
    problems = version_problems(pe, version, EXPECTED_STRINGS)
    strings = version_strings(pe)
    problems += manifest_problems(pe, version)

    if pe.OPTIONAL_HEADER.Subsystem != pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]:
        problems.append("not a GUI program (subsystem %d)" % pe.OPTIONAL_HEADER.Subsystem)

    imports = {}
    for entry in getattr(pe, "DIRECTORY_ENTRY_IMPORT", []):
        imports[entry.dll.decode().lower()] = {i.name.decode() for i in entry.imports if i.name}
    hidlink = imports.get("hidlink.dll")
    if hidlink is None:
        problems.append("hidlink.dll is not in the import table")
    elif hidlink != EXPECTED_IMPORTS:
        problems.append("imports from hidlink.dll: %s" % sorted(hidlink))

    for problem in problems:
        print("FAIL %s: %s" % (path, problem))
    if not problems:
        print("PASS %s: version %s, %s, asInvoker, imports %d hidlink functions"
              % (path, version, ", ".join("%s=%s" % kv for kv in sorted(strings.items())), len(hidlink)))
    return 1 if problems else 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit("usage: check_program_resources.py PROGRAM.exe VERSION")
    sys.exit(main(sys.argv[1], sys.argv[2]))
