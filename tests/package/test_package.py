"""Checks of the release zip that build_twice.py built twice: the two are the same bytes, the zip
holds what it should, and what it holds works under Wine straight from the unpacked folder.

usage: test_package.py --list | test_package.py CLASS.METHOD
"""
import hashlib
import html.parser
import io
import json
import os
import posixpath
import re
import shutil
import subprocess
import sys
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "wine"))
import check_version  # noqa: E402
sys.path.insert(0, HERE)
import rendered  # noqa: E402
from peimage import PeImage  # noqa: E402
from trader import Trader  # noqa: E402
from winebench import BUILD, wine_command, wine_env  # noqa: E402

CHECK = os.path.join(BUILD, "package-check")
BINARIES = ["OrvDll.dll", "orvhost.exe", "orvtrader.exe", "orvctl.exe"]
SYSTEM_DLLS = {"kernel32.dll", "user32.dll", "msvcrt.dll", "advapi32.dll", "ntdll.dll", "gdi32.dll", "version.dll"}
EXPORTS = ["Orv", "OrvN", "OrvC", "OrvSET", "OrvGET", "OrvSAVE", "OrvBLK", "OrvDIR", "OrvR", "OrvCD",
           "OrvMEMBLK", "OrvMEMDATA1", "OrvMEMDATA2", "OrvRDM"]


def load_build():
    path = os.path.join(CHECK, "build.json")
    if not os.path.exists(path):
        raise unittest.SkipTest("no package build: run build_twice.py first")
    with open(path) as f:
        return json.load(f)


class PackageCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.build = load_build()
        cls.source = cls.build["source"]
        _, cls.version = check_version.project_version(os.path.join(cls.source, "CMakeLists.txt"))
        cls.zip_path = cls.build["builds"][0]["zip"]
        cls.folder = "OrvDll-%s-win32/" % cls.version
        with open(cls.zip_path, "rb") as f:
            cls.zip_bytes = f.read()
        cls.zip = zipfile.ZipFile(io.BytesIO(cls.zip_bytes))

    def member(self, name):
        return self.zip.read(self.folder + name)

    def members(self):
        return [n[len(self.folder):] for n in self.zip.namelist()]


class Package(PackageCase):
    def test_two_builds_in_two_folders_at_two_times_give_the_same_zip(self):
        one, two = self.build["builds"]
        self.assertNotEqual(one["tree"], two["tree"])
        self.assertNotEqual(one["zone"], two["zone"])
        self.assertGreaterEqual(two["started"] - one["started"], 1.0)
        other = zipfile.ZipFile(two["zip"])
        self.assertEqual(self.zip.namelist(), other.namelist())
        differ = [i.filename for i in self.zip.infolist()
                  if self.zip.read(i.filename) != other.read(i.filename)
                  or (i.date_time, i.external_attr) != (other.getinfo(i.filename).date_time,
                                                       other.getinfo(i.filename).external_attr)]
        self.assertEqual(differ, [], "entries that differ between the two builds")
        with open(two["zip"], "rb") as f:
            self.assertEqual(hashlib.sha256(self.zip_bytes).hexdigest(), hashlib.sha256(f.read()).hexdigest())

    def test_zip_is_named_by_the_version_and_holds_exactly_the_package(self):
        self.assertEqual(os.path.basename(self.zip_path), "OrvDll-%s-win32.zip" % self.version)
        pages = [p[:-3] + ".html" for p in self.build["files"]
                 if p.endswith(".md") and (p.startswith("docs/") or p == "CHANGELOG.md")]
        want = sorted(BINARIES + ["README.txt", "SHA256SUMS"] + pages)
        self.assertIn("docs/reference.html", want)
        self.assertIn("docs/zh/reference.html", want)
        self.assertIn("CHANGELOG.html", want)
        self.assertEqual(self.members(), want)  # in this order: sorted, one folder
        t = time.gmtime(self.build["epoch"])
        stamp = (t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec - t.tm_sec % 2)
        for info in self.zip.infolist():
            self.assertEqual(info.date_time, stamp, info.filename)
            self.assertEqual(info.compress_type, zipfile.ZIP_DEFLATED, info.filename)
        # An independent reader agrees that the archive is whole.
        proc = subprocess.run(["unzip", "-tq", self.zip_path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode(errors="replace"))

    def test_binaries_are_the_built_ones_and_the_tested_ones(self):
        for name in BINARIES:
            built = open(os.path.join(self.build["builds"][0]["build_dir"], name), "rb").read()
            self.assertEqual(self.member(name), built, name)
        # The DLL that ships is byte for byte the DLL that the Wine tests of this run loaded.
        tested = open(os.path.join(self.build["win32_build"], "OrvDll.dll"), "rb").read()
        self.assertEqual(self.member("OrvDll.dll"), tested)

    def test_sha256sums_lists_every_file_with_its_hash_in_windows_form(self):
        data = self.member("SHA256SUMS")
        self.assertNotRegex(data, rb"[^\r]\n", "SHA256SUMS has CR LF line ends")
        self.assertTrue(data.endswith(b"\r\n"))
        listed = {}
        for line in data.decode("ascii").split("\r\n")[:-1]:
            m = re.match(r"^([0-9a-f]{64})  (\S+)$", line)
            self.assertTrue(m, line)
            self.assertNotIn("/", m.group(2), "a Windows path: " + line)
            listed[m.group(2)] = m.group(1)
        self.assertIn("docs\\zh\\reference.html", listed)
        self.assertEqual(sorted(n.replace("\\", "/") for n in listed),
                         sorted(n for n in self.members() if n != "SHA256SUMS"))
        # Verified from the unpacked zip as README.txt's command does it: each line's file, named
        # by its Windows path, hashed and compared (Get-FileHash gives upper-case hex).
        unpacked = unpack(self.zip_path, "sums")
        for name, digest in listed.items():
            with open(os.path.join(unpacked, *name.split("\\")), "rb") as f:
                self.assertEqual(hashlib.sha256(f.read()).hexdigest().upper(), digest.upper(), name)
        on_disk = sorted(os.path.relpath(os.path.join(b, f), unpacked).replace(os.sep, "\\")
                         for b, _, fs in os.walk(unpacked) for f in fs)
        self.assertEqual(on_disk, sorted(list(listed) + ["SHA256SUMS"]))

    def test_readme_txt_checks_every_file_with_one_powershell_command(self):
        text = self.member("README.txt")[3:].decode("utf-8")
        commands = [l.strip() for l in text.split("\r\n") if "Get-FileHash" in l]
        self.assertEqual(len(set(commands)), 1, "one command, the same in both languages: %r" % commands)
        command = commands[0]
        self.assertTrue(command.startswith("powershell -NoProfile -Command \""), command)
        for part in ("Get-Content SHA256SUMS", "-split '  ', 2", "Get-FileHash -Algorithm SHA256 -LiteralPath",
                     "'OK '", "'FAILED '"):
            self.assertIn(part, command)
        self.assertEqual(command.count('"'), 2, "the whole script is one quoted argument for cmd")

    def test_binaries_have_no_time_stamp_and_no_build_folder(self):
        folders = {self.source, self.build["win32_build"]}
        for b in self.build["builds"]:
            folders |= {b["tree"], b["build_dir"]}
        for name in BINARIES:
            data = self.member(name)
            for where, value in PeImage(data).time_stamps():
                self.assertEqual(value, 0, "%s: %s time stamp" % (name, where))
            for folder in folders:
                for form in (folder, folder.replace("/", "\\")):
                    for enc in ("utf-8", "utf-16-le"):
                        self.assertNotIn(form.encode(enc), data, "%s holds the path %s" % (name, form))

    def test_binaries_need_no_runtime_dll(self):
        for name in BINARIES:
            dlls = PeImage(self.member(name)).imported_dlls()
            self.assertIn("kernel32.dll", [d.lower() for d in dlls], name)
            self.assertEqual([d for d in dlls if d.lower() not in SYSTEM_DLLS], [], name)

    def test_binaries_carry_the_version(self):
        unpacked = unpack(self.zip_path, "version")
        who = check_version.maker(os.path.join(self.source, "CMakeLists.txt"))
        for name in BINARIES:
            self.assertEqual(check_version.problems(os.path.join(unpacked, name), "OrvDll", self.version, name,
                                                    who=who), [])

    def test_html_pages_are_utf8_and_every_link_resolves_inside_the_zip(self):
        names = set(self.members())
        pages = {n: self.member(n).decode("utf-8") for n in names if n.endswith(".html")}  # strict UTF-8
        ids = {n: set(re.findall(r'\sid="([^"]+)"', text)) for n, text in pages.items()}
        for name, text in pages.items():
            head = text.split("</head>", 1)[0]
            self.assertRegex(head, r'<meta charset="utf-8">', name)
            self.assertIn("<html lang=", text, name)
            for href in links(text):
                if re.match(r"^(https?|mailto):", href):
                    continue
                path, _, frag = href.partition("#")
                target = posixpath.normpath(posixpath.join(posixpath.dirname(name), path)) if path else name
                self.assertIn(target, names, "%s: dead link %s" % (name, href))
                self.assertFalse(target.endswith(".md"), "%s: link to Markdown %s" % (name, href))
                if frag:
                    self.assertIn(frag, ids.get(target, set()), "%s: no anchor for %s" % (name, href))

    def test_rendered_pages_read_as_text_in_their_language_and_all_are_reachable(self):
        files = {n: self.member(n) for n in self.members()}
        self.assertEqual(rendered.problems(files), [])

    def test_each_page_and_its_chinese_page_link_to_each_other(self):
        names = set(self.members())
        zh = sorted(n for n in names if n.startswith("docs/zh/") and n.endswith(".html"))
        self.assertGreaterEqual(len(zh), 5)
        for page in zh:
            english = "docs/" + page[len("docs/zh/"):]
            self.assertIn(english, names)
            self.assertIn("../" + posixpath.basename(english), body_links(self.member(page)), page)
            self.assertIn("zh/" + posixpath.basename(page), body_links(self.member(english)), english)

    def test_readme_txt_tells_the_first_minutes_in_both_languages(self):
        data = self.member("README.txt")
        self.assertTrue(data.startswith(b"\xef\xbb\xbf"), "README.txt starts with a UTF-8 byte-order mark")
        text = data[3:].decode("utf-8")
        self.assertNotRegex(text, r"[^\r]\n", "README.txt has CR LF line ends")
        self.assertIn(self.version, text)
        self.assertRegex(text, r"[\u4e00-\u9fff]{20}", "Chinese text")
        for name in BINARIES + ["SHA256SUMS", r"docs\zh\first-formula.html", r"docs\first-formula.html",
                                r"USERDATA\OrvData"]:
            self.assertGreaterEqual(text.count(name), 2, "%s named in both languages" % name)
        for name in (r"docs\zh\reference.html", r"docs\reference.html", r"docs\zh\troubleshooting.html",
                     r"docs\troubleshooting.html"):
            self.assertIn(name, text)
        # The first-formula page comes first among the pages in each language's list.
        for part in text.split("OrvDll %s — formula plug-in (English)" % self.version):
            pages = re.findall(r"docs\\(?:zh\\)?[\w-]+\.html", part)
            self.assertTrue(pages and pages[0].endswith("first-formula.html"), pages[:3])
        for export in EXPORTS:
            self.assertIn("_%s@4" % export, text)


def links(text):
    found = []

    class Parser(html.parser.HTMLParser):
        def handle_starttag(self, tag, attrs):
            for key, value in attrs:
                if key in ("href", "src") and value is not None:
                    found.append(value)

    Parser().feed(text)
    return found


def body_links(page):
    """The links of a page's own text, without the navigation line every page starts with."""
    return links(page.decode("utf-8").split("</nav>", 1)[-1])


def unpack(zip_path, name):
    """Unpacks the zip into a fresh folder; returns the package's own folder in it."""
    dest = os.path.join(CHECK, "unpacked-" + name)
    shutil.rmtree(dest, ignore_errors=True)
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(dest)
    (top,) = os.listdir(dest)
    return os.path.join(dest, top)


class UnpackedUnderWine(PackageCase):
    """The unpacked folder as a user has it, with a USERDATA folder as the host has beside it."""

    def setUp(self):
        self.dir = unpack(self.zip_path, self.id().rsplit(".", 1)[1])
        os.makedirs(os.path.join(self.dir, "USERDATA"))

    def wine(self, args, script=None, timeout=120):
        proc = subprocess.run(wine_command([os.path.join(self.dir, args[0])] + args[1:]),
                              input=script.encode("gbk") if script is not None else None,
                              env=wine_env(), cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)
        self.assertEqual(proc.returncode, 0, proc.stdout.decode("gbk", "replace") + proc.stderr.decode(errors="replace")[-2000:])
        return proc.stdout.decode("gbk", "replace").splitlines()

    def host(self, script):
        return [l for l in self.wine(["orvhost.exe", "--dll", "OrvDll.dll", "-"], script) if " ret=" in l]

    def value(self, line):
        return line.split(" value=")[1].split(" ")[0]

    def test_version_flags_print_the_version(self):
        # orvhost names its own version and the plug-in's beside it, read from the DLL's file.
        self.assertEqual(self.wine(["orvhost.exe", "--version"]),
                         ["orvhost " + self.version, "OrvDll.dll " + self.version])
        shutil.copy(os.path.join(self.dir, "orvhost.exe"), os.path.join(self.dir, "USERDATA", "orvhost.exe"))
        proc = subprocess.run(wine_command([os.path.join(self.dir, "USERDATA", "orvhost.exe"), "--version"]),
                              env=wine_env(), cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
        out = proc.stdout.decode("gbk", "replace").splitlines()
        self.assertEqual(proc.returncode, 1, "no plug-in beside it")
        self.assertEqual(out[0], "orvhost " + self.version)
        self.assertRegex(out[1], r"^OrvDll\.dll: cannot read the file \(error \d+\)$")
        self.assertEqual(self.wine(["orvtrader.exe", "--version"]), ["orvtrader " + self.version])
        self.assertEqual(self.wine(["orvctl.exe", "--version"]), ["orvctl " + self.version])
        self.assertIn("--version", "\n".join(self.wine(["orvhost.exe", "--help"])))

    def test_memory_stores_come_back_after_a_reload(self):
        out = self.host("\n".join([
            "call OrvMEMBLK p1=1 p2=1 code=600000",
            "call OrvMEMBLK p1=1 p2=2 code=600000",
            "call OrvMEMDATA1 p1=1 p2=7 p3=1.5",
            "call OrvMEMDATA2 p1=1 p2=1 p3=12.5 code=600000",
            "unload", "load OrvDll.dll",
            "call OrvMEMBLK p1=6 p2=1 p3=2 code=600000",
            "call OrvMEMDATA1 p1=0 p2=7",
            "call OrvMEMDATA2 p1=2 p2=1 code=600000", ""]))
        self.assertEqual([self.value(l) for l in out], ["1", "1", "1", "1", "1", "1.5", "12.5"])
        store = os.path.join(self.dir, "USERDATA", "OrvData")
        blk = open(os.path.join(store, "OrvMEMBLK.OrvDll"), "rb").read().split(b"\r\n")
        self.assertIn(b"Orv1OrvSH600000", blk)
        self.assertIn(b"Orv1OrvSH600000=12.500", open(os.path.join(store, "OrvMEMDATA2.OrvDll"), "rb").read().split(b"\r\n"))

    def test_an_order_and_a_query_reach_the_trading_application(self):
        blocks = "block 1 1\nvalue3 2000000\nrecords 600000*1000*12.5*800*12.9,000001*500*8.0*500*8.2\n"
        t = Trader("package-order", blocks=blocks)
        t.args[0] = os.path.join(self.dir, "orvtrader.exe")
        with t:
            out = self.host("call OrvN p1=1 p2=1250 code=600000 price=10.5\ncall OrvGET p1=11 p2=1\n")
            got = t.wait_messages(2)
        self.assertEqual([self.value(l) for l in out], ["1", "950000"])
        self.assertEqual([m.text for m in got], ["1,600000,10.500,1200,0.000,0,1", "0,1,2,3,4,1,6"])

    def test_host_files_are_written_where_the_host_reads_them(self):
        for folder in (("SelfData", "orv1"), ("block",)):
            os.makedirs(os.path.join(self.dir, "USERDATA", *folder))
        out = self.host("\n".join([
            "call OrvSAVE p1=1 p2=3.25 p3=1 time=1704159000",
            "call OrvBLK p1=1 p2=3 code=600000",
            "call OrvBLK p1=2 p2=3",
            "call OrvDIR p1=5 p2=1",
            "call OrvDIR p1=5 p2=1 code=..\\\\x",
            "call OrvRDM p1=1000 p2=1000", ""]))
        self.assertEqual([self.value(l) for l in out], ["1", "1", "1", "1", "-1", "1000"])
        with open(os.path.join(self.dir, "USERDATA", "SelfData", "orv1", "SH600000.dat"), "rb") as f:
            self.assertEqual(f.read(), bytes.fromhex("70B4936500005040"))
        self.assertTrue(os.path.isfile(os.path.join(self.dir, "USERDATA", "OrvData", "5", "SH600000.orv")))


def all_cases():
    loader = unittest.TestLoader()
    for cls in (Package, UnpackedUnderWine):
        for name in loader.getTestCaseNames(cls):
            yield "%s.%s" % (cls.__name__, name)


if __name__ == "__main__":
    if sys.argv[1:] == ["--list"]:
        print("\n".join(all_cases()))
        sys.exit(0)
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        sys.exit(2)
    suite = unittest.TestLoader().loadTestsFromName(sys.argv[1], sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    sys.exit(0 if result.wasSuccessful() and result.testsRun > 0 and not result.skipped else 1)
