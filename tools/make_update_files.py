#!/usr/bin/env python3
"""Writes a model's MAIN and USB update files (32-byte header with tag and
version digits, 26-byte records, CRC-16/XMODEM trailer, low byte first).

The record bytes are a deterministic sequence, so a controller's received image
can be compared with the file. Used by the demo, the screenshots and the
end-to-end tests.

  make_update_files.py DIR [--model KVX-R5] [--version 123]
                           [--main-records 300] [--usb-records 60] [--short-last N]
"""
import argparse
import binascii
import os
import sys

HEADER_SIZE = 32
RECORD_SIZE = 26
TAG_LENGTH = 19

# model -> (MAIN file, MAIN tag, USB file, USB tag)
MODELS = {
    "KVX-R5": ("KXR5MAIN.UPD", "KVX-R5 MAIN     Ver", "KXR5USB.UPD", "KVX-R5 USB      Ver"),
    "KVX-M2": ("KXM2MAIN.UPD", "KVX-M2 MAIN     Ver", "KXM2USB.UPD", "KVX-M2 USB      Ver"),
    "KVX-ZETA": ("KVX-ZETA_MAIN.UPD", "KVX-ZETA MAIN   Ver", "KVX-ZETA_USB.UPD", "KVX-ZETA USB    Ver"),
}


def payload(size, seed):
    state = (seed * 2654435761 + 1) & 0xFFFFFFFF
    out = bytearray(size)
    for i in range(size):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (state >> 16) & 0xFF
    return bytes(out)


def update_file(tag, version_digits, body):
    assert len(tag) == TAG_LENGTH and len(version_digits) == 3
    header = bytearray(HEADER_SIZE)
    header[0:TAG_LENGTH] = tag.encode("ascii")
    header[19] = ord(version_digits[0])
    header[20] = ord(".")
    header[21] = ord(version_digits[1])
    header[22] = ord(version_digits[2])
    data = bytes(header) + body
    crc = binascii.crc_hqx(data, 0)     # CRC-16/XMODEM
    return data + bytes([crc & 0xFF, crc >> 8])


def expected_image(update_file_bytes):
    """The records as a controller receives them: padded with 0xFF."""
    body = update_file_bytes[HEADER_SIZE:-2]
    remainder = len(body) % RECORD_SIZE
    return body + b"\xff" * ((RECORD_SIZE - remainder) % RECORD_SIZE)


def write_files(folder, model="KVX-R5", version="123", main_records=300, usb_records=60, short_last=0):
    """Writes both files; returns {file name: bytes}. A count of 0 leaves that file out.
    short_last > 0 makes the last record of each file that many bytes long."""
    main_name, main_tag, usb_name, usb_tag = MODELS[model]
    written = {}
    for name, tag, records, seed in ((main_name, main_tag, main_records, 1), (usb_name, usb_tag, usb_records, 2)):
        if records <= 0:
            continue
        size = records * RECORD_SIZE
        if 0 < short_last < RECORD_SIZE:
            size -= RECORD_SIZE - short_last
        data = update_file(tag, version, payload(size, seed))
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
        written[name] = data
    return written


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("folder")
    parser.add_argument("--model", default="KVX-R5", choices=sorted(MODELS))
    parser.add_argument("--version", default="123", help="three digits, 123 = Ver. 1.23")
    parser.add_argument("--main-records", type=int, default=300)
    parser.add_argument("--usb-records", type=int, default=60)
    parser.add_argument("--short-last", type=int, default=0)
    args = parser.parse_args(argv)
    if len(args.version) != 3 or not args.version.isdigit():
        parser.error("--version takes three digits")
    os.makedirs(args.folder, exist_ok=True)
    for name in write_files(args.folder, args.model, args.version, args.main_records, args.usb_records, args.short_last):
        print(os.path.join(args.folder, name))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
