"""The memory stores of the real DLL under Wine: values kept through unloading and loading, store
files named after the DLL's whole file name (two copies side by side in deep GBK folders), background
saves, a host killed while savers run, and big stores loaded off the attach step: the first call
waits for its store, an unload or the host's end during the load leaves every file whole."""
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import threading
import time
import unittest

from winebench import HostFolder, calls, make_prefix, win_path, wine_command, wine_env

CRLF = "\r\n"

# GBK texts of the tests of deep folders: the copies' names, and a character for the folders.
COPY_A, COPY_B, FOLDER_CHAR = "交易甲", "交易乙", "股"


def gbk_len(text):
    return len(text.encode("gbk"))


def gbk_subdir(base, total):
    """A subfolder below the folder base whose Windows path is total bytes long in GBK: folders of
    at most 30 double-byte characters (a Linux name holds 255 bytes of UTF-8), one letter where the
    count is odd."""
    need = total - gbk_len(win_path(base)) - 1  # the backslash before the subfolder
    parts = []
    while need > 0:
        if need >= 63:
            parts.append(FOLDER_CHAR * 30)
            need -= 61
        else:
            parts.append(("x" if need % 2 else "") + FOLDER_CHAR * (need // 2))
            need = 0
    return os.path.join(*parts)


def read_cut_ext(dll_win_path):
    """The extension earlier releases gave a library: under Wine, the code-page call cut a path
    longer than 259 bytes at 259 when a double-byte character straddled its 260-byte buffer's end.
    An empty name is a bare period, which the system drops."""
    raw = dll_win_path.encode("gbk")
    kept, i = 0, 0
    while i < len(raw):
        step = 2 if raw[i] >= 0x81 and i + 1 < len(raw) else 1
        if i + step > 260:
            break
        i += step
    if len(raw) < 260 or i != 259:
        return None
    name = raw[:259].decode("gbk").rsplit("\\", 1)[1]
    return name.rsplit(".", 1)[0].strip() if "." in name else name.strip()


def read_bytes(path):
    """The file's bytes, or None while it is missing (a reader must not keep it open)."""
    try:
        with open(path, "rb") as f:
            return f.read()
    except FileNotFoundError:
        return None


def poll(predicate, deadline_s=30.0):
    """Waits until predicate() is true; its last value."""
    end = time.time() + deadline_s
    while True:
        value = predicate()
        if value or time.time() > end:
            return value
        time.sleep(0.05)


class Host:
    """orvhost running in the background, fed commands one at a time."""

    def __init__(self, folder, dll=None):
        self.proc = subprocess.Popen(
            wine_command([folder.path("orvhost.exe"), "--dll", dll or folder.dll, "-"]),
            stdin=subprocess.PIPE, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
            env=wine_env(), cwd=folder.dir, start_new_session=True)

    def send(self, text):
        self.proc.stdin.write(text.encode("gbk"))
        self.proc.stdin.flush()

    def finish(self, timeout=60):
        self.proc.stdin.close()
        return self.proc.wait(timeout=timeout)

    def kill(self):
        """Kills the host and everything it started at once, as a crash or the task manager would."""
        os.killpg(self.proc.pid, signal.SIGKILL)
        self.proc.wait(timeout=30)
        try:
            self.proc.stdin.close()
        except OSError:
            pass


class Talking:
    """orvhost fed one command at a time, whose answer lines are read as they come."""

    def __init__(self, folder, dll=None):
        args = [folder.path("orvhost.exe")] + (["--dll", dll] if dll else []) + ["-"]
        self.proc = subprocess.Popen(wine_command(args), stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=wine_env(), cwd=folder.dir,
                                     start_new_session=True)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode("gbk", "replace").rstrip("\r\n"))

    def say(self, command, answer, timeout=60):
        """Sends one command and waits for the line that starts with answer."""
        self.proc.stdin.write((command + "\n").encode("gbk"))
        self.proc.stdin.flush()
        end = time.time() + timeout
        while True:
            line = self.lines.get(timeout=max(0.1, end - time.time()))
            if line.startswith("error"):
                raise AssertionError(line)
            if line.startswith(answer):
                return line

    def finish(self, timeout=60):
        self.proc.stdin.close()
        return self.proc.wait(timeout=timeout)

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=30)


class MemoryTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        make_prefix()

    def store(self, host, name, ext="OrvDll"):
        return host.path("USERDATA", "OrvData", "Orv%s.%s" % (name, ext))

    def test_values_survive_unload_and_reload(self):
        host = HostFolder("mem-reload")
        self.run_saved(host, host.dll,
                       "call OrvMEMBLK p1=1 p2=3\n"
                       "call OrvMEMDATA1 p1=1 p2=7 p3=1.5\n"
                       "call OrvMEMDATA2 p1=1 p2=1 p3=12.5\n"
                       "unload\n",
                       [(self.store(host, "MEMBLK"), b"Orv3OrvSH600000\r\n"),
                        (self.store(host, "MEMDATA1"), b"\r\n" * 7 + b"1.500\r\n"),
                        (self.store(host, "MEMDATA2"), b"Orv1OrvSH600000=12.500\r\n")])
        data1 = read_bytes(self.store(host, "MEMDATA1")).decode("ascii").split(CRLF)
        self.assertEqual(len(data1), 2001)
        self.assertEqual(read_bytes(self.store(host, "MEMDATA2")), b"Orv1OrvSH600000=12.500\r\n")
        # Read back after an unload and a load in one process, and in a new process.
        reads = ("call OrvMEMBLK p1=2 p2=3\ncall OrvMEMDATA1 p1=0 p2=7\ncall OrvMEMDATA2 p1=2 p2=1\n"
                 "call OrvMEMDATA2 p1=2 p2=1 code=000001\n")
        out = host.run("unload\nload %s\n%s" % (host.dll, reads))
        self.assertEqual(out.count("unloaded"), 1)
        self.assertEqual([c[2] for c in calls(out)], ["1", "1.5", "12.5", "0"])
        self.assertEqual([c[2] for c in calls(host.run(reads))], ["1", "1.5", "12.5", "0"])

    def run_saved(self, host, dll, script, saved):
        """Runs the script in a host that stays up until every (path, bytes-prefix) of saved is on
        disk: a host that ends while its savers still run may crash under Wine after the detach."""
        running = Host(host, dll)
        try:
            running.send(script)
            done = lambda: all((read_bytes(p) or b"\0").startswith(b) for p, b in saved)
            self.assertTrue(poll(done), saved)
            self.assertEqual(running.finish(), 0)
        finally:
            if running.proc.poll() is None:
                running.kill()

    def test_a_copy_under_another_name_keeps_separate_stores(self):
        host = HostFolder("mem-copy", dll_name="Test.dll")
        test_dll, orv_dll = host.dll, host.path("OrvDll.dll")
        with open(test_dll, "rb") as src, open(orv_dll, "wb") as dst:
            dst.write(src.read())
        self.run_saved(host, test_dll, "call OrvMEMDATA1 p1=1 p2=1 p3=2\ncall OrvMEMBLK p1=1 p2=5\n",
                       [(self.store(host, "MEMDATA1", "Test"), b"\r\n2.000\r\n"),
                        (self.store(host, "MEMBLK", "Test"), b"Orv5OrvSH600000\r\n")])
        host.dll = orv_dll
        out = host.run("call OrvMEMDATA1 p1=0 p2=1\ncall OrvMEMBLK p1=4 p2=0\n")
        self.assertEqual([c[2] for c in calls(out)], ["0", "0"])
        self.run_saved(host, orv_dll, "call OrvMEMDATA1 p1=1 p2=1 p3=9\n",
                       [(self.store(host, "MEMDATA1"), b"\r\n9.000\r\n")])
        self.assertEqual(read_bytes(self.store(host, "MEMBLK", "Test")), b"Orv5OrvSH600000\r\n")
        self.assertEqual(read_bytes(self.store(host, "MEMBLK")), b"")
        self.assertTrue(read_bytes(self.store(host, "MEMDATA1", "Test")).startswith(b"\r\n2.000\r\n"))
        out = host.run("call OrvMEMDATA1 p1=0 p2=1\n")
        self.assertEqual([c[2] for c in calls(out)], ["9"])
        # Each copy has its own settings file too (and no call here made a journal line).
        names = sorted(os.listdir(host.path("USERDATA", "OrvData")))
        self.assertEqual(names, sorted(["OrvDll.ini", "Test.ini"] +
                                       ["Orv%s.%s" % (s, e) for s in ("MEMBLK", "MEMDATA1", "MEMDATA2")
                                        for e in ("OrvDll", "Test")]))

    def test_a_host_deep_in_chinese_folders_keeps_its_stores_under_the_dlls_name(self):
        # GBK folder and file names, and a library path far beyond 128 bytes: the store files carry
        # the library's whole name.
        deep = os.path.join("股票软件", "x" * 120, "行情")
        host = HostFolder("mem-deep", subdir=deep, dll_name="Orv测试.dll")
        self.assertGreater(len(win_path(host.dll).encode("gbk")), 150)
        ext = "Orv测试"
        self.run_saved(host, host.dll, "call OrvMEMDATA2 p1=1 p2=1 p3=12.5\ncall OrvMEMBLK p1=1 p2=2\n",
                       [(self.store(host, "MEMDATA2", ext), b"Orv1OrvSH600000=12.500\r\n"),
                        (self.store(host, "MEMBLK", ext), b"Orv2OrvSH600000\r\n")])
        out = host.run("call OrvMEMDATA2 p1=2 p2=1\ncall OrvMEMBLK p1=2 p2=2\n")
        self.assertEqual([c[2] for c in calls(out)], ["12.5", "1"])
        self.assertEqual(sorted(os.listdir(host.path("USERDATA", "OrvData"))),
                         sorted([ext + ".ini"] + ["Orv%s.%s" % (s, ext) for s in ("MEMBLK", "MEMDATA1", "MEMDATA2")]))

    def test_a_change_reaches_its_file_without_unloading(self):
        host = HostFolder("mem-background")
        path = self.store(host, "MEMDATA2")
        running = Host(host)
        try:
            running.send("call OrvMEMDATA2 p1=1 p2=4 p3=2.25\n")
            self.assertEqual(poll(lambda: read_bytes(path)), b"Orv4OrvSH600000=2.250\r\n")
            running.send("call OrvMEMDATA2 p1=1 p2=4 p3=3\ncall OrvMEMDATA2 p1=3 p2=9\n")
            self.assertEqual(poll(lambda: read_bytes(path) == b"Orv4OrvSH600000=3.000\r\n"), True)
            self.assertEqual(running.finish(), 0)
        finally:
            if running.proc.poll() is None:
                running.kill()

    def held_store(self, name):
        """A host folder whose MemData2 file exists, held open by a second host program as a virus
        scanner or a sync tool holds a file: reading and writing shared, deleting not."""
        host = HostFolder(name)
        os.makedirs(host.path("USERDATA", "OrvData"))
        path = self.store(host, "MEMDATA2")
        with open(path, "wb") as f:
            f.write(b"old\r\n")
        holder = Talking(host)
        holder.say("hold " + win_path(path), "held")
        return host, path, holder

    def test_a_store_file_held_by_another_program_is_saved_once_it_is_let_go(self):
        host, path, holder = self.held_store("mem-held")
        running = Talking(host, host.dll)
        try:
            running.say("call OrvMEMDATA2 p1=1 p2=1 p3=5", "OrvMEMDATA2 ret=")
            time.sleep(1.0)
            self.assertEqual(read_bytes(path), b"old\r\n")  # the rename over it is refused
            holder.say("release", "released")
            new = b"old\r\nOrv1OrvSH600000=5.000\r\n"
            self.assertTrue(poll(lambda: read_bytes(path) == new, 10))
            self.assertIsNone(running.proc.poll())  # written in the background, not by the unload
            self.assertEqual(running.finish(), 0)
        finally:
            running.kill()
            holder.kill()

    def test_a_store_file_still_held_at_unload_is_written_when_let_go_within_a_second(self):
        host, path, holder = self.held_store("mem-held-unload")
        running = Talking(host, host.dll)
        try:
            running.say("call OrvMEMDATA2 p1=1 p2=1 p3=6", "OrvMEMDATA2 ret=")
            # The background save gives up after a few seconds of refusals; the change stays pending.
            time.sleep(4.5)
            self.assertEqual(read_bytes(path), b"old\r\n")
            running.proc.stdin.write(b"unload\n")
            running.proc.stdin.flush()
            time.sleep(0.3)
            holder.say("release", "released")
            running.say("echo done", "done")
            self.assertEqual(read_bytes(path), b"old\r\nOrv1OrvSH600000=6.000\r\n")
            self.assertEqual(running.finish(), 0)
        finally:
            running.kill()
            holder.kill()

    def test_stores_named_from_the_cut_library_path_are_found(self):
        # A library 150 bytes deep: builds that read its path into 129 bytes named the store files
        # from the path cut at 128 bytes, which here ends inside the last folder's name.
        probe = HostFolder("mem-cut")
        depth = 150 - len(win_path(probe.path("OrvDll.dll")).encode("gbk")) - 1
        self.assertGreater(depth, 20)
        host = HostFolder("mem-cut", subdir="p" * depth)
        dll = win_path(host.dll)
        self.assertEqual(len(dll.encode("gbk")), 150)
        cut = dll[:128]
        cut_ext = "." + cut[cut.rfind("\\") + 1:]
        self.assertNotIn(".", cut_ext[1:])
        os.makedirs(host.path("USERDATA", "OrvData"))
        legacy = self.store(host, "MEMDATA2", cut_ext[1:])
        with open(legacy, "wb") as f:
            f.write(b"Orv1OrvSH600000=7.000\r\n")
        out = host.run("call OrvMEMDATA2 p1=2 p2=1\nunload\n")
        self.assertEqual([c[2] for c in calls(out)], ["7"])
        self.assertEqual(read_bytes(self.store(host, "MEMDATA2")), b"Orv1OrvSH600000=7.000\r\n")
        self.assertEqual(read_bytes(legacy), b"Orv1OrvSH600000=7.000\r\n")

    def test_two_gbk_named_copies_in_deep_gbk_folders_keep_their_own_stores(self):
        # Host folders of 250 to 260 bytes of GBK names, with 交易甲.dll and 交易乙.dll side by side:
        # each copy's stores carry its whole name, and neither reads the other's values.
        probe = HostFolder("mem-gbk")
        for total in range(250, 261):
            with self.subTest(folder_bytes=total):
                host = HostFolder("mem-gbk", subdir=gbk_subdir(probe.root, total), dll_name=COPY_A + ".dll")
                self.assertEqual(gbk_len(win_path(host.dir)), total)
                dll_a, dll_b = host.dll, host.path(COPY_B + ".dll")
                shutil.copy(dll_a, dll_b)
                # One host writes through both copies, one after the other; a new host reads back.
                write = ("call OrvMEMDATA2 p1=1 p2=1 p3={v}\ncall OrvMEMDATA1 p1=1 p2=3 p3={v}\n"
                         "call OrvMEMBLK p1=1 p2={v}\nunload\n")
                read = ("call OrvMEMDATA2 p1=2 p2=1\ncall OrvMEMDATA1 p1=0 p2=3\ncall OrvMEMBLK p1=2 p2={v}\n"
                        "call OrvMEMBLK p1=2 p2={w}\ncall OrvMEMBLK p1=4 p2=0\nunload\n")
                for step in (write, read):
                    script = step.format(v=1, w=2) + "load " + win_path(dll_b) + "\n" + step.format(v=2, w=1)
                    out = host.run(script, dll=dll_a)
                self.assertEqual([c[2] for c in calls(out)], ["1", "1", "1", "0", "1", "2", "2", "1", "0", "1"])
                names = sorted(os.listdir(host.path("USERDATA", "OrvData")))
                # Each copy's own stores, and its own settings file.
                self.assertEqual(names, sorted(["Orv%s.%s" % (s, e) for s in ("MEMBLK", "MEMDATA1", "MEMDATA2")
                                                for e in (COPY_A, COPY_B)] + [e + ".ini" for e in (COPY_A, COPY_B)]))
                self.assertEqual(read_bytes(self.store(host, "MEMDATA2", COPY_B)), b"Orv1OrvSH600000=2.000\r\n")

    def test_stores_named_as_earlier_releases_read_a_deep_path_are_found(self):
        # Earlier releases named the stores from the path as the code-page call read it, cut at 259
        # bytes where a double-byte character straddled its buffer: with 交易甲.dll in a folder of
        # 254 bytes, "OrvMEMDATA2.交易"; in one of 256, ".交"; in one of 258 the name was empty and
        # the file "OrvMEMDATA2". Where the whole name's file is absent, that one is loaded, saved
        # under the whole name, and left as it was.
        probe = HostFolder("mem-readcut")
        for total, ext in ((254, "交易"), (256, "交"), (258, "")):
            with self.subTest(folder_bytes=total):
                host = HostFolder("mem-readcut", subdir=gbk_subdir(probe.root, total), dll_name=COPY_A + ".dll")
                self.assertEqual(read_cut_ext(win_path(host.dll)), ext)
                os.makedirs(host.path("USERDATA", "OrvData"))
                legacy = host.path("USERDATA", "OrvData", "OrvMEMDATA2" + ("." + ext if ext else ""))
                with open(legacy, "wb") as f:
                    f.write(b"Orv1OrvSH600000=7.000\r\n")
                out = host.run("call OrvMEMDATA2 p1=2 p2=1\nunload\n")
                self.assertEqual([c[2] for c in calls(out)], ["7"])
                self.assertEqual(read_bytes(self.store(host, "MEMDATA2", COPY_A)), b"Orv1OrvSH600000=7.000\r\n")
                self.assertEqual(read_bytes(legacy), b"Orv1OrvSH600000=7.000\r\n")
                # From now on the whole name's file is the one read.
                host.run("call OrvMEMDATA2 p1=1 p2=1 p3=8\nunload\n")
                self.assertEqual([c[2] for c in calls(host.run("call OrvMEMDATA2 p1=2 p2=1\n"))], ["8"])
                self.assertEqual(read_bytes(legacy), b"Orv1OrvSH600000=7.000\r\n")

    def test_three_copies_with_a_100_mb_memblk_each_load_in_one_32_bit_process(self):
        # A host that loads three copies of the library under other names, each with a MemBlk of
        # 100 MB (six million lines): in one 32-bit address space each copy answers its whole count,
        # and the process keeps room for more.
        host = HostFolder("mem-three", dll_name="A.dll")
        self.addCleanup(shutil.rmtree, host.root, True)  # 300 MB of files
        os.makedirs(host.path("USERDATA", "OrvData"))
        count = 5958756
        # Lists 1 to 6, each of the codes SH600000 on (the last one in part).
        rests = [b"SH%06d\r\n" % (600000 + i) for i in range(1000000)]
        blob = b"".join(b"Orv%dOrv" % (i // 1000000 + 1) + rests[i % 1000000] for i in range(count))
        self.assertGreaterEqual(len(blob), 100 * 1024 * 1024)
        for name in "ABC":
            if name != "A":
                shutil.copy(host.dll, host.path(name + ".dll"))
            with open(self.store(host, "MEMBLK", name), "wb") as f:
                f.write(blob)
        script = "".join("%scall OrvMEMBLK p1=4 p2=0\npark\n" % ("" if name == "A" else "load %s\n" % win_path(host.path(name + ".dll")))
                         for name in "ABC") + "procstat\n"
        out = host.run(script, timeout=300)
        self.assertEqual([c[2] for c in calls(out)], [str(count)] * 3)
        private = int(re.search(r"private=(\d+)", "\n".join(out)).group(1))
        self.assertLess(private, 1536 * 1024 * 1024)
        # Each file as it was, written back whole at the unload.
        for name in "ABC":
            self.assertEqual(os.path.getsize(self.store(host, "MEMBLK", name)), len(blob))

    def big_stores(self, name, lines=400000):
        """A host folder with a MemBlk of many lines and small MemData1 and MemData2 files."""
        host = HostFolder(name)
        os.makedirs(host.path("USERDATA", "OrvData"))
        files = {"MEMBLK": "".join("Orv%dOrvSH%06d\r\n" % (i % 50, 600000 + i) for i in range(lines)).encode("ascii"),
                 "MEMDATA1": b"\r\n" + b"2.500\r\n" + b"\r\n" * 1998,
                 "MEMDATA2": b"Orv1OrvSH600000=3.000\r\n"}
        for n, content in files.items():
            with open(self.store(host, n), "wb") as f:
                f.write(content)
        return host, files

    def assert_files(self, host, files, temporaries=False):
        for n, content in files.items():
            got = read_bytes(self.store(host, n))
            self.assertTrue(got == content, "%s: %d bytes, not the %d expected" % (n, len(got or b""), len(content)))
        if not temporaries:
            self.assertEqual([f for f in os.listdir(host.path("USERDATA", "OrvData")) if f.endswith(".tmp")], [])

    def test_the_first_call_of_a_big_store_waits_for_its_load(self):
        host, files = self.big_stores("mem-big-first")
        out = host.run("call OrvMEMBLK p1=4 p2=0\ncall OrvMEMBLK p1=2 p2=49 code=600049\n"
                       "call OrvMEMDATA1 p1=0 p2=1\ncall OrvMEMDATA2 p1=2 p2=1\n")
        self.assertEqual([c[2] for c in calls(out)], ["400000", "1", "2.5", "3"])
        self.assert_files(host, files)

    def test_an_unload_during_the_load_writes_the_whole_store_once_it_is_loaded(self):
        # FreeLibrary at once: the loader thread keeps the library until it has read the stores, and
        # the detach step then writes them whole; the next load reads them all.
        host, files = self.big_stores("mem-big-unload")
        out = host.run("reload 1\ncall OrvMEMBLK p1=4 p2=0\ncall OrvMEMDATA2 p1=2 p2=1\n")
        self.assertIn("reloaded 1", out)
        self.assertEqual([c[2] for c in calls(out)], ["400000", "3"])
        self.assert_files(host, files)

    def test_the_host_ending_during_the_load_leaves_every_file_whole(self):
        # The host ends while the loader thread reads MemBlk, at several points of the load: the
        # thread is killed wherever it stands, and no store it had not finished is written. A store
        # that a call read and changed meanwhile keeps its change.
        # Wine 8.0 itself may fail such an end: a segmentation fault in the exit detach step (a
        # twelve-line DLL with one thread reading a file does the same), or an assertion of its own
        # file-handle cache ("server_get_unix_fd"), met when a thread is killed inside a file read.
        # The store files must be whole then too (the changed store old or new; a temporary file
        # of the cut write may stay, as after a kill mid-save). The run is made again, and one of
        # five must end cleanly and show every change kept.
        attempts = 5
        for wait_ms in (0, 20, 100, 300, 700):
            with self.subTest(wait_ms=wait_ms):
                for attempt in range(attempts):
                    host, files = self.big_stores("mem-big-exit-%d" % wait_ms)
                    code, out, err = host.run_ended("call OrvMEMDATA2 p1=1 p2=1 p3=6\nsleep %d\nexit\n" % wait_ms,
                                                    timeout=60)
                    self.assertEqual(calls(out)[0][2], "1")
                    changed = dict(files, MEMDATA2=b"Orv1OrvSH600000=6.000\r\n")
                    wine_fault = code in (139, -11) or (code != 0 and "server_get_unix_fd" in err)
                    if wine_fault and attempt < attempts - 1:
                        print("wait %d ms: Wine ended orvhost with %d (%s); run again" % (
                            wait_ms, code, "server_get_unix_fd" if "server_get_unix_fd" in err else "no message"),
                            file=sys.stderr)
                        if read_bytes(self.store(host, "MEMDATA2")) == files["MEMDATA2"]:
                            changed = files
                        self.assert_files(host, changed, temporaries=True)
                        continue
                    self.assertEqual(code, 0, "orvhost failed (%d):\n%s\n%s" % (code, "\n".join(out), err[-2000:]))
                    self.assert_files(host, changed)
                    out = host.run("call OrvMEMBLK p1=4 p2=0\n")
                    self.assertEqual(calls(out)[0][2], "400000")
                    break

    def test_a_store_whose_file_cannot_be_read_by_the_loader_answers_failure_and_keeps_its_file(self):
        # Another program locks the MemBlk file while the library loads: the loader thread's read
        # fails, that store answers -1 and is never written (not by a save, not at unload), the
        # others work; once the file is let go, the next load reads it.
        host, files = self.big_stores("mem-big-locked", lines=1000)
        locker = Talking(host)
        try:
            locker.say("lock " + win_path(self.store(host, "MEMBLK")), "locked")
            out = host.run("call OrvMEMBLK p1=4 p2=0\ncall OrvMEMBLK p1=1 p2=7\ncall OrvMEMDATA2 p1=2 p2=1\n"
                           "call OrvMEMDATA2 p1=1 p2=2 p3=8\nunload\n")
            self.assertEqual([c[2] for c in calls(out)], ["-1", "-1", "3", "1"])
            locker.say("release", "released")
        finally:
            locker.kill()
        files["MEMDATA2"] += b"Orv2OrvSH600000=8.000\r\n"
        self.assert_files(host, files)
        self.assertEqual(calls(host.run("call OrvMEMBLK p1=4 p2=0\n"))[0][2], "1000")

    def test_a_host_killed_while_savers_run_leaves_every_file_old_or_new(self):
        blk_keys = ["Orv%dOrvSH600000" % i for i in range(1, 3001)]
        blk_ok = re.compile(rb"\A(Orv\d+OrvSH600000\r\n)*\Z")
        for round_ in range(2):
            host = HostFolder("mem-kill-%d" % round_)
            os.makedirs(host.path("USERDATA", "OrvData"))
            old = {"MEMBLK": b"Orv0OrvSH600000\r\n", "MEMDATA1": b"0.000\r\n" * 2000,
                   "MEMDATA2": b"Orv1OrvSH600000=0.000\r\n"}
            for name, content in old.items():
                with open(self.store(host, name), "wb") as f:
                    f.write(content)
            running = Host(host)
            script = "".join("call OrvMEMBLK p1=1 p2=%d\ncall OrvMEMDATA1 p1=1 p2=%d p3=%d\n"
                             "call OrvMEMDATA2 p1=1 p2=1 p3=%d\n" % (i, i % 2000, i, i) for i in range(1, 3001))
            try:
                running.send(script[: len(script) // 2])
                # Savers are writing once the files start to change.
                poll(lambda: all(read_bytes(self.store(host, n)) != old[n] for n in old))
                running.send(script[len(script) // 2:])
            except BrokenPipeError:
                pass
            running.kill()
            # A rename the host asked for just before it died may still land: read once the files
            # have stopped changing.
            snapshot = lambda: [read_bytes(self.store(host, n)) for n in old]
            last, end = snapshot(), time.time() + 10
            while time.time() < end:
                time.sleep(0.5)
                now = snapshot()
                if now == last:
                    break
                last = now
            with self.subTest(round=round_):
                blk = read_bytes(self.store(host, "MEMBLK"))
                self.assertTrue(blk == old["MEMBLK"] or blk_ok.match(blk), blk[-200:])
                if blk != old["MEMBLK"]:
                    lines = blk.decode("ascii").split(CRLF)[:-1]
                    self.assertEqual(lines, ["Orv0OrvSH600000"] + blk_keys[: len(lines) - 1])
                data1 = read_bytes(self.store(host, "MEMDATA1")).split(b"\r\n")
                self.assertEqual(len(data1), 2001)
                self.assertTrue(all(re.fullmatch(rb"\d+\.000", v) for v in data1[:-1]))
                data2 = read_bytes(self.store(host, "MEMDATA2"))
                self.assertRegex(data2, rb"\AOrv1OrvSH600000=\d+\.000\r\n\Z")
                # A new host reads what was kept.
                out = calls(host.run("call OrvMEMBLK p1=4 p2=0\ncall OrvMEMDATA2 p1=2 p2=1\n"))
                self.assertEqual(out[0][2], str(blk.count(b"\r\n")))
                self.assertEqual(out[1][2] + ".000", data2.decode("ascii")[16:-2])


if __name__ == "__main__":
    unittest.main()
