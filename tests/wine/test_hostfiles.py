"""The host-file exports and the random integer in the real DLL under Wine: the bytes on disk, the
GBK block file names, the marker folders, refused codes, a host holding a file open, eight host
threads on one file, deep host folders, leftover temporary files, and OrvRDM's bounds and
weights."""
import math
import os
import struct
import time
import unittest
from collections import Counter

import shutil

from winebench import HostFolder, calls, make_prefix, win_path

JAN2_RECORD = "70 B4 93 65 00 00 50 40"  # 2024-01-02 15:00 at UTC+8, 3.25
JAN3_RECORD = "F0 05 95 65 00 00 00 C0"  # 2024-01-03 15:00, -2
BLOCK_EXAMPLE = "A5 00 51 FF 53 48 36 30 30 30 30 30 00 00 00 00 53 5A 30 30 30 30 30 31 00 00 00 00"
# Wine shows the GBK names of the ANSI code page as UTF-8 names on the Linux side.
MINE = b"\xd7\xd4\xd1\xa1\xb9\xc9".decode("gbk")             # 自选股
OWN = b"\xce\xd2\xb5\xc4\xd7\xd4\xd1\xa1".decode("gbk")      # 我的自选


def hexbytes(path):
    with open(path, "rb") as f:
        return " ".join("%02X" % b for b in f.read())


def values(lines):
    return [c[2] for c in calls(lines)]


def block_codes(path):
    """The codes of a block file written by the plug-in: 12-byte entries after the 4-byte header."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:4] == b"\xa5\x00\x51\xff", data[:4]
    return [data[i:i + 8].decode("ascii") for i in range(4, len(data), 12)]


def records(path):
    """The (time, value) records of a series file."""
    with open(path, "rb") as f:
        data = f.read()
    return [struct.unpack("<if", data[i:i + 8]) for i in range(0, len(data) - 7, 8)]


def local_day(t):
    return (t + 28800) // 86400


def deep_host(name, length):
    """A host folder whose Windows path, with its trailing backslash, is `length` bytes long."""
    host = HostFolder(name)
    base = host.root
    shutil.rmtree(base)
    d = base
    while True:
        left = length - len(win_path(d)) - 1  # the trailing backslash
        if left <= 0:
            break
        d = os.path.join(d, "d" * min(50, left - 1)) if left > 1 else d + "e"
    assert len(win_path(d)) + 1 == length, (len(win_path(d)), length)
    return HostFolder(name, subdir=os.path.relpath(d, base))


class HostFilesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_prefix()

    def test_self_data_records_on_disk(self):
        host = HostFolder("hostfiles-save")
        os.makedirs(host.path("USERDATA", "SelfData", "orv1"))
        os.makedirs(host.path("USERDATA", "SelfData", "orv2"))
        out = host.run(
            "call OrvSAVE p1=1 p2=3.25 time=1704159000\n"
            "call OrvSAVE p1=2 p2=3.25 p3=1 time=1704159000\n"
            "call OrvSAVE p1=2 p2=-2 p3=1 time=1704245400\n"
            "call OrvSAVE p1=2 p2=9 p3=1 time=1704072600\n"
            "call OrvSAVE p1=2 p2=8888\n"
            "call OrvSAVE p1=1 p2=5 p4=9 code=000001\n"
            "call OrvSAVE p1=7 p2=3.25 code=600000\n"
            "call OrvSAVE p1=7 p2=8888 code=000001\n"
            "call OrvSAVE p1=3 p2=8888\n")
        self.assertEqual(values(out), ["1", "1", "1", "1", "-2", "1", "1", "3.25", "0"])
        sd = host.path("USERDATA", "SelfData")
        self.assertEqual(hexbytes(os.path.join(sd, "orv1", "SH600000.dat")), JAN2_RECORD)
        self.assertEqual(hexbytes(os.path.join(sd, "orv2", "SH600000.dat")), JAN2_RECORD + " " + JAN3_RECORD)
        self.assertEqual(os.path.getsize(os.path.join(sd, "orv1", "SH000001.dat")), 8)
        self.assertEqual(hexbytes(os.path.join(sd, "orv7.oth")), JAN2_RECORD)
        self.assertFalse(os.path.exists(os.path.join(sd, "orv3.oth")))
        self.assertEqual(sorted(os.listdir(os.path.join(sd, "orv2"))), ["SH600000.dat"])  # no temporary file left

    def test_block_files_under_their_gbk_names(self):
        host = HostFolder("hostfiles-block")
        os.makedirs(host.path("USERDATA", "block"))
        out = host.run(
            "call OrvBLK p1=1 p2=3 code=600000\n"
            "call OrvBLK p1=1 p2=3 code=000001\n"
            "call OrvBLK p1=2 p2=3\n"
            "call OrvBLK p1=6 p2=3 code=000001\n"
            "call OrvBLK p1=1 p2=0 p3=0\n"
            "call OrvBLK p1=3 p2=0\n")
        self.assertEqual(values(out), ["1", "1", "2", "1", "1", "1"])
        block = host.path("USERDATA", "block")
        self.assertEqual(sorted(os.listdir(block)), sorted([MINE + "3.BLK", OWN + ".BLK", MINE + ".BLK"]))
        self.assertEqual(hexbytes(os.path.join(block, MINE + "3.BLK")), BLOCK_EXAMPLE)
        self.assertEqual(hexbytes(os.path.join(block, OWN + ".BLK")), BLOCK_EXAMPLE[:47])
        self.assertEqual(hexbytes(os.path.join(block, MINE + ".BLK")), "A5 00 51 FF")

    def test_marker_folders(self):
        host = HostFolder("hostfiles-dir")
        out = host.run(
            "call OrvDIR p1=5 p2=1 price=10\n"
            "call OrvDIR p1=5 p2=1 price=12\n"
            "call OrvDIR p1=5 p2=1 code=000001\n"
            "call OrvDIR p1=-2 p2=1\n"
            "call OrvDIR p1=5 p2=6\n")
        self.assertEqual(values(out), ["1", "0", "1", "1", "1"])
        data = host.path("USERDATA", "OrvData")
        self.assertEqual(hexbytes(os.path.join(data, "5", "SH600000.orv")), "00 00 20 41" + " 00" * 16)
        self.assertTrue(os.path.isfile(os.path.join(data, "-2", "SH600000.orv")))
        os.makedirs(os.path.join(data, "5", "x.orv"))
        out = host.run("call OrvDIR p1=5 p2=2\ncall OrvDIR p1=5 p2=3\ncall OrvDIR p1=5 p2=2\n")
        self.assertEqual(values(out), ["3", "3", "1"])
        self.assertEqual(os.listdir(os.path.join(data, "5")), ["x.orv"])

    def test_unsafe_codes_touch_nothing(self):
        host = HostFolder("hostfiles-unsafe")
        os.makedirs(host.path("USERDATA", "SelfData", "orv1"))
        os.makedirs(host.path("USERDATA", "block"))
        host.run("echo attached\n")  # the attach step makes OrvData
        before = sorted(os.walk(host.path("USERDATA")))
        codes = ["..\\\\..\\\\evil", "60/0000", "C:600000", "60*00", "60\\x0100", "CON"]
        script = "".join("call OrvSAVE p1=1 p2=3 p4=0 code=%s\ncall OrvBLK p1=1 p2=0 code=%s\n"
                         "call OrvDIR p1=5 p2=1 code=%s\n" % (c, c, c) for c in codes)
        self.assertEqual(values(host.run(script)), ["-1", "-1", "-1"] * (len(codes) - 1) + ["-1", "1", "1"])
        after = sorted(os.walk(host.path("USERDATA")))
        # "CON" is an ordinary code for the block and the marker (SH, SH.orv), never a file name alone.
        self.assertEqual(os.listdir(host.path("USERDATA", "SelfData", "orv1")), [])
        self.assertEqual(os.listdir(host.path("USERDATA", "block")), [MINE + ".BLK"])
        self.assertEqual(os.listdir(host.path("USERDATA", "OrvData", "5")), ["SH.orv"])
        self.assertFalse(os.path.exists(os.path.join(host.dir, "..", "evil")))
        self.assertEqual(len(after), len(before) + 1)  # the marker folder 5 alone is new

    def test_file_held_open_by_the_host_is_written_directly(self):
        host = HostFolder("hostfiles-held")
        os.makedirs(host.path("USERDATA", "SelfData", "orv1"))
        path = host.path("USERDATA", "SelfData", "orv1", "SH600000.dat")
        out = host.run(
            "call OrvSAVE p1=1 p2=3.25 time=1704159000\n"
            "hold USERDATA\\SelfData\\orv1\\SH600000.dat\n"
            "call OrvSAVE p1=1 p2=-2 p3=1 time=1704245400\n"
            "release\n")
        self.assertEqual(values(out), ["1", "1"])
        self.assertEqual(hexbytes(path), JAN2_RECORD + " " + JAN3_RECORD)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["SH600000.dat"])
        # Written in place over the old bytes: a shorter content leaves no tail of the longer one.
        out = host.run(
            "hold USERDATA\\SelfData\\orv1\\SH600000.dat\n"
            "call OrvSAVE p1=1 p2=3.25 time=1704159000\n"
            "release\n")
        self.assertEqual(values(out), ["1"])
        self.assertEqual(hexbytes(path), JAN2_RECORD)
        self.assertEqual(os.listdir(os.path.dirname(path)), ["SH600000.dat"])

    def test_eight_threads_on_one_block_file_lose_no_code(self):
        host = HostFolder("hostfiles-threads-block")
        os.makedirs(host.path("USERDATA", "block"))
        threads, rounds = 8, 25
        got = values(host.run("parallel %d %d call OrvBLK p1=1 p2=3 code=60{n:4}\n" % (threads, rounds)))
        self.assertEqual(got, ["1"] * (threads * rounds))
        codes = block_codes(host.path("USERDATA", "block", MINE + "3.BLK"))
        self.assertEqual(sorted(codes), ["SH60%04d" % n for n in range(threads * rounds)])

    def test_eight_threads_on_one_series_file_lose_no_day(self):
        host = HostFolder("hostfiles-threads-series")
        os.makedirs(host.path("USERDATA", "SelfData", "orv1"))
        threads, rounds = 8, 25
        # Call n = r*8 + t stores the value n on day n (history kept): the days of a round all lie
        # after those of the round before, so only a call that finds a later day of its own round
        # stored already may leave the file as it was; the last day of every round must be there.
        got = values(host.run("parallel %d %d call OrvSAVE p1=1 p2={n} p3=1 days={n}\n" % (threads, rounds)))
        self.assertEqual(got, ["1"] * (threads * rounds))
        recs = records(host.path("USERDATA", "SelfData", "orv1", "SH600000.dat"))
        days = [local_day(t) for t, _ in recs]
        self.assertEqual(days, sorted(set(days)))
        first = local_day(1704159000)
        stored = {int(v) for _, v in recs}
        self.assertEqual([d - first for d in days], sorted(stored))
        for r in range(rounds):
            self.assertIn(r * threads + threads - 1, stored, "round %d lost its last day" % r)

    def test_deep_host_folders_save_every_file(self):
        for length in (200, 216, 230, 250):
            with self.subTest(length=length):
                host = deep_host("hostfiles-deep", length)
                os.makedirs(host.path("USERDATA", "SelfData", "orv1"))
                os.makedirs(host.path("USERDATA", "block"))
                out = host.run(
                    "call OrvSAVE p1=1 p2=3.25 p3=1 time=1704159000\n"
                    "call OrvSAVE p1=1 p2=-2 p3=1 time=1704245400\n"
                    "call OrvSAVE p1=1 p2=8888\n"
                    "call OrvSAVE p1=2 p2=3.25 time=1704159000\n"
                    "call OrvBLK p1=1 p2=3 code=600000\n"
                    "call OrvBLK p1=1 p2=3 code=000001\n"
                    "call OrvBLK p1=2 p2=3\n"
                    "call OrvDIR p1=5 p2=1 price=10\n"
                    "call OrvDIR p1=5 p2=2\n"
                    "call OrvMEMDATA1 p1=1 p2=0 p3=2.5\n"
                    "sleep 500\n", dll="OrvDll.dll")  # the store's saver ends before the host does
                self.assertEqual(values(out), ["1", "1", "-2", "1", "1", "1", "2", "1", "1", "1"])
                sd = host.path("USERDATA", "SelfData")
                series = os.path.join(sd, "orv1", "SH600000.dat")
                # USERDATA\SelfData\orv1\SH600000.dat: 235 to 285 bytes, the temporary file's
                # name beside it 12 to 16 more.
                self.assertEqual(len(win_path(series)), length + 35)
                self.assertEqual(hexbytes(series), JAN2_RECORD + " " + JAN3_RECORD)
                self.assertEqual(hexbytes(os.path.join(sd, "orv2.oth")), JAN2_RECORD)
                self.assertEqual(hexbytes(host.path("USERDATA", "block", MINE + "3.BLK")), BLOCK_EXAMPLE)
                data = host.path("USERDATA", "OrvData")
                self.assertEqual(hexbytes(os.path.join(data, "5", "SH600000.orv")), "00 00 20 41" + " 00" * 16)
                # The store is saved there too.
                with open(os.path.join(data, "OrvMEMDATA1.OrvDll"), "rb") as f:
                    self.assertEqual(f.read().split(b"\r\n")[0], b"2.500")
                for folder in (os.path.join(sd, "orv1"), sd, host.path("USERDATA", "block"), data):
                    self.assertEqual([n for n in os.listdir(folder) if n.endswith(".tmp")], [], folder)

    def test_stale_temporaries_are_removed_by_a_save_and_young_ones_kept(self):
        host = HostFolder("hostfiles-stale")
        series = host.path("USERDATA", "SelfData", "orv1")
        data = host.path("USERDATA", "OrvData")
        os.makedirs(series)
        os.makedirs(data)
        two_hours_ago = time.time() - 7200
        files = {
            os.path.join(series, "SH600000.dat.1234-5678.tmp"): two_hours_ago,  # the earlier naming
            os.path.join(data, "~orv.4242-17.tmp"): two_hours_ago,               # today's, in DataDir
            os.path.join(series, "SZ000001.dat.1234-5679.tmp"): time.time() - 60,  # young
            os.path.join(series, "notes.tmp"): two_hours_ago,                    # not the plug-in's
        }
        for path, mtime in files.items():
            with open(path, "wb") as f:
                f.write(b"x")
            os.utime(path, (mtime, mtime))
        host.run("echo attached\n")  # loading the plug-in removes nothing
        self.assertTrue(all(os.path.exists(p) for p in files))
        self.assertEqual(values(host.run("call OrvSAVE p1=1 p2=3.25\n")), ["1"])
        self.assertEqual(sorted(os.listdir(series)), ["SH600000.dat", "SZ000001.dat.1234-5679.tmp", "notes.tmp"])
        self.assertNotIn("~orv.4242-17.tmp", os.listdir(data))

    def test_random_integer_bounds_and_weights(self):
        host = HostFolder("hostfiles-rdm")
        n = 6100
        script = ("call OrvRDM p1=0 p2=10\n" * n + "call OrvRDM p1=1000 p2=1000\n" * 50 +
                  "call OrvRDM p1=-100 p2=5\n" * 200 + "call OrvRDM p1=5 p2=3\ncall OrvRDM p1=4294967808 p2=4294967808\n")
        got = [float(v) for v in values(host.run(script))]
        self.assertEqual(len(got), n + 252)
        draws = Counter(got[:n])
        self.assertEqual(set(draws) - set(float(v) for v in range(11)), set())
        for v in range(11):
            p = 11 / 61 if v == 0 else 5 / 61
            # Seven standard deviations: a sound generator misses this with p < 1e-10.
            self.assertLess(abs(draws[float(v)] - n * p), 7 * math.sqrt(n * p * (1 - p)), (v, draws))
        self.assertEqual(set(got[n:n + 50]), {1000.0})
        self.assertTrue(all(-5 <= v <= 5 for v in got[n + 50:n + 250]))
        # Bounds are 32-bit integers: 2^32 + 512 is 512.
        self.assertEqual(got[n + 250:], [0.0, 512.0])


if __name__ == "__main__":
    unittest.main()
