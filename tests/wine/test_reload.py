"""Unloading and loading the real DLL again and again in one host process, as a host does that
reloads its plug-ins after every formula edit or all day on a trading desk: the process's handles
and private bytes stay where they were, every load works (also past the 1,088 TLS slots of a
process), and the stores keep their values through every cycle.

Each kind runs in its own host process: 100 cycles first (whatever a first load or a first
background save costs once is paid there), then the 1,000 cycles that are measured.
"""
import re
import sys
import unittest

from winebench import HostFolder, calls, make_prefix

WARM_UP = 100
CYCLES = 1000
# What 1,000 cycles may add: a little for the system's own bookkeeping, nothing per cycle. Private
# memory grows in steps of 64 KB; two of them are allowed, so a leak of some 130 bytes a cycle (one
# small allocation a load) fails.
MAX_HANDLES = 3
MAX_PRIVATE = 128 * 1024

FIGURES = re.compile(r"^procstat handles=(\d+) private=(\d+)$")
RELOADED = re.compile(r"^reloaded (\d+)(?: (\S+) (\d+) kept=(\d+) first=(\S+))?$")

# Values set before the cycles that must still be there after them.
KEEP = ("call OrvMEMDATA2 p1=1 p2=4 p3=42.5\n"
        "call OrvMEMBLK p1=1 p2=3\n"
        "call OrvMEMDATA1 p1=1 p2=1999 p3=-7.25\n")
CHECK = ("call OrvMEMDATA2 p1=2 p2=4\n"
         "call OrvMEMBLK p1=2 p2=3\n"
         "call OrvMEMDATA1 p1=0 p2=1999\n")


class ReloadTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_prefix()

    def cycles(self, name, kind=""):
        host = HostFolder(name)
        script = KEEP + "reload 1\n"  # the values are in their files before the first figure
        script += "procstat\nreload %d %s\nprocstat\nreload %d %s\nprocstat\n" % (WARM_UP, kind, CYCLES, kind)
        script += CHECK
        out = host.run(script, timeout=280, check=False)
        self.assertEqual([l for l in out if l.startswith("error")], [], "\n".join(out[-5:]))
        figures = [tuple(int(x) for x in FIGURES.match(l).groups()) for l in out if FIGURES.match(l)]
        self.assertEqual(len(figures), 3, "\n".join(out[-5:]))
        (h0, p0), (h1, p1), (h2, p2) = figures
        print("%s: handles %d -> %d after %d cycles -> %d after %d more; private bytes %d -> %d -> %d"
              % (name, h0, h1, WARM_UP, h2, CYCLES, p0, p1, p2), file=sys.stderr)
        self.assertLessEqual(h2 - h1, MAX_HANDLES, "handles %d -> %d over %d cycles" % (h1, h2, CYCLES))
        self.assertLessEqual(p2 - p1, MAX_PRIVATE, "private bytes %d -> %d over %d cycles" % (p1, p2, CYCLES))
        reloads = [RELOADED.match(l) for l in out if RELOADED.match(l)]
        self.assertEqual([int(r.group(1)) for r in reloads], [1, WARM_UP, CYCLES])
        if kind:
            # Every cycle but the first read back the value the cycle before had written.
            self.assertEqual([int(r.group(4)) for r in reloads[1:]], [WARM_UP - 1, CYCLES - 1])
            self.assertEqual(reloads[2].group(5), str(WARM_UP))
        results = calls(out)
        self.assertEqual([r[2] for r in results[-3:]], ["42.5", "1", "-7.25"])

    def test_load_and_unload_without_calls(self):
        self.cycles("reload-bare")

    def test_load_write_wait_for_the_background_save_and_unload(self):
        self.cycles("reload-save", "save 7")

    def test_unload_while_the_background_save_runs(self):
        self.cycles("reload-saving", "unload-saving 8")


if __name__ == "__main__":
    unittest.main()
