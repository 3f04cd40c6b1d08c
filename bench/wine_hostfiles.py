"""Timing run (not a test): OrvSAVE into a series folder of many files, on the real DLL under Wine.

Under Wine, adding a file to a folder reads the whole folder (names are matched without regard to
case), so a temporary file made beside a series file in a folder of 20,000 files costs far more
than one made in the small data folder and renamed across. This prints the time per call of
OrvSAVE (one record, no history) into such a folder and into a folder of one file, interleaved in
one run, and the ratio of the two, for each DLL given.

    python3 bench/wine_hostfiles.py [--files 20000] [--calls 200] [--rounds 3] [DLL...]

The DLLs default to build/win32/OrvDll.dll; orvhost.exe comes from build/win32 (or ORV_BUILD_DIR).
"""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine"))
import winebench  # noqa: E402


def host_with(dll, name, files):
    winebench.DLL = dll
    host = winebench.HostFolder(name)
    big = host.path("USERDATA", "SelfData", "orv1")
    small = host.path("USERDATA", "SelfData", "orv2")
    os.makedirs(big)
    os.makedirs(small)
    record = bytes.fromhex("70B4936500005040")
    for n in range(files):
        with open(os.path.join(big, "SZ%06d.dat" % n), "wb") as f:
            f.write(record)
    host.run("echo attached\n")  # the attach step makes the data folder
    return host


def ms_per_call(host, series, calls):
    out = host.run("parallel 1 %d call OrvSAVE p1=%d p2={n}\n" % (calls, series), timeout=600)
    assert all(" value=1 " in l for l in out if " ret=" in l), out[:5]
    m = re.search(r"ms=([0-9.]+)", out[-1])
    return float(m.group(1)) / calls


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--files", type=int, default=20000)
    ap.add_argument("--calls", type=int, default=200)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("dlls", nargs="*", default=[winebench.DLL])
    args = ap.parse_args()
    winebench.make_prefix()
    hosts = [(dll, host_with(dll, "bench-hostfiles-%d" % i, args.files)) for i, dll in enumerate(args.dlls)]
    results = {dll: ([], []) for dll in args.dlls}
    for _ in range(args.rounds):
        for dll, host in hosts:
            big, small = results[dll]
            big.append(ms_per_call(host, 1, args.calls))
            small.append(ms_per_call(host, 2, args.calls))
    print("OrvSAVE, one record, %d calls a round, best of %d rounds" % (args.calls, args.rounds))
    for dll in args.dlls:
        big, small = results[dll]
        print("%s\n  folder of %d files: %.2f ms/call   folder of 1 file: %.2f ms/call   ratio %.1f" % (
            dll, args.files, min(big), min(small), min(big) / min(small)))
    for _, host in hosts:
        shutil.rmtree(host.root, ignore_errors=True)


if __name__ == "__main__":
    main()
