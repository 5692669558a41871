#!/usr/bin/env python3
"""Packs a download as the same bytes every time: entries in a fixed order
(as named, folders walked in name order), each with the time of the commit
(SOURCE_DATE_EPOCH, else --mtime), owner root, and mode 0755 or 0644 by
whether the file is executable; the gzip header holds no name and no time.

Usage: pack_archive.py zip|tar.gz OUTPUT --directory DIR [--mtime EPOCH] NAME...
  Each NAME is a file or folder inside DIR and is stored under that name.
"""
import argparse
import gzip
import io
import os
import stat
import sys
import tarfile
import time
import zipfile

# A zip's DOS time cannot tell a time before 1980.
ZIP_EARLIEST = 315532800


def walk(directory, names):
    """The archive's entries, in order: (name in the archive, path on disk);
    a folder's contents follow it, sorted by name."""
    entries = []
    for name in names:
        path = os.path.join(directory, name)
        entries.append((name, path))
        if os.path.isdir(path) and not os.path.islink(path):
            entries += walk(directory, [os.path.join(name, item) for item in sorted(os.listdir(path))])
    return entries


def mode_of(path):
    st = os.lstat(path)
    if stat.S_ISDIR(st.st_mode) or st.st_mode & 0o111:
        return 0o755
    return 0o644


def pack_zip(output, entries, mtime):
    when = time.gmtime(max(mtime, ZIP_EARLIEST))[:6]
    with zipfile.ZipFile(output, "w") as archive:
        for name, path in entries:
            if os.path.isdir(path):
                continue
            info = zipfile.ZipInfo(name, date_time=when)
            info.create_system = 3  # the mode below is a Unix one
            info.external_attr = (stat.S_IFREG | mode_of(path)) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            with open(path, "rb") as f:
                archive.writestr(info, f.read(), compresslevel=9)


def pack_tar_gz(output, entries, mtime):
    data = io.BytesIO()
    with tarfile.open(fileobj=data, mode="w", format=tarfile.GNU_FORMAT) as archive:
        for name, path in entries:
            info = archive.gettarinfo(path, arcname=name)
            info.mtime = mtime
            info.uid = info.gid = 0
            info.uname = info.gname = "root"
            info.mode = mode_of(path)
            if info.isreg():
                with open(path, "rb") as f:
                    archive.addfile(info, f)
            else:
                archive.addfile(info)
    with open(output, "wb") as raw:
        with gzip.GzipFile(filename="", mode="wb", fileobj=raw, mtime=0, compresslevel=9) as packed:
            packed.write(data.getvalue())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("format", choices=("zip", "tar.gz"))
    parser.add_argument("output")
    parser.add_argument("--directory", required=True)
    parser.add_argument("--mtime", type=int, default=0)
    parser.add_argument("names", nargs="+")
    args = parser.parse_args()

    mtime = args.mtime
    epoch = os.environ.get("SOURCE_DATE_EPOCH", "")
    if epoch:
        try:
            mtime = int(epoch)
        except ValueError:
            print("pack_archive: SOURCE_DATE_EPOCH is not a number: %r" % epoch, file=sys.stderr)
            return 1
    entries = walk(args.directory, args.names)
    missing = [name for name, path in entries if not os.path.lexists(path)]
    if missing:
        print("pack_archive: missing in %s: %s" % (args.directory, ", ".join(missing)), file=sys.stderr)
        return 1
    # Written beside the output and renamed, so that a failure leaves no half archive.
    partial = args.output + ".partial"
    if args.format == "zip":
        pack_zip(partial, entries, mtime)
    else:
        pack_tar_gz(partial, entries, mtime)
    os.replace(partial, args.output)
    return 0


if __name__ == "__main__":
    sys.exit(main())
