#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""Builds the Intel HEX images productN.hex from the 8051 sources productN.a51.

Each image must have the layout the driver's image table fixes for its product: an exact
number of data records and data bytes, the lowest byte at 0x0000 and the last byte at a
fixed address. The assembled program is far smaller, so the image is topped up with a
zero-filled reserve block that ends at that last address; the records are then cut so that
their number comes out exact. Records are stored reserve first, program next and the
reset vector last, as linkers emit data before code: the order is not by address.

  mkfirmware.py            rewrite every productN.hex beside this script
  mkfirmware.py --check    only compare; exit 1 when a committed image is out of date
"""

import argparse
import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import asm51  # noqa: E402

# product: (data records, data bytes, address of the last byte)
LAYOUT = {
    1: (173, 2554, 0x0B3B),
    3: (164, 2394, 0x0A9B),
    4: (179, 2632, 0x0B89),
    5: (125, 1795, 0x0844),
    9: (748, 6219, 0x1FB8),
}
MAX_RECORD = 16


def segments(memory):
    """Contiguous runs of the sparse memory map as [start, bytes] in address order."""
    runs = []
    for addr in sorted(memory):
        if runs and runs[-1][0] + len(runs[-1][1]) == addr:
            runs[-1][1].append(memory[addr])
        else:
            runs.append([addr, [memory[addr]]])
    return runs


def cut(runs, record_count):
    """Splits every run into records so that there are exactly record_count of them; the
    extra cuts go, one at a time, to the run whose records are longest."""
    pieces = [-(-len(data) // MAX_RECORD) for _, data in runs]
    if sum(pieces) > record_count:
        raise ValueError(f"needs at least {sum(pieces)} records, the layout allows "
                         f"{record_count}")
    while sum(pieces) < record_count:
        best = max((i for i in range(len(runs)) if pieces[i] < len(runs[i][1])),
                   key=lambda i: (len(runs[i][1]) / pieces[i], -i), default=None)
        if best is None:
            raise ValueError(f"cannot cut the data into {record_count} records")
        pieces[best] += 1
    out = []
    for (start, data), n in zip(runs, pieces):
        base, extra = divmod(len(data), n)
        pos = 0
        chunks = []
        for k in range(n):
            size = base + (1 if k < extra else 0)
            chunks.append((start + pos, data[pos:pos + size]))
            pos += size
        out.append(chunks)
    return out


def build_image(product):
    records, data_bytes, last = LAYOUT[product]
    here = os.path.dirname(os.path.abspath(__file__))
    asm = asm51.assemble(os.path.join(here, f"product{product}.a51"))
    memory = dict(asm.memory)
    if min(memory) != 0:
        raise ValueError(f"product {product}: the program does not start at 0x0000")
    reserve = data_bytes - len(memory)
    first = last - reserve + 1
    if reserve < 1 or first <= max(memory):
        raise ValueError(f"product {product}: the program ({len(memory)} bytes up to "
                         f"{max(memory):#06x}) leaves no room for the reserve block")
    for addr in range(first, last + 1):
        memory[addr] = 0
    runs = cut(segments(memory), records)
    # Stored order: the reserve block, the program body, the reset vector at 0x0000.
    ordered = runs[-1:] + runs[1:-1] + runs[:1]
    return [rec for chunks in ordered for rec in chunks]


def hex_line(rtype, address, data):
    body = [len(data), address >> 8, address & 0xFF, rtype] + list(data)
    checksum = (-sum(body)) & 0xFF
    return ":" + "".join(f"{b:02X}" for b in body + [checksum]) + "\n"


def hex_text(records):
    return "".join(hex_line(0, a, d) for a, d in records) + hex_line(1, 0, [])


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--check", action="store_true", help="compare only")
    ap.add_argument("--out-dir", help="where to write (default: beside this script)")
    ap.add_argument("products", nargs="*", type=int)
    args = ap.parse_args()
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = args.out_dir or here
    stale = 0
    for product in args.products or sorted(LAYOUT):
        try:
            text = hex_text(build_image(product))
        except (asm51.AsmError, ValueError, OSError, KeyError) as e:
            print(f"mkfirmware: product {product}: {e}", file=sys.stderr)
            return 1
        path = os.path.join(out_dir, f"product{product}.hex")
        if args.check:
            try:
                with open(path, newline="") as f:
                    current = f.read()
            except OSError:
                current = None
            if current != text:
                print(f"mkfirmware: {path} does not match its source", file=sys.stderr)
                stale += 1
        else:
            with open(path, "w", newline="") as f:
                f.write(text)
    return 1 if stale else 0


if __name__ == "__main__":
    sys.exit(main())
