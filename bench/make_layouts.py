#!/usr/bin/env python3
"""Writes the store layouts of the attach benchmark (bench/wine/orvattach.cpp).

Each layout is a folder holding the store files as the DLL names them without their extension
(OrvMEMBLK, OrvMEMDATA2) and keys.txt, the calls that the per-operation timing makes on it: one
line "<store> <number> <code> <prefix>" per call key, store "blk" or "data2", number the memory or
list number, code the host's bare code, prefix 1 when the key is the start of many lines (a code of
one or two characters), else 0. orvattach.exe copies the files under a host folder's
USERDATA\\OrvData with the extension of each DLL it loads.

usage: make_layouts.py OUTDIR [LAYOUT...]   (default: every layout; --list names them)
"""
import datetime
import os
import struct
import sys

PREFIXES = ("009,010,019,020,090,099,104,105,106,107,110,113,120,122,130,181,190,191,192,201,202,"
            "203,204,205,500,510,519,521,522,523,524,580,582")


def qualify(code):
    """The market-qualified code of a bare code, by the library's rules."""
    if not code or not code[0].isdigit():
        return "SH"
    p3 = code[:3]
    result = "SH" + code if code[0] in "5679" or p3 in PREFIXES else "SZ" + code
    if p3 == "126" and code[:4] == "1260":
        result = "SH" + code
    if code[0] == "4":
        result = "S0" + code
    return result


def value(i):
    return "%.3f" % ((i % 997) * 0.125 + 1)


def as_dll_number(n):
    """The number the DLL makes of n passed as a host passes it: the nearest 32-bit float, rounded
    (ties to even), its low 32 bits. Above 2^24 a float holds only even numbers, so the date
    20240101 reaches the DLL as 20240100, and the lines it writes carry that number."""
    f = struct.unpack("<f", struct.pack("<f", float(n)))[0]
    r = round(f) & 0xFFFFFFFF
    return r - (1 << 32) if r >= 1 << 31 else r


def dates(count):
    """The memory numbers of count trading days from 2024-01-02 as the DLL writes them: days whose
    numbers fall together (20240103 and 20240104 both reach it as 20240104) count once."""
    day = datetime.date(2024, 1, 1)
    out = []
    while len(out) < count:
        n = as_dll_number(int(day.strftime("%Y%m%d")))
        if day.weekday() < 5 and n not in out:
            out.append(n)
        day += datetime.timedelta(days=1)
    return out


def market(count):
    return ["%06d" % (600000 + i) for i in range(count)]


def sample(codes, count):
    step = max(1, len(codes) // count)
    return codes[::step][:count]


def write_lines(path, lines):
    with open(path, "wb") as f:
        f.write("".join(line + "\r\n" for line in lines).encode("ascii"))


def date_keyed(out, store):
    """1M lines: 20,000 stocks a day over 50 trading days, the date as the memory or list number."""
    days, codes = dates(50), market(20000)
    if store == "data2":
        lines = ["Orv%dOrv%s=%s" % (d, qualify(c), value(i)) for d in days for i, c in enumerate(codes)]
        write_lines(os.path.join(out, "OrvMEMDATA2"), lines)
    else:
        lines = ["Orv%dOrv%s" % (d, qualify(c)) for d in days for c in codes]
        write_lines(os.path.join(out, "OrvMEMBLK"), lines)
    # Calls of the first, a middle and the last day, with the numbers the DLL wrote (each exact).
    keys = ["%s %d %s 0" % (store, d, c) for d in (days[0], days[24], days[-1]) for c in sample(codes, 700)]
    return keys


def layout_date_data2(out):
    return date_keyed(out, "data2")


def layout_date_blk(out):
    return date_keyed(out, "blk")


def layout_blk_3m(out):
    """3M MemBlk lines of 17 bytes: lists 100 to 249, 20,000 stocks each (a 52 MB file)."""
    codes = market(20000)
    write_lines(os.path.join(out, "OrvMEMBLK"), ["Orv%dOrv%s" % (n, qualify(c)) for n in range(100, 250) for c in codes])
    return ["blk %d %s 0" % (n, c) for n in (100, 175, 249) for c in sample(codes, 700)]


def layout_blk_mem1(out):
    """1M MemBlk lines of list 1: every six-digit code."""
    codes = ["%06d" % i for i in range(1000000)]
    write_lines(os.path.join(out, "OrvMEMBLK"), ["Orv1Orv%s" % qualify(c) for c in codes])
    return ["blk 1 %s 0" % c for c in sample(codes, 2000)]


def layout_tags300(out):
    """1,000 MemData2 lines each holding 300 places of memory 1: "Orv1" 300 times, then a code."""
    codes = market(1000)
    lines = ["Orv1" * 300 + "Orv%s=%s" % (qualify(c), value(i)) for i, c in enumerate(codes)]
    write_lines(os.path.join(out, "OrvMEMDATA2"), lines)
    return ["data2 1 %s 0" % c for c in codes]


def layout_short_codes(out):
    """1M six-digit lines of memory and list 1 in both stores, then one line each for the codes of
    one and two digits; the calls use those short codes, whose keys begin many lines."""
    codes = ["%06d" % i for i in range(1000000)]
    short = ["%d" % i for i in range(10)] + ["%02d" % i for i in range(100)]
    write_lines(os.path.join(out, "OrvMEMBLK"), ["Orv1Orv%s" % qualify(c) for c in codes + short])
    write_lines(os.path.join(out, "OrvMEMDATA2"),
                ["Orv1Orv%s=%s" % (qualify(c), value(i)) for i, c in enumerate(codes + short)])
    keys = ["%s 1 %s 1" % (store, c) for store in ("blk", "data2") for c in short]
    keys += ["%s 1 %s 0" % (store, c) for store in ("blk", "data2") for c in sample(codes, 200)]
    return keys


def layout_one_code(out):
    """One code in 100,000 lists (MemBlk) and 100,000 memories (MemData2), numbers 1 to 100,000."""
    write_lines(os.path.join(out, "OrvMEMBLK"), ["Orv%dOrvSH600000" % n for n in range(1, 100001)])
    write_lines(os.path.join(out, "OrvMEMDATA2"),
                ["Orv%dOrvSH600000=%s" % (n, value(n)) for n in range(1, 100001)])
    return ["%s %d 600000 0" % (store, n) for store in ("blk", "data2") for n in range(1, 100001, 50)]


LAYOUTS = {
    "date-data2": layout_date_data2,
    "date-blk": layout_date_blk,
    "blk-3m": layout_blk_3m,
    "blk-mem1": layout_blk_mem1,
    "tags300": layout_tags300,
    "short-codes": layout_short_codes,
    "one-code": layout_one_code,
}


def main(argv):
    if "--list" in argv:
        print("\n".join(LAYOUTS))
        return 0
    if not argv or argv[0].startswith("-"):
        print(__doc__)
        return 2
    outdir, names = argv[0], argv[1:] or list(LAYOUTS)
    for name in names:
        if name not in LAYOUTS:
            print("make_layouts.py: no layout %s (--list names them)" % name, file=sys.stderr)
            return 2
        out = os.path.join(outdir, name)
        os.makedirs(out, exist_ok=True)
        if os.path.exists(os.path.join(out, "keys.txt")):
            continue  # written before: the layouts never change
        keys = LAYOUTS[name](out)
        write_lines(os.path.join(out, "keys.txt.tmp"), keys)
        os.replace(os.path.join(out, "keys.txt.tmp"), os.path.join(out, "keys.txt"))
        print("%s: %s" % (name, ", ".join("%s %d bytes" % (f, os.path.getsize(os.path.join(out, f)))
                                           for f in sorted(os.listdir(out)))))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
