"""The frame of the real DLL under Wine: code page, guard values, untouched slots, the data folder,
unloading and loading again."""
import os
import unittest

from winebench import HostFolder, calls, make_prefix

EXPORTS = [  # name, value a failed common guard leaves
    ("Orv", "1"), ("OrvN", "1"), ("OrvC", "1"), ("OrvSET", "1"), ("OrvSAVE", "0"),
    ("OrvGET", "-10000"), ("OrvBLK", "0"), ("OrvDIR", "0"), ("OrvR", "1"), ("OrvCD", "1"),
    ("OrvMEMBLK", "0"), ("OrvMEMDATA1", "0"), ("OrvMEMDATA2", "0"), ("OrvRDM", "0"),
]


class FrameTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_prefix()

    def test_code_page_is_936(self):
        host = HostFolder("frame-acp")
        self.assertIn("acp 936", host.run("acp\n"))

    def test_failed_guard_values_of_all_fourteen_exports(self):
        host = HostFolder("frame-guard")
        breaches = ["p2=2", "p1=1 p2=2 start=0", "p1=1 p2=2 start=3", "p1=1"]
        script = "".join("call %s bars=5 %s\n" % (name, b) for name, _ in EXPORTS for b in breaches)
        results = calls(host.run(script))
        self.assertEqual(len(results), len(EXPORTS) * len(breaches))
        for i, (name, ret, value, slots) in enumerate(results):
            want_name, want_value = EXPORTS[i // len(breaches)]
            with self.subTest(call=script.splitlines()[i]):
                self.assertEqual(name, want_name)
                self.assertEqual(ret, 4)
                self.assertEqual(value, want_value)
                self.assertEqual(slots, ["7777"] * 4 + [want_value])

    def test_exception_values(self):
        # Parameters that pass each export's checks but cannot be converted end in its exception
        # path (OrvGET and OrvRDM have the same value there as on their guard path).
        host = HostFolder("frame-exception")
        cases = [
            ("Orv", "p1=inf p2=100", "0"), ("OrvN", "p1=1 p2=inf", "0"), ("OrvC", "p1=0 p2=nan", "0"),
            ("OrvSET", "p1=nan p2=1", "0"), ("OrvR", "p1=1 p2=inf", "-1"), ("OrvCD", "p1=nan p2=1", "-1"),
            ("OrvGET", "p1=inf p2=1", "-10000"), ("OrvSAVE", "p1=inf p2=1", "-1"),
            ("OrvBLK", "p1=nan p2=1", "-1"), ("OrvDIR", "p1=nan p2=1", "-1"),
            ("OrvMEMBLK", "p1=nan p2=1", "-1"), ("OrvMEMDATA1", "p1=nan p2=1", "-1"),
            ("OrvMEMDATA2", "p1=nan p2=1", "-1"), ("OrvRDM", "p1=nan p2=1", "0"),
        ]
        script = "".join("call %s bars=2 %s\n" % (name, params) for name, params, _ in cases)
        results = calls(host.run(script))
        self.assertEqual(len(results), len(cases))
        for (name, params, want), (got_name, ret, value, slots) in zip(cases, results):
            with self.subTest(call=name + " " + params):
                self.assertEqual(got_name, name)
                self.assertEqual((ret, value, slots[0]), (1, want, "7777"))

    def test_no_result_slot_writes_nothing(self):
        host = HostFolder("frame-noslot")
        script = "".join("call %s bars=0 p1=1 p2=2\ncall %s bars=3 results=null p1=1 p2=2\n" % (n, n)
                         for n, _ in EXPORTS)
        for name, ret, value, slots in calls(host.run(script)):
            with self.subTest(name=name):
                self.assertEqual(ret, -1)
                self.assertIn(value, ("none",))

    def test_data_folder_created_only_under_userdata(self):
        with_ud = HostFolder("frame-userdata", userdata=True)
        with_ud.run("echo attached\n")
        self.assertTrue(os.path.isdir(with_ud.path("USERDATA", "OrvData")))
        without = HostFolder("frame-nouserdata", userdata=False)
        without.run("echo attached\n")
        self.assertFalse(os.path.exists(without.path("USERDATA")))

    def test_unload_and_load_again_in_one_process(self):
        host = HostFolder("frame-reload")
        out = host.run("call OrvGET p1=1\nunload\nload %s\ncall OrvGET p1=1\nunload\n" % host.dll)
        results = calls(out)
        self.assertEqual([r[2] for r in results], ["-10000", "-10000"])
        self.assertEqual(out.count("unloaded"), 2)


if __name__ == "__main__":
    unittest.main()
