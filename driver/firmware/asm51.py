#!/usr/bin/env python3
# SPDX-License-Identifier: GPL-3.0-or-later
"""A small two-pass 8051 assembler for the firmware sources beside it.

It knows the full MCS-51 instruction set except AJMP/ACALL (the sources use the long and
short forms only), the directives ORG, EQU, DB, DW (high byte first, as 8051 tools store
words), DS (reserve, emits nothing), EVEN (align to a word boundary, emits nothing),
INCLUDE, END, and USTR "text", which emits a USB string descriptor (length, type 3, the
text as UTF-16LE). Expressions take numbers (decimal, 0x.., ..h), 'c', symbols, $ for the
current address, HIGH() and LOW(), + - * / % & | ^ ~ << >> and parentheses.

Usage as a program: asm51.py source.a51 [--listing out.lst]
"""

import argparse
import os
import re
import sys


class AsmError(Exception):
    pass


SFRS = {
    "P0": 0x80, "SP": 0x81, "DPL": 0x82, "DPH": 0x83, "PCON": 0x87, "TCON": 0x88,
    "TMOD": 0x89, "TL0": 0x8A, "TL1": 0x8B, "TH0": 0x8C, "TH1": 0x8D, "P1": 0x90,
    "SCON": 0x98, "SBUF": 0x99, "P2": 0xA0, "IE": 0xA8, "P3": 0xB0, "IP": 0xB8,
    "PSW": 0xD0, "ACC": 0xE0, "B": 0xF0,
}
BITS = {
    "IT0": 0x88, "IE0": 0x89, "IT1": 0x8A, "IE1": 0x8B, "TR0": 0x8C, "TF0": 0x8D,
    "TR1": 0x8E, "TF1": 0x8F, "RI": 0x98, "TI": 0x99, "EX0": 0xA8, "ET0": 0xA9,
    "EX1": 0xAA, "ET1": 0xAB, "ES": 0xAC, "EA": 0xAF, "P": 0xD0, "OV": 0xD2,
    "RS0": 0xD3, "RS1": 0xD4, "F0": 0xD5, "AC": 0xD6, "CY": 0xD7,
}

_TOKEN = re.compile(
    r"\s*(?:(?P<num>0[xX][0-9A-Fa-f]+|[0-9][0-9A-Fa-f]*[hH]|[0-9]+)"
    r"|(?P<chr>'(?:[^'\\]|\\.)')"
    r"|(?P<name>[A-Za-z_.?][A-Za-z0-9_.?]*)"
    r"|(?P<op><<|>>|[-+*/%&|^~()$]))")


class _Expr:
    """Recursive-descent evaluation of one operand expression."""

    def __init__(self, text, symbols, here, final):
        self.tokens = []
        pos = 0
        text = text.strip()
        while pos < len(text):
            m = _TOKEN.match(text, pos)
            if not m or m.end() == pos:
                raise AsmError(f"cannot read expression '{text}'")
            self.tokens.append(m)
            pos = m.end()
            while pos < len(text) and text[pos].isspace():
                pos += 1
        self.i = 0
        self.symbols = symbols
        self.here = here
        self.final = final
        self.text = text

    def peek(self):
        if self.i < len(self.tokens):
            m = self.tokens[self.i]
            return m.group("op") or m.group("name") or m.group("num") or m.group("chr")
        return None

    def value(self):
        v = self.binary(0)
        if self.i != len(self.tokens):
            raise AsmError(f"unexpected '{self.peek()}' in '{self.text}'")
        return v

    LEVELS = [["|"], ["^"], ["&"], ["<<", ">>"], ["+", "-"], ["*", "/", "%"]]

    def binary(self, level):
        if level == len(self.LEVELS):
            return self.unary()
        v = self.binary(level + 1)
        while self.peek() in self.LEVELS[level]:
            op = self.peek()
            self.i += 1
            r = self.binary(level + 1)
            if op in "/%" and r == 0:
                if not self.final:
                    r = 1
                else:
                    raise AsmError(f"division by zero in '{self.text}'")
            v = {"|": v | r, "^": v ^ r, "&": v & r, "<<": v << r, ">>": v >> r,
                 "+": v + r, "-": v - r, "*": v * r, "/": v // r, "%": v % r}[op]
        return v

    def unary(self):
        t = self.peek()
        if t == "-":
            self.i += 1
            return -self.unary()
        if t == "~":
            self.i += 1
            return ~self.unary()
        if t == "+":
            self.i += 1
            return self.unary()
        return self.primary()

    def primary(self):
        if self.i >= len(self.tokens):
            raise AsmError(f"incomplete expression '{self.text}'")
        m = self.tokens[self.i]
        self.i += 1
        if m.group("num"):
            s = m.group("num")
            if s.lower().startswith("0x"):
                return int(s, 16)
            if s[-1] in "hH":
                return int(s[:-1], 16)
            return int(s, 10)
        if m.group("chr"):
            return ord(m.group("chr")[1:-1].encode().decode("unicode_escape"))
        op = m.group("op")
        if op == "$":
            return self.here
        if op == "(":
            v = self.binary(0)
            if self.peek() != ")":
                raise AsmError(f"missing ')' in '{self.text}'")
            self.i += 1
            return v
        name = m.group("name")
        if name is None:
            raise AsmError(f"unexpected '{op}' in '{self.text}'")
        key = name.upper()
        if key in ("HIGH", "LOW") and self.peek() == "(":
            v = self.primary()
            return (v >> 8) & 0xFF if key == "HIGH" else v & 0xFF
        if key in self.symbols:
            return self.symbols[key]
        if key in SFRS:
            return SFRS[key]
        if key in BITS:
            return BITS[key]
        if self.final:
            raise AsmError(f"unknown symbol '{name}'")
        return 0


def _split_operands(text):
    """Splits at commas outside quotes and parentheses."""
    out, cur, depth, quote = [], "", 0, None
    for ch in text:
        if quote:
            cur += ch
            if ch == quote:
                quote = None
            continue
        if ch in "'\"":
            quote = ch
        elif ch == "(":
            depth += 1
        elif ch == ")":
            depth -= 1
        elif ch == "," and depth == 0:
            out.append(cur.strip())
            cur = ""
            continue
        cur += ch
    if cur.strip() or out:
        out.append(cur.strip())
    return out


def _strip_comment(line):
    quote = None
    for i, ch in enumerate(line):
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"":
            quote = ch
        elif ch == ";":
            return line[:i]
    return line


# Operand kinds: A, C, AB, DPTR, @A+DPTR, @A+PC, @DPTR, @R (index), R (index), # (expr),
# / (bit expr), X (any other expression: direct address, bit, code address).
def _classify(op):
    u = op.upper().replace(" ", "")
    if u in ("A", "C", "AB", "DPTR", "@A+DPTR", "@A+PC", "@DPTR"):
        return (u, None)
    m = re.fullmatch(r"@R([01])", u)
    if m:
        return ("@R", int(m.group(1)))
    m = re.fullmatch(r"R([0-7])", u)
    if m:
        return ("R", int(m.group(1)))
    if op.startswith("#"):
        return ("#", op[1:])
    if op.startswith("/"):
        return ("/", op[1:])
    return ("X", op)


class Assembler:
    def __init__(self):
        self.symbols = {}
        self.memory = {}
        self.listing = []

    # --- value helpers -------------------------------------------------------------
    def eval(self, text, final=None):
        return _Expr(text, self.symbols, self.pc, self.final if final is None else final).value()

    def byte(self, text):
        v = self.eval(text)
        if self.final and not -128 <= v <= 255:
            raise AsmError(f"value {v} of '{text}' does not fit a byte")
        return v & 0xFF

    def direct(self, text):
        v = self.eval(text)
        if self.final and not 0 <= v <= 255:
            raise AsmError(f"direct address {v:#x} of '{text}' out of range")
        return v & 0xFF

    def bit(self, text):
        m = re.fullmatch(r"(.+)\.([0-7])", text.strip())
        if m:
            base = self.eval(m.group(1))
            n = int(m.group(2))
            if 0x20 <= base <= 0x2F:
                return (base - 0x20) * 8 + n
            if self.final and (base < 0x80 or base % 8):
                raise AsmError(f"'{m.group(1)}' is not bit-addressable")
            return (base + n) & 0xFF
        v = self.eval(text)
        if self.final and not 0 <= v <= 255:
            raise AsmError(f"bit address {v:#x} of '{text}' out of range")
        return v & 0xFF

    def word(self, text):
        v = self.eval(text)
        if self.final and not 0 <= v <= 0xFFFF:
            raise AsmError(f"address {v:#x} of '{text}' out of range")
        return [(v >> 8) & 0xFF, v & 0xFF]

    def rel(self, text, end):
        target = self.eval(text)
        off = target - end
        if self.final and not -128 <= off <= 127:
            raise AsmError(f"jump to '{text}' is out of short range ({off})")
        return off & 0xFF

    # --- instructions ----------------------------------------------------------------
    def encode(self, mnem, ops):
        k = [_classify(o) for o in ops]
        kinds = tuple(x[0] for x in k)
        arg = [x[1] for x in k]
        pc = self.pc

        def rn(base, i):
            return [base + arg[i]]

        # Arithmetic and logic with A as destination share one pattern.
        alu = {"ADD": 0x20, "ADDC": 0x30, "ORL": 0x40, "ANL": 0x50, "XRL": 0x60, "SUBB": 0x90}
        if mnem in alu and kinds and kinds[0] == "A" and len(kinds) == 2:
            b = alu[mnem]
            if kinds[1] == "#":
                return [b + 4, self.byte(arg[1])]
            if kinds[1] == "X":
                return [b + 5, self.direct(arg[1])]
            if kinds[1] == "@R":
                return [b + 6 + arg[1]]
            if kinds[1] == "R":
                return [b + 8 + arg[1]]
        if mnem in ("ORL", "ANL", "XRL") and len(kinds) == 2:
            b = alu[mnem]
            if kinds == ("X", "A"):
                return [b + 2, self.direct(arg[0])]
            if kinds == ("X", "#"):
                return [b + 3, self.direct(arg[0]), self.byte(arg[1])]
            if mnem != "XRL" and kinds[0] == "C":
                c = {"ORL": (0x72, 0xA0), "ANL": (0x82, 0xB0)}[mnem]
                if kinds[1] == "X":
                    return [c[0], self.bit(arg[1])]
                if kinds[1] == "/":
                    return [c[1], self.bit(arg[1])]

        if mnem == "MOV" and len(kinds) == 2:
            d, s = kinds
            if d == "A":
                if s == "#":
                    return [0x74, self.byte(arg[1])]
                if s == "X":
                    return [0xE5, self.direct(arg[1])]
                if s == "@R":
                    return rn(0xE6, 1)
                if s == "R":
                    return rn(0xE8, 1)
            if d == "R":
                if s == "A":
                    return rn(0xF8, 0)
                if s == "#":
                    return rn(0x78, 0) + [self.byte(arg[1])]
                if s == "X":
                    return rn(0xA8, 0) + [self.direct(arg[1])]
            if d == "@R":
                if s == "A":
                    return rn(0xF6, 0)
                if s == "#":
                    return rn(0x76, 0) + [self.byte(arg[1])]
                if s == "X":
                    return rn(0xA6, 0) + [self.direct(arg[1])]
            if d == "DPTR" and s == "#":
                return [0x90] + self.word(arg[1])
            if d == "C" and s == "X":
                return [0xA2, self.bit(arg[1])]
            if d == "X":
                if s == "C":
                    return [0x92, self.bit(arg[0])]
                if s == "A":
                    return [0xF5, self.direct(arg[0])]
                if s == "#":
                    return [0x75, self.direct(arg[0]), self.byte(arg[1])]
                if s == "X":  # source first in the encoding
                    return [0x85, self.direct(arg[1]), self.direct(arg[0])]
                if s == "@R":
                    return rn(0x86, 1) + [self.direct(arg[0])]
                if s == "R":
                    return rn(0x88, 1) + [self.direct(arg[0])]

        if mnem == "MOVX" and len(kinds) == 2:
            table = {("A", "@DPTR"): [0xE0], ("@DPTR", "A"): [0xF0]}
            if kinds in table:
                return table[kinds]
            if kinds == ("A", "@R"):
                return rn(0xE2, 1)
            if kinds == ("@R", "A"):
                return rn(0xF2, 0)
        if mnem == "MOVC" and kinds == ("A", "@A+DPTR"):
            return [0x93]
        if mnem == "MOVC" and kinds == ("A", "@A+PC"):
            return [0x83]

        if mnem in ("INC", "DEC") and len(kinds) == 1:
            b = 0x00 if mnem == "INC" else 0x10
            if kinds[0] == "A":
                return [b + 4]
            if kinds[0] == "X":
                return [b + 5, self.direct(arg[0])]
            if kinds[0] == "@R":
                return rn(b + 6, 0)
            if kinds[0] == "R":
                return rn(b + 8, 0)
            if mnem == "INC" and kinds[0] == "DPTR":
                return [0xA3]

        single_a = {"RR": 0x03, "RRC": 0x13, "RL": 0x23, "RLC": 0x33, "SWAP": 0xC4,
                    "DA": 0xD4}
        if mnem in single_a and kinds == ("A",):
            return [single_a[mnem]]
        if mnem in ("MUL", "DIV") and kinds == ("AB",):
            return [0xA4 if mnem == "MUL" else 0x84]
        if mnem in ("CLR", "CPL") and len(kinds) == 1:
            if kinds[0] == "A":
                return [0xE4 if mnem == "CLR" else 0xF4]
            if kinds[0] == "C":
                return [0xC3 if mnem == "CLR" else 0xB3]
            if kinds[0] == "X":
                return [0xC2 if mnem == "CLR" else 0xB2, self.bit(arg[0])]
        if mnem == "SETB" and len(kinds) == 1:
            if kinds[0] == "C":
                return [0xD3]
            if kinds[0] == "X":
                return [0xD2, self.bit(arg[0])]
        if mnem in ("PUSH", "POP") and kinds == ("X",):
            return [0xC0 if mnem == "PUSH" else 0xD0, self.direct(arg[0])]
        if mnem == "XCH" and len(kinds) == 2 and kinds[0] == "A":
            if kinds[1] == "X":
                return [0xC5, self.direct(arg[1])]
            if kinds[1] == "@R":
                return rn(0xC6, 1)
            if kinds[1] == "R":
                return rn(0xC8, 1)
        if mnem == "XCHD" and kinds == ("A", "@R"):
            return rn(0xD6, 1)

        no_operand = {"NOP": 0x00, "RET": 0x22, "RETI": 0x32}
        if mnem in no_operand and not kinds:
            return [no_operand[mnem]]
        if mnem in ("LJMP", "LCALL") and kinds == ("X",):
            return [0x02 if mnem == "LJMP" else 0x12] + self.word(arg[0])
        if mnem == "JMP" and kinds == ("@A+DPTR",):
            return [0x73]
        short = {"SJMP": 0x80, "JC": 0x40, "JNC": 0x50, "JZ": 0x60, "JNZ": 0x70}
        if mnem in short and kinds == ("X",):
            return [short[mnem], self.rel(arg[0], pc + 2)]
        bitjump = {"JBC": 0x10, "JB": 0x20, "JNB": 0x30}
        if mnem in bitjump and kinds == ("X", "X"):
            return [bitjump[mnem], self.bit(arg[0]), self.rel(arg[1], pc + 3)]
        if mnem == "DJNZ" and len(kinds) == 2 and kinds[1] == "X":
            if kinds[0] == "R":
                return rn(0xD8, 0) + [self.rel(arg[1], pc + 2)]
            if kinds[0] == "X":
                return [0xD5, self.direct(arg[0]), self.rel(arg[1], pc + 3)]
        if mnem == "CJNE" and len(kinds) == 3 and kinds[2] == "X":
            if kinds[:2] == ("A", "#"):
                return [0xB4, self.byte(arg[1]), self.rel(arg[2], pc + 3)]
            if kinds[:2] == ("A", "X"):
                return [0xB5, self.direct(arg[1]), self.rel(arg[2], pc + 3)]
            if kinds[:2] == ("@R", "#"):
                return rn(0xB6, 0) + [self.byte(arg[1]), self.rel(arg[2], pc + 3)]
            if kinds[:2] == ("R", "#"):
                return rn(0xB8, 0) + [self.byte(arg[1]), self.rel(arg[2], pc + 3)]
        raise AsmError(f"unsupported instruction '{mnem} {', '.join(ops)}'")

    # --- directives and passes -----------------------------------------------------
    def emit(self, data, line_no, text):
        if self.final:
            for i, b in enumerate(data):
                addr = self.pc + i
                if addr > 0xFFFF:
                    raise AsmError("code runs past 0xFFFF")
                if addr in self.memory:
                    raise AsmError(f"address {addr:#06x} written twice")
                self.memory[addr] = b
            self.listing.append((self.pc, data, line_no, text))
        self.pc += len(data)

    def data_bytes(self, ops):
        out = []
        for op in ops:
            if len(op) >= 2 and op[0] == '"' and op[-1] == '"':
                out += list(op[1:-1].encode("ascii"))
            else:
                out.append(self.byte(op))
        return out

    def read_lines(self, path, seen=()):
        path = os.path.abspath(path)
        if path in seen:
            raise AsmError(f"{path} includes itself")
        with open(path, encoding="ascii") as f:
            for n, raw in enumerate(f, 1):
                body = _strip_comment(raw).strip()
                m = re.fullmatch(r'(?i)INCLUDE\s+"([^"]+)"', body)
                if m:
                    inc = os.path.join(os.path.dirname(path), m.group(1))
                    yield from self.read_lines(inc, seen + (path,))
                else:
                    yield (f"{os.path.basename(path)}:{n}", raw.rstrip("\n"), body)

    def run_pass(self, lines, final):
        self.final = final
        self.pc = 0
        for where, raw, body in lines:
            try:
                if not self.line(body, raw, where):
                    break
            except AsmError as e:
                raise AsmError(f"{where}: {e}") from None

    def line(self, body, raw, where):
        m = re.match(r"([A-Za-z_?][A-Za-z0-9_?]*)\s+(?i:EQU)\s+(.+)$", body)
        if m:
            name = m.group(1).upper()
            value = self.eval(m.group(2), final=True)
            if not self.final and name in self.symbols and self.symbols[name] != value:
                raise AsmError(f"'{m.group(1)}' defined twice")
            self.symbols[name] = value
            return True
        m = re.match(r"([A-Za-z_?][A-Za-z0-9_?]*):\s*(.*)$", body)
        if m:
            name = m.group(1).upper()
            if not self.final:
                if name in self.symbols:
                    raise AsmError(f"label '{m.group(1)}' defined twice")
                self.symbols[name] = self.pc
            body = m.group(2)
        if not body:
            return True
        parts = body.split(None, 1)
        mnem = parts[0].upper()
        rest = parts[1] if len(parts) > 1 else ""
        ops = _split_operands(rest) if rest else []
        if mnem == "ORG":
            self.pc = self.eval(rest, final=True)
        elif mnem == "EVEN":
            self.pc += self.pc & 1
        elif mnem == "DS":
            self.pc += self.eval(rest, final=True)
        elif mnem == "DB":
            self.emit(self.data_bytes(ops), where, raw)
        elif mnem == "DW":
            self.emit(sum((self.word(o) for o in ops), []), where, raw)
        elif mnem == "USTR":
            if not (len(ops) == 1 and ops[0].startswith('"') and ops[0].endswith('"')):
                raise AsmError("USTR takes one quoted text")
            text = ops[0][1:-1].encode("utf-16-le")
            if len(text) + 2 > 255:
                raise AsmError("string descriptor longer than 255 bytes")
            self.emit([len(text) + 2, 3] + list(text), where, raw)
        elif mnem == "END":
            return False
        else:
            self.emit(self.encode(mnem, ops), where, raw)
        return True


def assemble(path):
    """Returns the assembler after both passes: .memory (address -> byte), .symbols, .listing."""
    asm = Assembler()
    lines = list(asm.read_lines(path))
    asm.run_pass(lines, final=False)
    asm.run_pass(lines, final=True)
    return asm


def write_listing(asm, out):
    for addr, data, where, text in asm.listing:
        for i in range(0, max(len(data), 1), 8):
            chunk = " ".join(f"{b:02X}" for b in data[i:i + 8])
            src = text if i == 0 else ""
            out.write(f"{addr + i:04X}  {chunk:<24}  {src}\n")


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("source")
    ap.add_argument("--listing")
    args = ap.parse_args()
    try:
        asm = assemble(args.source)
    except (AsmError, OSError) as e:
        print(f"asm51: {e}", file=sys.stderr)
        return 1
    if args.listing:
        with open(args.listing, "w") as f:
            write_listing(asm, f)
    print(f"{len(asm.memory)} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
