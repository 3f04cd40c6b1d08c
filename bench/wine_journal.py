"""Timing run (not a test): what the journal costs an order call, on the real DLL under Wine.

orvtrader receives with one window; orvhost sends Orv orders many times in a row, each with its
own amount, once with the journal off (Enabled=0, the least work: the window walk and the send),
once with it on (every order a line) and once with Verbose=1 (every call a second line), the three
interleaved in each round. Prints the time per call of each, best of the rounds, and its ratio to
the journal off.

    python3 bench/wine_journal.py [--calls 2000] [--rounds 5]
"""
import argparse
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine"))
import winebench  # noqa: E402
from trader import Trader  # noqa: E402

MODES = (("journal off", "Enabled=0\r\nVerbose=0"), ("journal on", "Enabled=1\r\nVerbose=0"),
         ("journal on, Verbose=1", "Enabled=1\r\nVerbose=1"))


def settings(journal):
    return ("[Journal]\r\n%s\r\nKeepDays=30\r\n[Orders]\r\nPaused=0\r\nMaxPerMinute=0\r\nMaxPerDay=0\r\n"
            "RepeatSeconds=0\r\n" % journal)


def ms_per_call(host, calls):
    out = host.run("parallel 1 %d call Orv p1=1 p2={n}\n" % calls, timeout=900)
    m = re.search(r"ms=([0-9.]+)", out[-1])
    return float(m.group(1)) / calls


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--calls", type=int, default=2000)
    ap.add_argument("--rounds", type=int, default=5)
    args = ap.parse_args()
    winebench.make_prefix()
    hosts = []
    for i, (name, journal) in enumerate(MODES):
        host = winebench.HostFolder("bench-journal-%d" % i)
        os.makedirs(host.path("USERDATA", "OrvData"))
        with open(host.path("USERDATA", "OrvData", "OrvDll.ini"), "wb") as f:
            f.write(settings(journal).encode("ascii"))
        hosts.append((name, host))
    best = {name: float("inf") for name, _ in MODES}
    with Trader("bench-journal", time_limit=3600) as trader:
        for _ in range(args.rounds):
            for name, host in hosts:
                best[name] = min(best[name], ms_per_call(host, args.calls))
        received = len(trader.wait_messages(args.calls * args.rounds * len(MODES), timeout=30))
    expected = args.calls * args.rounds * len(MODES)
    print("Orv to one orvtrader window, %d calls a run, best of %d rounds (%d of %d orders received)" % (
        args.calls, args.rounds, received, expected))
    base = best[MODES[0][0]]
    for name, _ in MODES:
        print("  %-24s %.4f ms per call  %.3f x journal off" % (name, best[name], best[name] / base))
    for _, host in hosts:
        shutil.rmtree(host.root, ignore_errors=True)


if __name__ == "__main__":
    main()
