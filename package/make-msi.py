#!/usr/bin/env python3
"""Builds the installer with wixl, the same bytes wherever and whenever.

    make-msi.py --wxs WXS --exe EXE --icon ICO --version V --commit C
                --publisher NAME --epoch SECONDS --output MSI

The product code and the package code follow from the version and the
commit (name-based UUIDs), so that every build of one commit gives the same
codes and another commit or version others. wixl leaves three things to the
moment and the place it runs, which this sets:
  - the cabinet's date of the program: the staged copy is dated EPOCH, and
    wixl runs in UTC, in which the cabinet records it;
  - the summary information's revision number (the package code), which
    wixl draws at random: set to the package code;
  - the summary information's times of creation and last save, the clock's:
    set to EPOCH.
Everything else wixl writes follows from its input. The MSI is written
beside OUTPUT and moved there once complete.
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import uuid

# The namespace of this program's name-based codes; never to change, or the
# same commit would get other codes.
CODES = uuid.UUID("5c1e2b7a-93d4-4f60-b8a2-0e6d47c91f35")

SUMMARY = "\x05SummaryInformation"
PID_REVNUMBER = 9
PID_LASTPRINTED = 11
PID_CREATE_DTM = 12
PID_LASTSAVE_DTM = 13
VT_LPSTR = 30
VT_FILETIME = 64
FREE = 0xFFFFFFFF
END_OF_CHAIN = 0xFFFFFFFE


def fail(message):
    sys.exit(f"make-msi.py: {message}")


def codes(version, commit):
    """The product code and the package code, in the registry's spelling."""
    product = uuid.uuid5(CODES, f"product {version} {commit}")
    package = uuid.uuid5(CODES, f"package {version} {commit}")
    return (f"{{{str(product).upper()}}}", f"{{{str(package).upper()}}}")


class CompoundFile:
    """Just enough of the compound file format (what an MSI is) to find a
    stream's bytes and change them in place."""

    def __init__(self, data):
        self.data = data
        if data[:8] != bytes.fromhex("d0cf11e0a1b11ae1"):
            fail("not a compound file")
        self.sector_size = 1 << struct.unpack_from("<H", data, 0x1E)[0]
        self.mini_size = 1 << struct.unpack_from("<H", data, 0x20)[0]
        (self.cutoff,) = struct.unpack_from("<I", data, 0x38)
        (first_dir,) = struct.unpack_from("<I", data, 0x30)
        (first_minifat,) = struct.unpack_from("<I", data, 0x3C)
        first_difat, difat_count = struct.unpack_from("<II", data, 0x44)

        fat_sectors = list(struct.unpack_from("<109I", data, 0x4C))
        sector = first_difat
        for _ in range(difat_count):
            per = self.sector_size // 4
            entries = struct.unpack_from(f"<{per}I", data, self.offset(sector))
            fat_sectors += entries[:-1]
            sector = entries[-1]
        self.fat = []
        per = self.sector_size // 4
        for s in fat_sectors:
            if s != FREE:
                self.fat += struct.unpack_from(f"<{per}I", data, self.offset(s))

        directory = b"".join(self.read_chain(self.chain(first_dir), self.sector_size))
        self.entries = {}
        for at in range(0, len(directory), 128):
            entry = directory[at : at + 128]
            name_size = struct.unpack_from("<H", entry, 64)[0]
            if entry[66] == 0 or name_size < 2:
                continue
            name = entry[: name_size - 2].decode("utf-16-le")
            start, size = struct.unpack_from("<IQ", entry, 116)
            if self.sector_size == 512:
                size &= 0xFFFFFFFF
            self.entries[name] = (entry[66], start, size)
        root = [e for e in self.entries.values() if e[0] == 5]
        if len(root) != 1:
            fail("no root entry in the compound file")
        self.mini_stream = self.chain(root[0][1])
        self.minifat = []
        if first_minifat != END_OF_CHAIN:
            for s in self.chain(first_minifat):
                self.minifat += struct.unpack_from(f"<{per}I", data, self.offset(s))

    def offset(self, sector):
        at = (sector + 1) * self.sector_size
        if at + self.sector_size > len(self.data):
            fail(f"sector {sector} lies past the end of the file")
        return at

    def chain(self, start, table=None):
        table = self.fat if table is None else table
        sectors = []
        while start != END_OF_CHAIN:
            if start >= len(table) or len(sectors) > len(table):
                fail("a broken sector chain")
            sectors.append(start)
            start = table[start]
        return sectors

    def read_chain(self, sectors, size):
        return [self.data[self.offset(s) : self.offset(s) + size] for s in sectors]

    def stream_spans(self, name):
        """Where the stream's bytes lie in the file: (offset, length) in order."""
        if name not in self.entries:
            fail(f"no stream {name!r}")
        _, start, size = self.entries[name]
        spans = []
        if size < self.cutoff:
            per = self.sector_size // self.mini_size
            for mini in self.chain(start, self.minifat):
                big = self.mini_stream[mini // per]
                spans.append((self.offset(big) + (mini % per) * self.mini_size, self.mini_size))
        else:
            spans = [(self.offset(s), self.sector_size) for s in self.chain(start)]
        left, out = size, []
        for at, length in spans:
            out.append((at, min(length, left)))
            left -= out[-1][1]
        return out

    def read(self, name):
        return b"".join(self.data[at : at + n] for at, n in self.stream_spans(name))

    def write(self, name, stream):
        pos = 0
        for at, n in self.stream_spans(name):
            self.data[at : at + n] = stream[pos : pos + n]
            pos += n


def filetime(epoch):
    return (epoch + 11644473600) * 10_000_000


def normalized_summary(stream, package_code, epoch):
    out = bytearray(stream)
    if struct.unpack_from("<H", out, 0)[0] != 0xFFFE:
        fail("the summary information has no property set header")
    (section,) = struct.unpack_from("<I", out, 44)
    _, count = struct.unpack_from("<II", out, section)
    seen = set()
    for i in range(count):
        pid, at = struct.unpack_from("<II", out, section + 8 + 8 * i)
        at += section
        (vt,) = struct.unpack_from("<I", out, at)
        if pid == PID_REVNUMBER:
            if vt != VT_LPSTR:
                fail(f"the revision number has type {vt}")
            size = struct.unpack_from("<I", out, at + 4)[0]
            text = package_code.encode("ascii") + b"\0"
            if size != len(text):
                fail(f"the revision number is {size} bytes, not a code's {len(text)}")
            out[at + 8 : at + 8 + size] = text
        elif pid in (PID_LASTPRINTED, PID_CREATE_DTM, PID_LASTSAVE_DTM):
            if vt != VT_FILETIME:
                fail(f"property {pid} has type {vt}, not a time")
            struct.pack_into("<Q", out, at + 4, filetime(epoch))
        seen.add(pid)
    if PID_REVNUMBER not in seen:
        fail("the summary information has no revision number")
    return bytes(out)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    for option in ("wxs", "exe", "icon", "version", "commit", "publisher", "output"):
        parser.add_argument(f"--{option}", required=True)
    parser.add_argument("--epoch", required=True, type=int)
    args = parser.parse_args()
    product_code, package_code = codes(args.version, args.commit)
    numbers = args.version.split(".")
    if not 3 <= len(numbers) <= 4 or not all(n.isdigit() for n in numbers) or int(numbers[2]) >= 65535:
        fail(f"{args.version} is not a version Windows Installer takes")
    # Windows Installer compares the first three numbers only, and wixl takes
    # no inclusive maximum: everything below the next build number is this
    # version or older.
    next_build = f"{numbers[0]}.{numbers[1]}.{int(numbers[2]) + 1}"

    output = os.path.abspath(args.output)
    with tempfile.TemporaryDirectory(prefix="virelo-msi.") as stage:
        # Short names in a folder of its own: no path of this machine gets in.
        for source, name in ((args.exe, "Tandrel64.exe"), (args.icon, "app.ico"), (args.wxs, "product.wxs")):
            shutil.copyfile(source, os.path.join(stage, name))
            os.utime(os.path.join(stage, name), (args.epoch, args.epoch))
        built = os.path.join(stage, "product.msi")
        command = ["wixl", "-a", "x64", "-o", built,
                   "-D", f"Version={args.version}", "-D", f"ProductCode={product_code}",
                   "-D", f"NextBuild={next_build}",
                   "-D", f"Publisher={args.publisher}",
                   "-D", "Exe=Tandrel64.exe", "-D", "Icon=app.ico", "product.wxs"]
        if shutil.which("wixl") is None:
            fail("no wixl: Debian's package wixl has it (tools/install-deps.sh installs it)")
        env = dict(os.environ, TZ="UTC")
        result = subprocess.run(command, cwd=stage, env=env, capture_output=True, text=True)
        if result.returncode != 0 or not os.path.isfile(built):
            fail(f"wixl failed (exit {result.returncode}): {result.stdout}{result.stderr}")

        with open(built, "rb") as f:
            msi = CompoundFile(bytearray(f.read()))
        size = len(msi.data)
        msi.write(SUMMARY, normalized_summary(msi.read(SUMMARY), package_code, args.epoch))
        if len(msi.data) != size:
            fail("the normalised MSI has another size")

        partial = output + ".partial"
        with open(partial, "wb") as f:
            f.write(msi.data)
        os.replace(partial, output)
    print(f"{os.path.basename(output)}: product code {product_code}, package code {package_code}")


if __name__ == "__main__":
    main()
