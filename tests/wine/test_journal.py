"""The order journal, the settings file and the pause switch of the real DLL under Wine, with
orvtrader receiving: a line for each outcome with the exact command text, eight host threads,
a journal file held open without sharing, a renamed copy of the DLL."""
import datetime
import glob
import os
import subprocess
import time
import unittest

from trader import Trader
from winebench import HostFolder, calls, make_prefix, wine_command, wine_env

DEFAULTS = {"Enabled": 1, "Verbose": 0, "KeepDays": 30, "Paused": 0, "MaxPerMinute": 0, "MaxPerDay": 0,
            "RepeatSeconds": 0}


def ini(**keys):
    v = dict(DEFAULTS, **keys)
    return ("[Journal]\r\nEnabled=%(Enabled)d\r\nVerbose=%(Verbose)d\r\nKeepDays=%(KeepDays)d\r\n[Orders]\r\n"
            "Paused=%(Paused)d\r\nMaxPerMinute=%(MaxPerMinute)d\r\nMaxPerDay=%(MaxPerDay)d\r\n"
            "RepeatSeconds=%(RepeatSeconds)d\r\n") % v


def write_settings(host, text, name="OrvDll"):
    folder = host.path("USERDATA", "OrvData")
    os.makedirs(folder, exist_ok=True)
    tmp = os.path.join(folder, name + ".ini.new")
    with open(tmp, "wb") as f:
        f.write(text.encode("ascii"))
    os.replace(tmp, os.path.join(folder, name + ".ini"))


def journal_rows(host, name="OrvDll"):
    """Every line of every journal file of that name, split into its six fields (header left out);
    asserts that each line is whole."""
    rows = []
    for path in sorted(glob.glob(host.path("USERDATA", "OrvData", "Journal", name + "-*.txt"))):
        with open(path, "rb") as f:
            data = f.read()
        assert data.endswith(b"\r\n"), path
        lines = data[:-2].split(b"\r\n")
        assert lines[0].startswith(b"Time "), lines[0]
        for l in lines[1:]:
            fields = l.decode("gbk").split("\t")
            assert len(fields) == 6, l
            rows.append(fields)
    return rows


def commands(host, name="OrvDll"):
    return [(r[2], r[4], r[5]) for r in journal_rows(host, name) if r[1] == "command"]


def wait_rows(host, count, timeout=10, name="OrvDll"):
    deadline = time.time() + timeout
    while True:
        try:
            rows = journal_rows(host, name)
        except AssertionError:
            rows = []
        if len(rows) >= count or time.time() > deadline:
            return rows
        time.sleep(0.05)


class JournalTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_prefix()

    def test_a_line_for_each_outcome_with_the_exact_text(self):
        host = HostFolder("journal-outcomes")
        run = lambda lines: calls(host.run("".join("call %s\n" % l for l in lines)))
        run(["Orv p1=1 p2=100"])  # no trading window
        with Trader("journal-one") as t:
            run(["Orv p1=1 p2=200"])
            t.wait_messages(1)
        with Trader("journal-two", windows=2) as t:
            run(["OrvN p1=1 p2=1250"])
            t.wait_messages(2)
        with Trader("journal-hung", hang=1) as t:
            run(["OrvC p1=0 p2=5"])
        with Trader("journal-limits") as t:
            write_settings(host, ini(Paused=1))
            run(["OrvR p1=3 p2=2", "Orv p1=1 p2=300"])
            write_settings(host, ini(MaxPerMinute=2))
            run(["Orv p1=1 p2=401", "Orv p1=1 p2=402", "Orv p1=1 p2=403", "Orv p1=1 p2=404"])
            write_settings(host, ini(MaxPerDay=1))
            run(["Orv p1=1 p2=501", "Orv p1=1 p2=502"])
            write_settings(host, ini(RepeatSeconds=60))
            run(["Orv p1=1 p2=600", "Orv p1=1 p2=600 price=11", "Orv p1=1 p2=601"])
            got = t.wait_messages(5)
        self.assertEqual([m.text for m in got], [
            "1,600000,10.500,401.0,0.000,0,0", "1,600000,10.500,402.0,0.000,0,0", "1,600000,10.500,501.0,0.000,0,0",
            "1,600000,10.500,600.0,0.000,0,0", "1,600000,10.500,601.0,0.000,0,0"])
        over = " (further orders over it are summed up in one line)"
        self.assertEqual(commands(host), [
            ("Orv", "1,600000,10.500,100.0,0.000,0,0", "no trading window"),
            ("Orv", "1,600000,10.500,200.0,0.000,0,0", "sent to 1 window"),
            ("OrvN", "1,600000,10.500,1200,0.000,0,1", "sent to 2 windows"),
            ("OrvC", "0,0,0.00,0.005,0,5,3", "1 window did not answer within 5 s"),
            ("OrvR", "0,0,0,0,3,2,7", "not sent: paused (Paused=1)"),
            ("Orv", "1,600000,10.500,300.0,0.000,0,0", "not sent: paused (Paused=1)"),
            ("Orv", "1,600000,10.500,401.0,0.000,0,0", "sent to 1 window"),
            ("Orv", "1,600000,10.500,402.0,0.000,0,0", "sent to 1 window"),
            ("Orv", "1,600000,10.500,403.0,0.000,0,0", "not sent: over MaxPerMinute=2" + over),
            ("Orv", "1,600000,10.500,501.0,0.000,0,0", "sent to 1 window"),
            ("Orv", "1,600000,10.500,502.0,0.000,0,0", "not sent: over MaxPerDay=1" + over),
            ("Orv", "1,600000,10.500,600.0,0.000,0,0", "sent to 1 window"),
            ("Orv", "1,600000,11.000,600.0,0.000,0,0",
             "not sent: a repeat of the same order sent 0 s ago (RepeatSeconds=60)"),
            ("Orv", "1,600000,10.500,601.0,0.000,0,0", "sent to 1 window"),
        ])

    def test_eight_host_threads_every_line_present_and_whole(self):
        host = HostFolder("journal-threads")
        with Trader("journal-threads") as t:
            out = host.run("parallel 8 25 call Orv p1=1 p2=1{n:3}\n")
            self.assertEqual(len(calls(out)), 200)
            t.wait_messages(200)
        texts = sorted(text for _, text, outcome in commands(host) if outcome == "sent to 1 window")
        self.assertEqual(texts, sorted("1,600000,10.500,1%03d.0,0.000,0,0" % n for n in range(200)))

    def test_a_journal_held_open_slows_no_call_and_is_written_afterwards(self):
        host = HostFolder("journal-held")
        today = datetime.date.today().strftime("%Y%m%d")
        path = "USERDATA\\OrvData\\Journal\\OrvDll-%s.txt" % today
        with Trader("journal-held") as t:
            # The first order makes the file; then another program holds it open without sharing
            # for 4 s, as a spreadsheet showing it would, while 20 orders go.
            host.run("call Orv p1=1 p2=1\nsleep 300\n")
            holder = subprocess.Popen(wine_command([host.path("orvhost.exe"), "-"]), stdin=subprocess.PIPE,
                                      stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=wine_env(),
                                      cwd=host.dir)
            holder.stdin.write(("lock %s\nsleep 4000\nrelease\n" % path).encode("ascii"))
            holder.stdin.close()
            self.assertTrue(holder.stdout.readline().startswith(b"locked"))
            # The 20 lines wait in memory; the next order, after the file is free again, writes them.
            out = host.run("parallel 1 20 call Orv p1=1 p2={n:2}9\nsleep 5000\ncall Orv p1=1 p2=999\nsleep 300\n")
            holder.wait(timeout=60)
            holder.stdout.close()
            t.wait_messages(22)
        ms = [l for l in out if l.startswith("parallel 1 20 ms=")]
        self.assertEqual(len(ms), 1, out)
        # Each order costs its send; none waits for the file (the hold lasts 4 s).
        self.assertLess(float(ms[0].split("=")[1]), 2000, out)
        texts = [text for _, text, outcome in commands(host)]
        self.assertEqual(texts, ["1,600000,10.500,1.0,0.000,0,0"] +
                         ["1,600000,10.500,%d.0,0.000,0,0" % (n * 10 + 9) for n in range(20)] +
                         ["1,600000,10.500,999.0,0.000,0,0"])

    def test_a_renamed_copy_writes_its_own_journal_and_reads_its_own_settings(self):
        host = HostFolder("journal-renamed")
        import shutil
        shutil.copy(host.dll, host.path("Copy2.dll"))
        write_settings(host, ini(Paused=1), name="Copy2")
        with Trader("journal-renamed") as t:
            host.run("call Orv p1=1 p2=100\n")
            host.run("call Orv p1=1 p2=200\n", dll=host.path("Copy2.dll"))
            got = t.wait_messages(1)
            time.sleep(0.5)
            got = t.messages()
        self.assertEqual([m.text for m in got], ["1,600000,10.500,100.0,0.000,0,0"])
        self.assertEqual(commands(host), [("Orv", "1,600000,10.500,100.0,0.000,0,0", "sent to 1 window")])
        self.assertEqual(commands(host, "Copy2"), [("Orv", "1,600000,10.500,200.0,0.000,0,0",
                                                    "not sent: paused (Paused=1)")])
        with open(host.path("USERDATA", "OrvData", "OrvDll.ini"), "rb") as f:
            self.assertIn(b"Paused=0\r\n", f.read())

    def test_a_running_host_honours_a_pause_within_a_second(self):
        host = HostFolder("journal-pause")
        with Trader("journal-pause", time_limit=120) as t:
            script = "".join("call Orv p1=1 p2=%d\nsleep 50\n" % n for n in range(1, 81))
            proc = subprocess.Popen(wine_command([host.path("orvhost.exe"), "--dll", host.dll, "-"]),
                                    stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                    env=wine_env(), cwd=host.dir)
            proc.stdin.write(script.encode("ascii"))
            proc.stdin.close()
            wait_rows(host, 5, timeout=60)
            paused_at = datetime.datetime.now()
            write_settings(host, ini(Paused=1))
            proc.wait(timeout=120)
        rows = [r for r in journal_rows(host) if r[1] == "command"]
        first = next(r for r in rows if r[5].startswith("not sent: paused"))
        after = datetime.datetime.strptime(first[0], "%Y-%m-%d %H:%M:%S.%f")
        delay = (after - paused_at).total_seconds()
        print("pause honoured %.3f s after the settings file was written" % delay)
        self.assertLess(delay, 1.2)
        # Once paused, every later call is paused.
        index = rows.index(first)
        self.assertTrue(all(r[5] == "not sent: paused (Paused=1)" for r in rows[index:]))
        self.assertEqual(len(t.messages()), index)


if __name__ == "__main__":
    unittest.main()
