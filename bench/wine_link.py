"""Timing run (not a test): OrvGET on a full snapshot block, on the real DLL under Wine.

orvtrader publishes block 1 of one window with 1,000 records (the stock asked for last), as the
native benchmark BM_OrvGET does; orvhost makes the call many times in a row. Selector 0 does all
of the call's work but the record list (the window walk, the block's copy, the request and its
answer), so what selectors 5, 7 and 11 take beyond it is the reading of the record list. Prints
the time per call of each selector, best of the rounds (the selectors interleaved in each round),
for each DLL given.

    python3 bench/wine_link.py [--calls 2000] [--rounds 3] [DLL...]

The DLLs default to build/win32/OrvDll.dll; orvhost.exe and orvtrader.exe come from build/win32
(or ORV_BUILD_DIR).
"""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine"))
import winebench  # noqa: E402
from trader import Trader  # noqa: E402

SELECTORS = (0, 5, 7, 11)
RECORDS = 1000


def block_description():
    records = []
    for i in range(RECORDS):
        code = 600000 if i + 1 == RECORDS else 300000 + i
        records.append("%d*%d*12.35*%d*8.1" % (code, 100 + i, 200 + i))
    return "block 1 1\nvalue0 1000\nvalue3 5000000\nrecords %s\n" % ",".join(records)


def ms_per_call(host, selector, calls):
    out = host.run("parallel 1 %d call OrvGET p1=%d p2=1 code=600000\n" % (calls, selector), timeout=900)
    values = {l.split(" value=")[1].split(" ")[0] for l in out if " ret=" in l}
    assert "-10000" not in values, out[:5]
    m = re.search(r"ms=([0-9.]+)", out[-1])
    return float(m.group(1)) / calls


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("dlls", nargs="*", default=[winebench.DLL])
    args = ap.parse_args()
    winebench.make_prefix()
    hosts = []
    for i, dll in enumerate(args.dlls):
        winebench.DLL = dll
        hosts.append((dll, winebench.HostFolder("bench-link-%d" % i)))
    best = {(dll, s): float("inf") for dll in args.dlls for s in SELECTORS}
    with Trader("bench-link", blocks=block_description(), time_limit=3600):
        for _ in range(args.rounds):
            for dll, host in hosts:
                for s in SELECTORS:
                    best[dll, s] = min(best[dll, s], ms_per_call(host, s, args.calls))
    print("OrvGET on a block of %d records, %d calls a run, best of %d rounds (ms per call)" % (
        RECORDS, args.calls, args.rounds))
    for dll in args.dlls:
        base = best[dll, 0]
        print("%s\n  selector 0 (no record list): %.4f" % (dll, base))
        for s in SELECTORS[1:]:
            print("  selector %d: %.4f  (record list %.4f)" % (s, best[dll, s], best[dll, s] - base))
    for _, host in hosts:
        shutil.rmtree(host.root, ignore_errors=True)


if __name__ == "__main__":
    main()
