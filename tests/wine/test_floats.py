"""Floating-point state and float arithmetic of the real DLL under Wine.

The host's thread calls the exports under the floating-point state the host chose: the Windows
default (53-bit x87 precision), Delphi's (invalid operation, division by zero and overflow
unmasked), Direct3D's (24-bit precision), rounding toward zero with flush-to-zero. Every export must
answer, send and write exactly the same in each, raise no exception, and give the caller its state
back; and the float rules (each product and sum of selector 5 a float, selector 11's difference a
float, text read with a 64-bit mantissa and stored as a float) must hold in each.
"""
import os
import unittest

from trader import Trader
from winebench import HostFolder, calls, make_prefix

# (x87 control word, MXCSR, x87 flags set before every call)
MODES = [
    ("0x027F", "0x1F80", "0"),     # the Windows default: 53-bit precision
    ("0x037F", "0x1FBF", "0x3F"),  # 64-bit precision, every flag of both units already raised
    ("0x1332", "0x1900", "0"),     # Delphi: invalid operation, division by zero, overflow unmasked
    ("0x007F", "0x1F80", "0"),     # Direct3D: 24-bit precision
    ("0x0F7F", "0xFFC0", "0"),     # rounding toward zero in both units, flush-to-zero, denormals-are-zero
]

VALUES = ["nan", "inf", "-inf", "3.4028235e38", "-3.4028235e38", "1e30", "1e-45", "-1.1e-39", "5", "0"]

# Per export, the call fields with {v} standing for each of VALUES.
TEMPLATES = {
    "Orv": ["p1={v} p2=100", "p1=1 p2={v}", "p1=1 p2=100 p3={v} p4={v}", "p1=1 p2=100 price={v}"],
    "OrvN": ["p1={v} p2=100", "p1=3 p2={v}", "p1=1 p2=100 p3={v} p4={v}", "p1=3 p2=100 price={v}"],
    "OrvC": ["p1={v} p2=5", "p1=0 p2={v}", "p1=0 p2=5 p3={v} p4={v}"],
    "OrvSET": ["p1={v} p2=1", "p1=4 p2={v}", "p1=4 p2=1 p3={v}"],
    "OrvR": ["p1={v} p2=2", "p1=3 p2={v}"],
    "OrvCD": ["p1={v} p2=2", "p1=3 p2={v}"],
    "OrvGET": ["p1={v} p2=1", "p1=5 p2={v}", "p1={v} p2={v}"],
    "OrvSAVE": ["p1={v} p2=3.25", "p1=1 p2={v}", "p1=1 p2={v} p3=1", "p1=1 p2=8888 p3={v} p4={v}"],
    "OrvBLK": ["p1={v} p2=1", "p1=1 p2={v}", "p1=2 p2=1 p3={v}"],
    "OrvDIR": ["p1={v} p2=1", "p1=1 p2={v}", "p1=2 p2=1 price={v}"],
    "OrvMEMBLK": ["p1={v} p2=1", "p1=1 p2={v}", "p1=6 p2=1 p3={v} p4={v}"],
    "OrvMEMDATA1": ["p1={v} p2=1", "p1=0 p2={v}", "p1=1 p2=2 p3={v}", "p1=0 p2=2"],
    "OrvMEMDATA2": ["p1={v} p2=1", "p1=1 p2={v} p3=4", "p1=1 p2=2 p3={v}", "p1=2 p2=2"],
    "OrvRDM": ["p1={v} p2={v}", "p1={v} p2=0", "p1={v} p2=-1"],
}

# Snapshot blocks whose values and record fields are not numbers or beyond the float range.
ODD_BLOCKS = """\
block 1 1
value0 nan
value1 inf
value2 nan
value3 nan
value4 -inf
records 600000*1e39*-1e39*1e-50*1e39,000001*nan*3e38*3e38*3e38,600001*2*3*4*5
code1 600000
block 1 2
value0 3e38
value2 -inf
value3 3e38
value4 1e-45
records 600000*-3e38*1e39*3e38*-1e39
block 1 3
value0 5
value3 7
blocknumber nan
records 600000*1*2*3*4
"""

# Store texts beyond the float range or not numbers, read back by the calls below.
STORE_DATA1 = ["1e39", "-1e39", "1e-50", "nan", "3.4028236e38", "3.5e38", "INF", "7e-46"]
STORE_DATA2 = ["Orv9OrvSH600000=1e39", "Orv8OrvSH600000=-3.5e38", "Orv7OrvSH600000=nan"]

CRLF = "\r\n"


def odd_host(name):
    host = HostFolder(name)
    for d in (("USERDATA", "block"), ("USERDATA", "SelfData", "orv1"), ("USERDATA", "OrvData")):
        os.makedirs(host.path(*d), exist_ok=True)
    data1 = [""] * 10 + STORE_DATA1 + [""] * (2000 - 10 - len(STORE_DATA1))
    with open(host.path("USERDATA", "OrvData", "OrvMEMDATA1.OrvDll"), "wb") as f:
        f.write("".join(l + CRLF for l in data1).encode("ascii"))
    with open(host.path("USERDATA", "OrvData", "OrvMEMDATA2.OrvDll"), "wb") as f:
        f.write("".join(l + CRLF for l in STORE_DATA2).encode("ascii"))
    with open(host.path("USERDATA", "OrvData", "OrvMEMBLK.OrvDll"), "wb") as f:
        f.write(b"Orv1OrvSH600000\r\nOrv2OrvSH600000\r\n")
    return host


def the_calls():
    lines = []
    for name, templates in TEMPLATES.items():
        for t in templates:
            lines += ["%s %s" % (name, t.format(v=v)) for v in VALUES]
    lines += ["OrvGET p1=%d p2=%d" % (s, b) for b in (1, 2, 3) for s in range(13)]
    lines += ["OrvMEMDATA1 p1=0 p2=%d" % (10 + i) for i in range(len(STORE_DATA1))]
    lines += ["OrvMEMDATA2 p1=2 p2=%d" % n for n in (9, 8, 7)]
    return lines


def files_under(root):
    """Every file below root (but the host program and the DLL) with its bytes."""
    out = {}
    for folder, _, names in os.walk(root):
        for n in names:
            path = os.path.join(folder, n)
            rel = os.path.relpath(path, root)
            if rel not in ("orvhost.exe", "OrvDll.dll"):
                with open(path, "rb") as f:
                    out[rel] = f.read()
                # A journal line starts with the time it was written: the rest must be alike.
                if os.path.basename(folder) == "Journal":
                    out[rel] = b"\r\n".join(l.split(b"\t", 1)[-1] for l in out[rel].split(b"\r\n"))
    return out


def fp_lines(out):
    return [l for l in out if l.startswith("fpstate ")]


# The condition codes C0 to C3 of the x87 status word: scratch across any call (every x87 step sets
# C1, a float returned on the x87 stack included).
CONDITION_CODES = 0x4700


def parse_state(text):
    """'CW/SW/MXCSR' -> (cw, sw without its condition codes, mxcsr) as numbers."""
    cw, sw, mxcsr = (int(x, 16) for x in text.split("/"))
    return cw, sw & ~CONDITION_CODES, mxcsr


class FloatStateTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_prefix()

    def check_states(self, out, lines, cw, x87_flags, sse_flags):
        """After every call the caller has its state back: control words, flags (the caller's own,
        none of the library's), the x87 stack; before it, the state that was asked for."""
        states = fp_lines(out)
        self.assertEqual(len(states), len(lines))
        for line, state in zip(lines, states):
            before, after = (parse_state(f.split("=")[1]) for f in state.split(" ")[1:])
            self.assertEqual(before, after, "%s under %s" % (line, cw))
            self.assertEqual(before[0] & ~0x40, int(cw, 16) & ~0x40, state)  # bit 6 always reads 1
            self.assertEqual(before[1] & 0x3F, x87_flags, state)
            self.assertEqual(before[2] & 0x3F, sse_flags, state)

    def test_every_export_answers_sends_and_writes_alike_under_every_caller_state(self):
        lines = the_calls()
        runs = []
        with Trader("floats-state", blocks=ODD_BLOCKS, time_limit=280) as trader:
            for i, (cw, mxcsr, flags) in enumerate(MODES):
                host = odd_host("floats-state-%d" % i)
                seen = len(trader.messages())
                script = "fpmode %s %s %s\n" % (cw, mxcsr, flags)
                script += "".join("call %s\n" % l for l in lines)
                # Waits until the library is gone (background saves included), so its files are final.
                script += "reload 1\n"
                out = host.run(script, timeout=280, check=False)
                errors = [l for l in out if l.startswith("error")]
                self.assertEqual(errors, [], "mode %s %s" % (cw, mxcsr))
                results = calls(out)
                self.assertEqual(len(results), len(lines), "mode %s %s" % (cw, mxcsr))
                self.check_states(out, lines, cw, int(flags, 16), int(mxcsr, 16) & 0x3F)
                # Every command was logged while its send waited for the window.
                got = trader.messages()[seen:]
                runs.append((cw, [(l, r[1], r[2]) for l, r in zip(lines, results)],
                             [m.data for m in got], files_under(host.dir)))
        first_cw, first_answers, first_texts, first_files = runs[0]
        self.assertGreater(len(first_texts), 100)
        self.assertIn(os.path.join("USERDATA", "SelfData", "orv1", "SH600000.dat"), first_files)
        for cw, answers, texts, files in runs[1:]:
            for a, b in zip(first_answers, answers):
                self.assertEqual(a, b, "%s against %s" % (cw, first_cw))
            self.assertEqual(texts, first_texts, "commands under %s" % cw)
            self.assertEqual(sorted(files), sorted(first_files), "files under %s" % cw)
            for rel in first_files:
                self.assertEqual(files[rel], first_files[rel], "%s under %s" % (rel, cw))


# The rounding steps of the float rules: (call fields, answer). Selector 11's windows: block 7 has
# the infinite difference in window 1 and an answer in window 2, block 8 the other way round, so in
# either desktop order one of them meets the window that does not answer first.
RULE_BLOCKS = """\
block 1 1
records 600000*0*1*0*1,600001*0*4097*0*4097
block 1 2
records 600001*0*4097*0*4097,600000*0*1*0*1
block 1 3
records a*0*16777216*0*1,b*0*1*0*1,c*0*1*0*1
block 1 4
records 600000*0*4097.0000000001*0*4097
block 1 5
records 600000*16777217.0000000000000000001*0*0,600001*16777217.00000000002*0*0
block 1 6
value3 100
records 600000*0.005000000353903*0*1
block 1 7
value3 3e38
records 600000*-3e38*0*1
block 2 7
value3 50
records a*2*0*3
block 1 8
value3 55
block 2 8
value3 3e38
records 600000*-3e38*0*1
block 1 9
value3 20000000
records a*1*0*1,b*4097*0*4097
block 1 10
value3 20000000
records a*16777216*0*1,b*1*0*1,c*1*0*1
block 1 11
records a*0*1e-45*0*1
"""

RULE_CALLS = [
    ("OrvGET p1=5 p2=1", "16785408"),  # 1 + (4097 x 4097 as a float): a halfway case, to even
    ("OrvGET p1=5 p2=2", "16785408"),  # the same records in the other order
    ("OrvGET p1=5 p2=3", "16777216"),  # the sum is a float after each record
    ("OrvGET p1=5 p2=4", "16785408"),  # the field is a float before it is multiplied
    ("OrvGET p1=5 p2=11", "1.40129846e-45"),  # a denormal product is kept, not flushed to zero
    ("OrvGET p1=8 p2=5", "16777216"),  # the text's 64-bit value ends exactly halfway: to even
    ("OrvGET p1=8 p2=5 code=600001", "16777218"),  # just above halfway in 64 bits (not in 53)
    ("OrvGET p1=11 p2=6", "100"),  # the float difference 99.99500275 is 100.00 to two decimals
    ("OrvGET p1=11 p2=7", "44"),  # INF does not read back: the next window answers
    ("OrvGET p1=11 p2=8", "55"),
    ("OrvGET p1=11 p2=9", "3214590"),  # 1 + 4097 x 4097 made wide, then stored as a float
    ("OrvGET p1=11 p2=10", "3222784"),  # the sum is a float after each record
    ("OrvMEMDATA1 p1=0 p2=0", "16777216"),
    ("OrvMEMDATA1 p1=0 p2=1", "16777218"),
    ("OrvMEMDATA1 p1=0 p2=2", "0.100000001"),
    ("OrvMEMDATA1 p1=0 p2=3", "1.40129846e-45"),  # a denormal float, kept
    ("OrvMEMDATA1 p1=0 p2=4", "inf"),  # beyond the float range
    ("OrvMEMDATA2 p1=2 p2=1", "16777218"),
    ("OrvMEMDATA1 p1=1 p2=5 p3=2.0005", "1"),  # the float 2.00049996... is 2.000
    ("OrvMEMDATA1 p1=1 p2=6 p3=16777217", "1"),  # the float is 16777216
]
RULE_DATA1 = ["16777217.0000000000000000001", "16777217.00000000002", "0.1", "1.4e-45", "1e39"]


class FloatRulesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_prefix()

    def test_each_rounding_step_under_every_caller_state(self):
        with Trader("floats-rules", windows=2, blocks=RULE_BLOCKS, time_limit=200) as trader:
            for i, (cw, mxcsr, flags) in enumerate(MODES):
                host = HostFolder("floats-rules-%d" % i)
                os.makedirs(host.path("USERDATA", "OrvData"))
                with open(host.path("USERDATA", "OrvData", "OrvMEMDATA1.OrvDll"), "wb") as f:
                    f.write("".join(l + CRLF for l in RULE_DATA1).encode("ascii"))
                with open(host.path("USERDATA", "OrvData", "OrvMEMDATA2.OrvDll"), "wb") as f:
                    f.write(b"Orv1OrvSH600000=16777217.00000000002\r\n")
                script = "fpmode %s %s %s\n" % (cw, mxcsr, flags)
                script += "".join("call %s\n" % c for c, _ in RULE_CALLS) + "reload 1\n"
                out = host.run(script, timeout=180, check=False)
                self.assertEqual([l for l in out if l.startswith("error")], [], cw)
                results = calls(out)
                self.assertEqual(len(results), len(RULE_CALLS), cw)
                for (fields, answer), (_, ret, value, _) in zip(RULE_CALLS, results):
                    self.assertEqual(value, answer, "%s under %s %s" % (fields, cw, mxcsr))
                with open(host.path("USERDATA", "OrvData", "OrvMEMDATA1.OrvDll"), "rb") as f:
                    lines = f.read().split(b"\r\n")
                self.assertEqual(lines[5:7], [b"2.000", b"16777216.000"], cw)
            # The window with the infinite difference was asked too, for one of the two blocks.
            windows = {(m.window, m.text) for m in trader.messages()}
            self.assertTrue({(1, "0,1,2,3,4,7,6"), (2, "0,1,2,3,4,7,6")} <= windows
                            or {(1, "0,1,2,3,4,8,6"), (2, "0,1,2,3,4,8,6")} <= windows, windows)


if __name__ == "__main__":
    unittest.main()
