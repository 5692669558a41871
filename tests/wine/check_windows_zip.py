#!/usr/bin/python3
"""Checks a Windows download, KVXUpdateProgram-<version>-windows-<arch>.zip,
as a user gets it: unpacked into a fresh folder, it holds the program,
hidlink.dll, kvx-update.exe, README.txt and LICENSE.txt and nothing else; the
three binaries pass check_windows_files.py stripped and the program
check_program_resources.py. With --prefix, under Wine (the caller's prefix
and display): kvx-update.exe --version gives the version, and the program,
started in that folder with update files beside it and no controller,
reaches the not-connected screen and ends with Close.

Usage: check_windows_zip.py --zip FILE --version 0.7.0.0 --arch x64|x86 --def hidlink.def
                            [--prefix WINEPREFIX] [--screenshot FILE.png]
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))
import check_program_resources  # noqa: E402
import check_windows_files  # noqa: E402
import run_wine_e2e  # noqa: E402
from checks import expect, failures as problems  # noqa: E402
from kvx_e2e import E2EError  # noqa: E402

CONTENTS = {"KVXUpdateProgram.exe", "hidlink.dll", "kvx-update.exe", "README.txt", "LICENSE.txt"}
BINARIES = ("KVXUpdateProgram.exe", "hidlink.dll", "kvx-update.exe")
# The first Wine program of a session starts Wine's services.
RUN_TIMEOUT = 300


def unpack(path, folder):
    with zipfile.ZipFile(path) as archive:
        names = set(archive.namelist())
        expect(names == CONTENTS, "the zip holds %s, not %s" % (sorted(names), sorted(CONTENTS)))
        archive.extractall(folder)


def check_files(folder, args):
    exports = check_windows_files.def_exports(args.def_file)
    machine = check_windows_files.MACHINES[args.arch]
    for name in BINARIES:
        for problem in check_windows_files.check(os.path.join(folder, name), args.version, machine, exports, True):
            expect(False, "%s: %s" % (name, problem))
    expect(check_program_resources.main(os.path.join(folder, "KVXUpdateProgram.exe"), args.version) == 0,
           "KVXUpdateProgram.exe: see above")
    with open(os.path.join(folder, "README.txt"), "rb") as f:
        readme = f.read()
    expect(b"\r\n" in readme and b"\n" not in readme.replace(b"\r\n", b""), "README.txt has other line ends than CR LF")
    expect(args.version.encode() in readme, "README.txt does not name version %s" % args.version)
    for text in (b"KXR5MAIN.UPD", b"kvx-update update"):
        expect(text in readme, "README.txt does not mention %s" % text.decode())


def run_under_wine(folder, args):
    env = dict(os.environ, WINEPREFIX=args.prefix, WINEDEBUG="-all")
    done = subprocess.run(["wine", os.path.join(folder, "kvx-update.exe"), "--version"], cwd=folder, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=RUN_TIMEOUT, check=False)
    output = done.stdout.decode("utf-8", "replace")
    expect(done.returncode == 0, "kvx-update.exe --version ended with %d: %s" % (done.returncode, done.stderr))
    expect(args.version in output, "kvx-update.exe --version gives %r, not version %s" % (output, args.version))

    # The product hidlink.dll lies beside the program; Wine has no controller.
    tools = run_wine_e2e.WineTools(os.path.join(folder, "KVXUpdateProgram.exe"), None, args.prefix)
    try:
        with run_wine_e2e.WineSession(tools, "zip-" + args.arch, devices="", files=run_wine_e2e.FILES,
                                      app_dir=folder) as session:
            session.start()
            session.click_right_button()            # OK on the language screen
            session.wait_for_screen("not-connected")
            if args.screenshot:
                session.save(args.screenshot)
            session.click_right_button()            # Close
            code = session.wait_for_exit(60)
            expect(code == 0, "the program ended with %s" % code)
    except E2EError as e:
        expect(False, "the program from the zip: %s" % e)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--zip", required=True)
    parser.add_argument("--version", required=True)
    parser.add_argument("--arch", required=True, choices=sorted(check_windows_files.MACHINES))
    parser.add_argument("--def", dest="def_file", required=True)
    parser.add_argument("--prefix", help="the Wine prefix to run the unpacked programs in")
    parser.add_argument("--screenshot", help="where to save the not-connected screen")
    args = parser.parse_args()

    folder = tempfile.mkdtemp(prefix="kvx-zip-%s-" % args.arch)
    try:
        unpack(args.zip, folder)
        if not problems:
            check_files(folder, args)
        if not problems and args.prefix:
            run_under_wine(folder, args)
    finally:
        shutil.rmtree(folder, ignore_errors=True)

    # Each problem was said as it was found.
    if problems:
        print("FAIL %s: %d problem(s)" % (os.path.basename(args.zip), len(problems)))
    else:
        print("PASS %s%s" % (os.path.basename(args.zip), ", runs under Wine" if args.prefix else ""))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
