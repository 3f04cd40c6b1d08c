"""orvctl.exe under Wine: check against a healthy host folder and against one fixture for each
problem it names; pause and resume; status, journal, --help, the Chinese output."""
import os
import shutil
import subprocess
import unittest

from trader import Trader
from winebench import BUILD, HostFolder, make_prefix, wine_command, wine_env

ORVCTL = os.path.join(BUILD, "orvctl.exe")
BLOCK = "block 1 1\nvalue0 0.5\nrecords 600000*1000*12.5*800*12.9,000001*500*8.0*500*8.2\n"


def orvctl(host, *args, lang="en"):
    """Runs orvctl in the host's folder; its exit code and output (decoded from code page 936)."""
    cmd = [ORVCTL] + (["--lang", lang] if lang else []) + list(args)
    p = subprocess.run(wine_command(cmd), env=wine_env(), cwd=host.dir, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, timeout=120)
    return p.returncode, p.stdout.decode("gbk", "replace")


def immutable(path, on):
    """A folder that not even root may write to: the file system's immutable flag (chmod as a
    plain user)."""
    if os.geteuid() == 0:
        subprocess.run(["chattr", "+i" if on else "-i", path], check=True)
    else:
        os.chmod(path, 0o555 if on else 0o755)


class OrvctlTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_prefix()

    def healthy(self, name):
        """A host folder where the plug-in has loaded once (OrvData, the settings and the stores)."""
        host = HostFolder(name)
        host.run("call OrvMEMBLK p1=1 p2=1\n")
        return host

    def check(self, host, *args, trader=True, blocks=BLOCK, hang=0):
        if not trader:
            return orvctl(host, "check", *args)
        with Trader(os.path.basename(host.root), blocks=blocks, hang=hang):
            return orvctl(host, "check", *args)

    def test_a_healthy_folder_passes(self):
        host = self.healthy("ctl-healthy")
        rc, out = self.check(host)
        self.assertEqual(rc, 0, out)
        self.assertIn("No problem found.", out)
        self.assertIn("Plug-in: " + os.path.join("Z:" + host.dir.replace("/", "\\"), "OrvDll.dll").replace("/", "\\"), out)
        self.assertIn("version 1.", out)
        self.assertIn("OrvData: there and can be written", out)
        self.assertIn("OrvMEMBLK: 17 bytes, 1 lines, last written ", out)
        self.assertIn("  [Orders] Paused=0", out)
        self.assertIn("block 1: BlockNumber=1 Value0=0.5 Value1=0 Value2=0 Value3=0 Value4=0, records 2", out)
        self.assertRegex(out, r"window \d+, process \d+, answers, title \[1\] Orv")

    def test_each_problem_is_named_and_fails_the_check(self):
        cases = []  # (name, make the fixture, check arguments, trader options, the problem's words)

        def no_userdata():
            return HostFolder("ctl-nouserdata", userdata=False)

        def store_unread():
            host = self.healthy("ctl-store")
            path = host.path("USERDATA", "OrvData", "OrvMEMDATA2.OrvDll")
            if os.path.exists(path):
                os.remove(path)
            os.makedirs(path)  # a folder where the file should be: it does not read
            return host

        def refused():
            host = self.healthy("ctl-refused")
            ini = host.path("USERDATA", "OrvData", "OrvDll.ini")
            with open(ini, "rb") as f:
                text = f.read().replace(b"MaxPerMinute=0", b"MaxPerMinute=-1")
            with open(ini, "wb") as f:
                f.write(text)
            return host

        cases = [
            ("no USERDATA", no_userdata, {}, "no USERDATA folder"),
            ("a store that does not read", store_unread, {}, "a store file does not read"),
            ("no trading window", lambda: self.healthy("ctl-nowindow"), {"trader": False}, "no trading window"),
            ("a hung window", lambda: self.healthy("ctl-hung"), {"hang": 1}, "a trading window does not answer"),
            ("no snapshot block", lambda: self.healthy("ctl-noblock"), {"blocks": "block 1 12\n"},
             "no snapshot block for the block numbers asked"),
            ("a refused setting", refused, {}, "a setting was refused: Orders.MaxPerMinute=-1 is outside"),
        ]
        for name, make, options, words in cases:
            with self.subTest(name):
                host = make()
                rc, out = self.check(host, **options)
                self.assertNotEqual(rc, 0, out)
                self.assertIn(words, out.split("Problems found and what to do:")[-1], out)
                self.assertIn("   -> ", out)

    def test_a_read_only_data_folder_is_named(self):
        host = self.healthy("ctl-readonly")
        folder = host.path("USERDATA", "OrvData")
        immutable(folder, True)
        try:
            rc, out = self.check(host)
        finally:
            immutable(folder, False)
        self.assertNotEqual(rc, 0, out)
        self.assertIn("OrvData cannot be written", out)

    def test_pause_and_resume_change_only_the_paused_line(self):
        host = self.healthy("ctl-pause")
        ini = host.path("USERDATA", "OrvData", "OrvDll.ini")
        with open(ini, "rb") as f:
            before = f.read().replace(b"MaxPerDay=0", b"MaxPerDay=9").replace(b"[Journal]", b"; mine\r\n[Journal]")
        with open(ini, "wb") as f:
            f.write(before)
        rc, out = orvctl(host, "pause")
        self.assertEqual(rc, 0, out)
        with open(ini, "rb") as f:
            self.assertEqual(f.read(), before.replace(b"Paused=0", b"Paused=1"))
        rc, out = orvctl(host, "status")
        self.assertEqual(rc, 0, out)
        self.assertIn("paused", out.splitlines()[0])
        self.assertIn("MaxPerDay=9", out)
        # The plug-in holds its commands back, and says so in the journal.
        with Trader("ctl-pause") as t:
            host.run("call Orv p1=1 p2=100\n")
            self.assertEqual(t.messages(), [])
        rc, out = orvctl(host, "journal", "--tail", "1")
        self.assertEqual(rc, 0, out)
        self.assertIn("\tOrv\t600000\t1,600000,10.500,100.0,0.000,0,0\tnot sent: paused (Paused=1)", out)
        rc, out = orvctl(host, "resume")
        self.assertEqual(rc, 0, out)
        with open(ini, "rb") as f:
            self.assertEqual(f.read(), before)
        rc, out = orvctl(host, "check", "--blocks", "1")
        self.assertIn("paused 1", out)

    def test_help_dll_option_and_chinese_output(self):
        host = self.healthy("ctl-help")
        rc, out = orvctl(host, "--help", lang=None)
        self.assertEqual(rc, 0)
        self.assertIn("orvctl.exe [--dll PATH] [--lang zh|en] check", out)
        # Run elsewhere with --dll; Chinese on a Chinese system (code page 936) without --lang.
        other = HostFolder("ctl-elsewhere", userdata=False)
        os.remove(other.dll)
        rc, out = orvctl(other, "--dll", "Z:" + host.dll.replace("/", "\\"), "check", lang=None)
        self.assertIn("插件: ", out)
        self.assertIn("发现的问题及处理办法:", out)
        self.assertIn("没有交易窗口", out)
        rc, out = orvctl(host, "frobnicate")
        self.assertEqual(rc, 2)


if __name__ == "__main__":
    unittest.main()
