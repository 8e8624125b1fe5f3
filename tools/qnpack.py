#!/usr/bin/env python3
"""Appends named entries to a file, the way the program reads them back.

An entry is appended to the end of any file (the program file among them):

    N (uint16 LE)  name (N-1 bytes, code page 1250)  0x83  data
    start (uint32 LE, absolute offset of the entry's first byte)  b"qnZip"

The reader walks the entries from the end of the file backwards, so a later
entry shadows an earlier one of the same name.

Commands:
    append TARGET NAME FILE [NAME FILE ...]   append FILE's bytes as entry NAME
    archive FOLDER OUTPUT                     write FOLDER as an archive text
    embed TARGET FOLDER                       append FOLDER as the embedded
                                              archive "$L$F$S$" and its check
                                              value "$L$F$S$S$"
    list TARGET                               print the entries, last first

The archive text holds "[name|size|bytes]" for a file and
"{name|size|entries}" for a folder, entries in case-insensitive name order.
Its check value is the lower-case MD5 of the first (length mod 65536) bytes.
"""

import hashlib
import os
import struct
import sys
import zlib

MAGIC = b"qnZip"
TERMINATOR = b"\x83"


def cp1250(name):
    return name.encode("cp1250")


def entry_bytes(start, name, data):
    raw = cp1250(name) if isinstance(name, str) else name
    n = len(raw) + 1
    if n > 0xFFFF:
        raise ValueError("entry name too long: %r" % name)
    if start > 0xFFFFFFFF:
        raise ValueError("target file too large for 32-bit offsets")
    return struct.pack("<H", n) + raw + TERMINATOR + data + struct.pack("<I", start) + MAGIC


def append(target, entries):
    with open(target, "ab") as f:
        for name, data in entries:
            f.seek(0, os.SEEK_END)
            f.write(entry_bytes(f.tell(), name, data))


def archive_text(folder):
    parts = []
    for name in sorted(os.listdir(folder), key=lambda s: (s.casefold(), s)):
        path = os.path.join(folder, name)
        if "|" in name:
            raise ValueError("archive names may not hold '|': %r" % path)
        if os.path.isdir(path):
            body = archive_text(path)
            parts.append(b"{" + cp1250(name) + b"|" + str(len(body)).encode() + b"|" + body + b"}")
        elif os.path.isfile(path):
            with open(path, "rb") as f:
                body = f.read()
            parts.append(b"[" + cp1250(name) + b"|" + str(len(body)).encode() + b"|" + body + b"]")
    return b"".join(parts)


def check_value(text):
    return hashlib.md5(text[: len(text) % 65536]).hexdigest().encode()


def read_entries(target):
    """The entries of TARGET as (name, data) pairs, last first."""
    with open(target, "rb") as f:
        data = f.read()
    end = len(data)
    found = []
    while end >= 9 and data[end - 5:end] == MAGIC:
        start = struct.unpack("<I", data[end - 9:end - 5])[0]
        if start >= end - 9:
            raise ValueError("corrupted entry before offset %d" % end)
        n = struct.unpack("<H", data[start:start + 2])[0]
        name = data[start + 2:start + 2 + n]
        if n == 0 or name[-1:] != TERMINATOR or start + 2 + n > end - 9:
            raise ValueError("corrupted entry at offset %d" % start)
        found.append((name[:-1].decode("cp1250"), data[start + 2 + n:end - 9]))
        if start == 0:
            break
        end = start
    return found


def list_entries(target):
    return [(name, len(body)) for name, body in read_entries(target)]


def main(argv):
    if len(argv) >= 4 and argv[1] == "append" and len(argv) % 2 == 1:
        pairs = []
        for i in range(3, len(argv), 2):
            with open(argv[i + 1], "rb") as f:
                pairs.append((argv[i], f.read()))
        append(argv[2], pairs)
    elif len(argv) == 4 and argv[1] == "archive":
        with open(argv[3], "wb") as f:
            f.write(archive_text(argv[2]))
    elif len(argv) == 4 and argv[1] == "embed":
        text = archive_text(argv[3])
        append(argv[2], [("$L$F$S$", zlib.compress(text, 6)), ("$L$F$S$S$", check_value(text))])
    elif len(argv) == 3 and argv[1] == "list":
        for name, size in list_entries(argv[2]):
            print("%s\t%d" % (name, size))
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
