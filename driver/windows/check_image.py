#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Checks a driver image for what the loader needs to place it at any address and what the
installer reads from it: base relocations for every absolute pointer, DYNAMIC_BASE and
NX_COMPAT, a valid checksum and the version resource."""
import argparse
import pathlib
import struct
import subprocess
import sys

DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100
RT_VERSION = 16
FIXED_FILE_INFO_SIGNATURE = 0xFEEF04BD
IMAGE_REL_BASED_DIR64 = 10


class Image:
    def __init__(self, data):
        self.data = bytearray(data)
        if self.data[:2] != b"MZ":
            raise ValueError("not an MZ image")
        self.pe = struct.unpack_from("<I", self.data, 0x3C)[0]
        if self.data[self.pe:self.pe + 4] != b"PE\0\0":
            raise ValueError("no PE signature")
        self.sections_count = struct.unpack_from("<H", self.data, self.pe + 6)[0]
        optional_size = struct.unpack_from("<H", self.data, self.pe + 20)[0]
        self.optional = self.pe + 24
        if struct.unpack_from("<H", self.data, self.optional)[0] != 0x20B:
            raise ValueError("not a PE32+ image")
        self.checksum_offset = self.optional + 64
        self.dll_characteristics = struct.unpack_from("<H", self.data, self.optional + 70)[0]
        self.directories = [
            struct.unpack_from("<II", self.data, self.optional + 112 + 8 * i) for i in range(16)
        ]
        self.sections = []
        table = self.optional + optional_size
        for i in range(self.sections_count):
            name, vsize, vaddr, rsize, raddr = struct.unpack_from("<8sIIII", self.data, table + 40 * i)
            self.sections.append((name.rstrip(b"\0").decode(), vaddr, max(vsize, rsize), raddr, rsize))

    def offset_of(self, rva):
        for _, vaddr, size, raddr, rsize in self.sections:
            if vaddr <= rva < vaddr + size:
                if rva - vaddr >= rsize:
                    raise ValueError("address 0x%x not backed by the file" % rva)
                return raddr + rva - vaddr
        raise ValueError("address 0x%x outside every section" % rva)

    def checksum(self):
        data = bytes(self.data)
        if len(data) % 2:
            data += b"\0"
        total = 0
        for i in range(0, len(data), 2):
            if self.checksum_offset <= i < self.checksum_offset + 4:
                continue
            total += data[i] | data[i + 1] << 8
            total = (total & 0xFFFF) + (total >> 16)
        total = (total & 0xFFFF) + (total >> 16)
        return (total + len(self.data)) & 0xFFFFFFFF

    def stored_checksum(self):
        return struct.unpack_from("<I", self.data, self.checksum_offset)[0]

    def relocations(self):
        """Counts of base relocations by type."""
        rva, size = self.directories[5]
        counts = {}
        if rva == 0 or size == 0:
            return counts
        at = self.offset_of(rva)
        end = at + size
        while at + 8 <= end:
            page, block = struct.unpack_from("<II", self.data, at)
            if block < 8:
                raise ValueError("malformed relocation block")
            for i in range((block - 8) // 2):
                entry = struct.unpack_from("<H", self.data, at + 8 + 2 * i)[0]
                counts[entry >> 12] = counts.get(entry >> 12, 0) + 1
            at += block
        return counts

    def version(self):
        """(file version, product version) of the version resource, or None."""
        rva, size = self.directories[2]
        if rva == 0:
            return None
        base = self.offset_of(rva)
        named, ids = struct.unpack_from("<HH", self.data, base + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, base + 16 + 8 * i)
            if name == RT_VERSION:
                break
        else:
            return None
        block = bytes(self.data[base:base + size])
        at = block.find(struct.pack("<I", FIXED_FILE_INFO_SIGNATURE))
        if at < 0:
            return None
        _, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", block, at)
        text = lambda ms, ls: "%d.%d.%d.%d" % (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
        return text(file_ms, file_ls), text(product_ms, product_ls)


def absolute_pointers_in_objects(directory, objdump):
    """How many 64-bit absolute address fix-ups the image's object files ask for."""
    count = 0
    for obj in sorted(pathlib.Path(directory).rglob("*.obj")):
        listing = subprocess.run([objdump, "-r", str(obj)], capture_output=True, text=True,
                                 check=True).stdout
        count += sum(1 for line in listing.splitlines() if "ADDR64" in line)
    return count


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("image")
    parser.add_argument("--version", default="2.1.0.0", help="expected file and product version")
    parser.add_argument("--objects", help="folder with the object files linked into the image")
    parser.add_argument("--objdump", default="x86_64-w64-mingw32-objdump")
    args = parser.parse_args()

    path = pathlib.Path(args.image)
    image = Image(path.read_bytes())
    problems = []
    if not image.dll_characteristics & DYNAMIC_BASE:
        problems.append("DYNAMIC_BASE not set")
    if not image.dll_characteristics & NX_COMPAT:
        problems.append("NX_COMPAT not set")
    relocations = image.relocations().get(IMAGE_REL_BASED_DIR64, 0)
    pointers = absolute_pointers_in_objects(args.objects, args.objdump) if args.objects else None
    if pointers is None or pointers > 0:
        if relocations == 0:
            problems.append("no base relocations, but the image holds %s absolute pointers" %
                            ("its" if pointers is None else pointers))
    if image.stored_checksum() != image.checksum():
        problems.append("checksum 0x%08x, should be 0x%08x" % (image.stored_checksum(),
                                                               image.checksum()))
    version = image.version()
    if version is None:
        problems.append("no version resource")
    elif version != (args.version, args.version):
        problems.append("version resource %s / %s, should be %s" % (*version, args.version))

    for problem in problems:
        print("%s: %s" % (path, problem), file=sys.stderr)
    if problems:
        return 1
    print("%s: %d base relocations for %s absolute pointers, DYNAMIC_BASE, NX_COMPAT, "
          "checksum 0x%08x, version %s" % (path, relocations, "?" if pointers is None else pointers,
                                           image.checksum(), version[0]))
    return 0


if __name__ == "__main__":
    sys.exit(main())
