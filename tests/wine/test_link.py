"""The trading-application link of the real DLL: orvhost calls the exports while orvtrader runs;
its log shows every byte that arrived, its blocks answer the queries."""
import glob
import os
import time
import unittest

from trader import Trader
from winebench import HostFolder, calls, make_prefix

PRODUCT = b"Orv\xb9\xc9\xc6\xb1\xd7\xd4\xb6\xaf\xbd\xbb\xd2\xd7\xcf\xb5\xcd\xb3"

# Worked examples: the call fields and the text sent (None: nothing is sent).
WORKED = [
    ("Orv p1=1 p2=1000", "1,600000,10.500,1000.0,0.000,0,0"),
    ("OrvN p1=1 p2=1250", "1,600000,10.500,1200,0.000,0,1"),
    ("OrvN p1=3 p2=1250.6", "3,600000,10.500,1251,0.000,0,1"),
    ("OrvN p1=2 p2=99", None),
    ("OrvC p1=0 p2=5", "0,0,0.00,0.005,0,5,3"),
    ("OrvC p1=0 p2=5 p3=0.5 p4=0.01", "0,0,0.50,0.010,0,5,3"),
    ("OrvC p1=0 p2=5 p3=2", "0,0,1.00,0.005,0,5,3"),
    ("OrvC p1=1 p2=5", None),
    ("OrvSET p1=0 p2=1", "0,0,0,1,0,0,4"),
    ("OrvSET p1=2 p2=0 p3=15", "2,600000,0,0,0,15,4"),
    ("OrvSET p1=4 p2=30 p3=7.6", "4,600000,0,30,0,8,4"),
    ("OrvSET p1=1 p2=0.5", None),
    ("OrvR p1=3 p2=2", "0,0,0,0,3,2,7"),
    ("OrvCD p1=0 p2=1", "0,0,0,0,0,1,8"),
]

# Rows of the number-text tables, carried by the command fields: fixed-point "%.3f" (price, Param3
# of the orders, Param4 of OrvC), "%.1f" (Orv's amount), "%.2f" (OrvC's Param3), general number
# text (Param4 of the orders), and ties to even in the whole-number fields.
CONVERSIONS = [
    ("Orv p1=2.5 p2=0.25 p3=9.9995 p4=0.1 price=10.0625",
     "2,600000,10.063,0.3,10.000,0.100000001490116,0"),
    ("Orv p1=3.5 p2=-2.25 price=1", None),
    ("Orv p1=0.5 p2=1000 p3=-0.0004 p4=1e16 price=12.345",
     "0,600000,12.345,1000.0,0.000,1.00000002725642E16,0"),
    ("Orv p1=1.5 p2=2.675 p3=0.0005 p4=0.00001 price=-0.0006",
     "2,600000,-0.001,2.7,0.001,9.99999974737875E-6,0"),
    ("OrvN p1=3 p2=16777217 p3=12.345 p4=123456.789 price=9.9995",
     "3,600000,10.000,16777216,12.345,123456.7890625,1"),
    ("OrvN p1=5 p2=2.5 p3=-0.0006 p4=1e20", "5,600000,10.500,2,-0.001,1.00000002004088E20,1"),
    ("OrvN p1=3 p2=3.5 p3=1 p4=0.0001", "3,600000,10.500,4,1.000,9.99999974737875E-5,1"),
    ("OrvN p1=3 p2=5 p3=1 p4=3.14159", "3,600000,10.500,5,1.000,3.1415901184082,1"),
    ("OrvN p1=3 p2=5 p3=1 p4=12.34", "3,600000,10.500,5,1.000,12.3400001525879,1"),
    ("OrvN p1=3 p2=5 p3=1 p4=1e15", "3,600000,10.500,5,1.000,999999986991104,1"),
    ("OrvN p1=3 p2=5 p3=1 p4=-5", "3,600000,10.500,5,1.000,-5,1"),
    ("OrvC p1=0 p2=5 p3=0.125 p4=-0.0006", "0,0,0.13,-0.001,0,5,3"),
    ("OrvC p1=0 p2=5 p3=0.25 p4=10.0625", "0,0,0.25,10.063,0,5,3"),
    ("OrvC p1=0 p2=1e16", "0,0,0.00,0.005,0,1.00000002725642E16,3"),
    ("OrvR p1=2.5 p2=1234567", "0,0,0,0,2,1234567,7"),
]

BLOCKS = """\
block 1 1
value0 0.1
value1 0.05
value2 0
value3 10000
value4 0
records 600000*1000*12.5*800*12.9,000001*500*8.0*500*8.2
code1 1600000,300001
code2 000001
block 1 2
value0 99
blocknumber 7
"""


class LinkTest(unittest.TestCase):
    # The settings file a test's host folder starts with (None: none, the plug-in writes the
    # defaults at its first load).
    SETTINGS = None

    @classmethod
    def setUpClass(cls):
        make_prefix()

    def host(self, name):
        host = HostFolder(name)
        self.hosts = getattr(self, "hosts", []) + [host]
        if self.SETTINGS is not None:
            os.makedirs(host.path("USERDATA", "OrvData"))
            with open(host.path("USERDATA", "OrvData", "OrvDll.ini"), "wb") as f:
                f.write(self.SETTINGS.encode("ascii"))
        return host

    def run_calls(self, host, lines):
        script = "".join("call %s\n" % l for l in lines)
        results = calls(host.run(script))
        self.assertEqual(len(results), len(lines))
        return results

    def check_texts(self, name, table):
        host = self.host(name)
        with Trader(name) as trader:
            results = self.run_calls(host, [fields for fields, _ in table])
            expected = [t for _, t in table if t is not None]
            got = trader.wait_messages(len(expected))
        for (fields, _), (_, ret, value, _) in zip(table, results):
            self.assertEqual((ret, value), (0, "1"), fields)
        self.assertEqual([m.text for m in got], expected)
        for m in got:
            self.assertEqual(m.cb_data, len(m.data))
            self.assertEqual(m.data[-1:], b"\0")
            self.assertEqual(m.dw_data, 0)

    def test_worked_examples_arrive_byte_for_byte(self):
        self.check_texts("link-worked", WORKED)

    def test_number_texts_in_the_command_fields(self):
        self.check_texts("link-numbers", CONVERSIONS)

    def test_two_windows_both_receive_a_command(self):
        host = self.host("link-two")
        with Trader("link-two", windows=2) as trader:
            self.run_calls(host, ["OrvN p1=1 p2=1250 code=\\s600000\\t"])
            got = trader.wait_messages(2)
        self.assertEqual(sorted(m.window for m in got), [1, 2])
        self.assertEqual({m.data for m in got}, {b"1,600000,10.500,1200,0.000,0,1\0"})

    def test_windows_that_fail_the_window_test_receive_nothing(self):
        host = self.host("link-other")
        no_bracket = "Orv\\xB9\\xC9\\xC6\\xB1\\xD7\\xD4\\xB6\\xAF\\xBD\\xBB\\xD2\\xD7\\xCF\\xB5\\xCD\\xB3"
        with Trader("link-nobracket", title=no_bracket) as t1, Trader("link-class", cls="TForm2") as t2:
            self.run_calls(host, ["Orv p1=1 p2=1000"])
            time.sleep(0.5)  # a message that arrived at all would be logged by now
            self.assertEqual(t1.messages() + t2.messages(), [])

    def test_queries_answer_from_the_block(self):
        host = self.host("link-query")
        queries = [  # call fields, answer
            ("OrvGET p1=0 p2=1", "0.100000001"), ("OrvGET p1=1 p2=1", "-10000"),
            ("OrvGET p1=2 p2=1", "0"), ("OrvGET p1=3 p2=1", "10000"), ("OrvGET p1=4 p2=1", "-10000"),
            ("OrvGET p1=5 p2=1", "226.850006"), ("OrvGET p1=6 p2=1", "800"),
            ("OrvGET p1=7 p2=1", "12"), ("OrvGET p1=8 p2=1", "1000"), ("OrvGET p1=9 p2=1", "1"),
            ("OrvGET p1=10 p2=1", "-10000"), ("OrvGET p1=10 p2=1 code=000001", "1"),
            ("OrvGET p1=11 p2=1", "-1040000"), ("OrvGET p1=12 p2=1", "-10000"),
            ("OrvGET p1=0 p2=2", "-10000"),  # its BlockNumber is 7
            ("OrvGET p1=0 p2=3", "-10000"),  # no such block
        ]
        with Trader("link-query", windows=2, blocks=BLOCKS) as trader:
            results = self.run_calls(host, [q for q, _ in queries])
            got = trader.wait_messages(15)
        for (fields, answer), (_, ret, value, _) in zip(queries, results):
            self.assertEqual((ret, value), (0, answer), fields)
        # Window 1 had a block for every request but the last; window 2 has none and gets nothing.
        expected = ["0,1,2,3,4,1,5"] * 6 + ["0,1,2,3,4,1,6"] * 8 + ["0,1,2,3,4,2,5"]
        self.assertEqual([(m.window, m.text) for m in got], [(1, t) for t in expected])

    def test_refreshed_block_answers_a_later_query(self):
        host = self.host("link-refresh")
        with Trader("link-refresh", blocks="block 1 4\nvalue3 100\n") as trader:
            self.assertEqual(self.run_calls(host, ["OrvGET p1=3 p2=4"])[0][2], "100")
            trader.set_blocks("block 1 4\nvalue3 250.5\n")
            deadline = time.time() + 20
            while True:
                value = self.run_calls(host, ["OrvGET p1=3 p2=4"])[0][2]
                if value == "250.5" or time.time() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual(value, "250.5")

    def test_hung_window_does_not_freeze_the_host(self):
        host = self.host("link-hung")
        with Trader("link-hung", windows=2, hang=2) as trader:
            start = time.time()
            results = self.run_calls(host, ["OrvR p1=3 p2=2", "OrvCD p1=0 p2=1"])
            elapsed = time.time() - start
            got = trader.wait_messages(2)
        self.assertEqual([r[2] for r in results], ["1", "1"])
        # Two sends to the hung window, each bounded by the send limit of 5 s, plus Wine's start.
        self.assertLess(elapsed, 40)
        self.assertEqual([(m.window, m.text) for m in got], [(1, "0,0,0,0,3,2,7"), (1, "0,0,0,0,0,1,8")])


class LinkJournalVerboseTest(LinkTest):
    """Every link test once more with the journal on and every call journalled: the same texts
    arrive and the same answers come back, and the journal holds a line for every call."""
    SETTINGS = ("[Journal]\r\nEnabled=1\r\nVerbose=1\r\nKeepDays=30\r\n[Orders]\r\nPaused=0\r\n"
                "MaxPerMinute=0\r\nMaxPerDay=0\r\nRepeatSeconds=0\r\n")

    def tearDown(self):
        for host in getattr(self, "hosts", []):
            lines = []
            for path in glob.glob(host.path("USERDATA", "OrvData", "Journal", "OrvDll-*.txt")):
                with open(path, "rb") as f:
                    lines += f.read().split(b"\r\n")
            self.assertTrue(any(b"\tcall\t" in l for l in lines), host.dir)


if __name__ == "__main__":
    unittest.main()
