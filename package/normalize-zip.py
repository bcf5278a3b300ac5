#!/usr/bin/env python3
"""Makes a zip written by CPack the same bytes wherever it was made.

CPack adds the staged files in the order the file system lists them, dates
them in the local time zone and records the owner's user and group ids.
This rewrites the zip in place: entries sorted by name, every date set to
EPOCH (seconds since 1970, as UTC), owner and group 0. The compressed data
and everything else stay as they are.

    normalize-zip.py EPOCH ZIP
"""

import struct
import sys
import time

LOCAL = b"PK\x03\x04"
CENTRAL = b"PK\x01\x02"
END = b"PK\x05\x06"
LOCAL_SIZE = 30
CENTRAL_SIZE = 46
END_SIZE = 22

EXTENDED_TIMESTAMP = 0x5455  # "UT": flags, then the times the flags name
UNIX_IDS = 0x7875  # "ux": version, uid size, uid, gid size, gid


def fail(message):
    sys.exit(f"normalize-zip.py: {message}")


def dos_date_time(epoch):
    t = time.gmtime(epoch)
    if t.tm_year < 1980:
        fail(f"{epoch} is before 1980, which a zip cannot date")
    dos_time = (t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec // 2)
    dos_date = ((t.tm_year - 1980) << 9) | (t.tm_mon << 5) | t.tm_mday
    return dos_time, dos_date


def normalized_extra(extra, epoch, name):
    out = bytearray(extra)
    pos = 0
    while pos < len(out):
        if pos + 4 > len(out):
            fail(f"{name}: extra field cut short")
        field_id, size = struct.unpack_from("<HH", out, pos)
        body = pos + 4
        if body + size > len(out):
            fail(f"{name}: extra field {field_id:#06x} runs past its end")
        if field_id == EXTENDED_TIMESTAMP:
            for at in range(body + 1, body + size, 4):
                struct.pack_into("<I", out, at, epoch)
        elif field_id == UNIX_IDS:
            at = body + 1
            for _ in ("uid", "gid"):
                id_size = out[at]
                out[at + 1 : at + 1 + id_size] = bytes(id_size)
                at += 1 + id_size
        pos = body + size
    return bytes(out)


def normalize(data, epoch):
    end = data.rfind(END)
    if end < 0 or end + END_SIZE != len(data):
        fail("no end record at the end (a comment or not a zip)")
    (_, disk, cd_disk, n_disk, n_total, cd_size, cd_offset, _) = struct.unpack_from(
        "<4sHHHHIIH", data, end
    )
    if disk or cd_disk or n_disk != n_total or cd_offset + cd_size != end:
        fail("a zip in several parts or with zip64 records")
    dos_time, dos_date = dos_date_time(epoch)

    entries = []
    pos = cd_offset
    for _ in range(n_total):
        if data[pos : pos + 4] != CENTRAL:
            fail(f"no central directory entry at {pos}")
        fields = list(struct.unpack_from("<4sHHHHHHIIIHHHHHII", data, pos))
        name_size, extra_size, comment_size = fields[10:13]
        name_at = pos + CENTRAL_SIZE
        extra_at = name_at + name_size
        comment_at = extra_at + extra_size
        pos = comment_at + comment_size
        entries.append(
            {
                "fields": fields,
                "name": data[name_at:extra_at],
                "extra": data[extra_at:comment_at],
                "comment": data[comment_at:pos],
            }
        )
    if pos != end:
        fail("the central directory does not fill its space")

    # Each entry's local part runs from its header to the next header or the directory.
    starts = sorted(e["fields"][16] for e in entries) + [cd_offset]
    for e in entries:
        start = e["fields"][16]
        e["local"] = bytearray(data[start : starts[starts.index(start) + 1]])

    entries.sort(key=lambda e: e["name"])
    body = bytearray()
    directory = bytearray()
    for e in entries:
        local = e["local"]
        label = e["name"].decode("utf-8", "replace")
        if local[:4] != LOCAL:
            fail(f"{label}: no local header")
        name_size, extra_size = struct.unpack_from("<HH", local, 26)
        if local[LOCAL_SIZE : LOCAL_SIZE + name_size] != e["name"]:
            fail(f"{label}: the local header names another file")
        struct.pack_into("<HH", local, 10, dos_time, dos_date)
        extra_at = LOCAL_SIZE + name_size
        local[extra_at : extra_at + extra_size] = normalized_extra(
            local[extra_at : extra_at + extra_size], epoch, label
        )

        fields = e["fields"]
        fields[5], fields[6] = dos_time, dos_date
        fields[16] = len(body)
        directory += struct.pack("<4sHHHHHHIIIHHHHHII", *fields)
        directory += e["name"] + normalized_extra(e["extra"], epoch, label) + e["comment"]
        body += local

    record = struct.pack(
        "<4sHHHHIIH", END, 0, 0, n_total, n_total, len(directory), len(body), 0
    )
    return bytes(body + directory + record)


def main():
    if len(sys.argv) != 3 or not sys.argv[1].isdigit():
        sys.exit(__doc__)
    epoch = int(sys.argv[1])
    path = sys.argv[2]
    with open(path, "rb") as f:
        data = f.read()
    out = normalize(data, epoch)
    if len(out) != len(data):
        fail("the rewritten zip has another size")
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
